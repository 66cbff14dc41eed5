/*
 * Builds the shell over the framework layer: the static context, the main window's specification
 * and hooks, and the one-time setup. Setup installs the capability, menu, window and status item
 * in that order. The file also holds the handlers for run events and page commands. base_url() is
 * parsed once and shared by setup, the window hooks and show_window, so every rule compares
 * against one origin. Until setup has made the window labelled kMainWindow, show_window does
 * nothing and start_transcription is rejected.
 */
#include "src/shell.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "pelko/config.h"
#include "src/app_menu.h"
#include "src/capability.h"
#include "src/external_url.h"
#include "src/file_window.h"
#include "src/menu_bar.h"
#include "src/signin_return.h"
#include "src/transcription.h"
#include "src/tray.h"

namespace pelko {

const url::Url& base_url() {
  // As a function-local static it is parsed on the first call only, and the language makes that
  // initialisation happen once even across threads.
  static const url::Url base = [] {
    auto parsed = url::Url::parse(config::kAppBaseUrl);
    if (!parsed) {
      std::fprintf(stderr, "the web application base URL \"%s\" does not parse\n",
                   config::kAppBaseUrl);
      // Ending the process here lets the function always hand back a usable reference.
      std::abort();
    }
    return *parsed;
  }();
  return base;
}

framework::Context app_context() {
  framework::Context context;
  context.config = {config::kBundleIdentifier, config::kProductName, config::kVersion};
  context.assets.scheme = std::string(kAssetScheme);
  context.assets.host = "localhost";
  // The bytes are compiled into the program from fallback/ (src/program.cmake).
  context.assets.resource_prefix = "/app/pelko/desktop/fallback";
  context.assets.files = {{"index.html", "text/html; charset=utf-8"},
                          {"next-path.js", "text/javascript; charset=utf-8"}};
  const auto& permissions = permission_list();
  context.permissions.assign(permissions.begin(), permissions.end());
  // No capability is declared: setup() adds the only one at run time.
  return context;
}

namespace {

struct ContextJob {
  framework::Context context;
};

// Thread entry point that fills the job's context in place. An exception cannot cross back to the
// joining thread, so any std::exception ends the process with status 101.
void* build_context(void* data) {
  try {
    static_cast<ContextJob*>(data)->context = app_context();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelko: the generated application context failed during creation: %s\n",
                 e.what());
    std::exit(101);
  }
  return nullptr;
}

}  // namespace

framework::Context app_context_on_large_stack() {
  constexpr size_t kStack = 8 * 1024 * 1024;
  ContextJob job;
  pthread_attr_t attributes;
  pthread_t thread;
  // The checks short-circuit: a failed init or stack-size setting skips thread creation, and any
  // of the three failures aborts.
  bool made = pthread_attr_init(&attributes) == 0 &&
              pthread_attr_setstacksize(&attributes, kStack) == 0 &&
              pthread_create(&thread, &attributes, build_context, &job) == 0;
  if (!made) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_attr_destroy(&attributes);
  // The join makes the call synchronous: job.context is complete once it returns, and job stays on
  // this stack until then.
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

framework::WindowSpec main_window(const url::Url& base, std::string_view version) {
  framework::WindowSpec options;
  options.label = std::string(kMainWindow);
  options.title = config::kProductName;
  options.size = {1280, 820};
  options.min_size = framework::Size{375, 480};
  options.url = local_page_url().href();
  options.init_script = initialization_script(base, version);
  // Each hook captures its own copy of base, so the window's rules do not depend on the caller's
  // URL outliving this call.
  options.hooks.navigation = [base](framework::Window&, const url::Url& address) {
    return allowed_navigation(address, base);
  };
  options.hooks.new_window = [base](framework::Window& window, const url::Url& address) {
    open_new_window(window.app(), address, base);
  };
  options.hooks.page_load_started = [](framework::Window&) { stop_for_new_document(); };
  // A failed set_title is ignored.
  options.hooks.title_changed = [](framework::Window& window, const std::string& title) {
    (void)window.set_title(title);
  };
  return options;
}

framework::Result<> setup(framework::App& app) {
  return setup_with_tray_refresh(app, std::chrono::seconds(config::kTrayRefreshSeconds));
}

framework::Result<> setup_with_tray_refresh(framework::App& app, std::chrono::milliseconds tray_refresh) {
  const url::Url& base = base_url();
  // Each step returns its failure at once, so later steps never run. The tests check the order:
  // capability, menu, window, status item.
  if (auto added = app.add_capability(remote_capability(base)); !added) return added;

  // The application menu, from a fresh reading of the Japanese words.
  auto menu = app_menu(app, japanese_words());
  if (!menu) return menu.failure();
  if (auto installed = app.set_app_menu(std::move(*menu)); !installed) return installed;

  framework::WindowSpec options = main_window(base, config::kVersion);
  // Closing the main window hides it: it is never destroyed, so the
  // application never sees its last window go.
  options.hooks.close_requested = [](framework::Window& window) {
    (void)window.hide();
    // Returning false declines the close, so the hidden window stays registered under kMainWindow
    // for show_window.
    return false;
  };
  if (auto made = app.create_window(std::move(options)); !made) return made.failure();

  if (auto made = create_status_item(app); !made) return made;
  // Started last, so a failed setup never leaves a refresh thread running.
  start_refresh_thread(app, tray_refresh);
  return {};
}

// Every window request's result is discarded, so a failed navigate or unminimize still lets show
// and focus run.
void show_window(framework::App& app, const std::optional<std::string>& path) {
  framework::Window* window = app.window(kMainWindow);
  if (!window) return;
  if (path) {
    // A path that window_url rejects, such as "//elsewhere.example/x", "app" or "", skips
    // navigation but still brings the window forward. An accepted "/" is sent to
    // index.html?next=%2F.
    if (auto address = window_url(base_url(), *path)) {
      (void)window->navigate(local_page_url(page_path_of(*address)).href());
    }
  }
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

void on_run_event(framework::App& app, const framework::RunEvent& event) {
  switch (event.kind) {
    case framework::RunEvent::Kind::Opened:
      // Links are tried in order, skipping unparsable ones and ones signin_return_path declines.
      // The first accepted link ends the event, so later sign-in links are ignored.
      for (const std::string& link : event.urls) {
        auto parsed = url::Url::parse(link);
        if (!parsed) continue;
        if (auto path = signin_return_path(*parsed)) {
          show_window(app, path);
          return;
        }
      }
      break;
    case framework::RunEvent::Kind::Reopen:
      show_window(app, std::nullopt);
      break;
    case framework::RunEvent::Kind::Ready:
    case framework::RunEvent::Kind::ExitRequested:
      break;
  }
}

// Returns true for each of the three command names, even when reading the arguments fails.
bool dispatch_command(framework::App& app, framework::Invocation& call) {
  const std::string& name = call.command();
  if (name == kSetMenuBarState) {
    auto payload = call.arg("payload", [](std::string_view raw) { return read_payload(raw); });
    // Here the call is left unresolved. The tests show the caller already answered with an
    // "invalid args" error naming the key and the reason.
    if (!payload) return true;
    set_menu_bar_state(app, std::move(*payload));
    call.resolve();
    return true;
  }
  if (name == kStartTranscription) {
    auto channel = call.channel("channel");
    if (!channel) return true;
    framework::Window* window = app.window(call.caller().window_label);
    if (!window) {
      // A window that is no longer the application's has no page address.
      call.reject(std::string(kNotAppPage));
      return true;
    }
    // An error from start_transcription rejects the call with that text; no error resolves it.
    if (auto error = start_transcription(*window, std::move(*channel))) {
      call.reject(std::move(*error));
    } else {
      call.resolve();
    }
    return true;
  }
  if (name == kStopTranscription) {
    // Takes no arguments, so any that are sent are ignored, and it always resolves.
    stop_transcription();
    call.resolve();
    return true;
  }
  return false;
}

}  // namespace pelko
