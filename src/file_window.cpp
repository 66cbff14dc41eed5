/*
 * Builds the window spec for a window that shows one of the hosted application's own files, and
 * routes a page's new-window requests. file_window fills the spec and wires its hooks. Navigation
 * stays within own files, new-window requests come back to open_new_window, and the download hook
 * links a DownloadRequested to the later DownloadFinished through one PendingDownload per window.
 * An allowed request stores its destination, and the finish event takes it. A success then reveals
 * that file and closes the window; any other end shows the failure word in the title and the page.
 */
#include "src/file_window.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <variant>

#include "lib/json/writer.h"
#include "pelko/config.h"
#include "src/external_url.h"
#include "src/menu_bar.h"

namespace pelko {

int64_t wall_clock_ms() {
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock set before the epoch gives a negative count, which is clamped to 0.
  return since_epoch.count() < 0 ? 0 : since_epoch.count();
}

void PendingDownload::put(std::string path) {
  std::lock_guard lock(mutex_);
  // A later put replaces an earlier one, so only the most recently allowed destination is kept.
  path_ = std::move(path);
}

std::optional<std::string> PendingDownload::take() {
  std::lock_guard lock(mutex_);
  // std::exchange hands back the stored value and leaves nullopt behind, so each destination is
  // taken at most once.
  return std::exchange(path_, std::nullopt);
}

namespace {

bool download_requested(const framework::DownloadRequested& request, const url::Url& base,
                        PendingDownload& pending, const DownloadsFolder& downloads) {
  auto address = url::Url::parse(request.url);
  if (!address || !is_own_file(*address, base)) return false;
  // With no DownloadsFolder given, the standard downloads_folder() lookup is used instead.
  std::optional<std::string> folder = downloads ? downloads() : downloads_folder();
  if (!is_in_downloads(request.destination, folder)) return false;
  // The destination is stored only after both checks pass, so a refused request leaves an earlier
  // allowed destination in place.
  pending.put(request.destination);
  return true;
}

void download_finished(framework::Window& window, const framework::DownloadFinished& done,
                       PendingDownload& pending) {
  // The slot is emptied before the outcome is checked, so a later finish event after a failure
  // finds nothing to reveal.
  std::optional<std::string> destination = pending.take();
  if (done.success && destination) {
    // A reveal that fails is only logged, and the window still closes.
    if (auto shown = window.app().reveal_file(*destination); !shown) {
      std::fprintf(stderr, "pelko: could not show a download: %s\n", shown.error().c_str());
    }
    (void)window.close();
    return;
  }
  std::fprintf(stderr, "pelko: a file couldn't be saved to Downloads\n");
  std::string word;
  {
    // The lock lives only in this block: the word is copied out and the state is released before
    // any window call.
    auto tray = window.app().state<TrayState>().lock();
    word = tray->menu_bar.words.download_failed.str();
  }
  (void)window.set_title(word);
  // As a JSON string literal, set as plain text: the word is shown exactly as
  // the page sent it, whatever quotes, backslashes or line breaks it holds.
  (void)window.run_script("document.body.textContent = " + json::quote(word) + ";");
}

}  // namespace

std::function<bool(framework::Window&, const framework::DownloadEvent&)> download_hook(
    url::Url base, std::shared_ptr<PendingDownload> pending, DownloadsFolder downloads) {
  return [base = std::move(base), pending = std::move(pending), downloads = std::move(downloads)](
             framework::Window& window, const framework::DownloadEvent& event) {
    // Any event that is not a request is read as DownloadFinished; std::get throws
    // bad_variant_access if it holds some other alternative.
    if (const auto* request = std::get_if<framework::DownloadRequested>(&event)) {
      return download_requested(*request, base, *pending, downloads);
    }
    download_finished(window, std::get<framework::DownloadFinished>(event), *pending);
    return true;
  };
}

framework::WindowSpec file_window(const url::Url& address, const url::Url& base, const Clock& now,
                                  DownloadsFolder downloads) {
  framework::WindowSpec options;
  // The label comes from the clock's milliseconds, so two file windows opened in the same
  // millisecond share a label and the second create fails.
  options.label = "file-" + std::to_string(now());
  options.title = config::kProductName;
  options.size = {960, 720};
  options.url = address.href();
  options.hooks.navigation = [base](framework::Window&, const url::Url& to) {
    return is_own_file(to, base);
  };
  options.hooks.new_window = [base, downloads](framework::Window& window, const url::Url& to) {
    // A window opened from a file window uses the wall clock, not this `now`, and passes on the
    // same downloads lookup.
    open_new_window(window.app(), to, base, wall_clock_ms, downloads);
  };
  options.hooks.title_changed = [](framework::Window& window, const std::string& title) {
    (void)window.set_title(title);
  };
  // Each file window gets a fresh PendingDownload, so one window's destinations never reach
  // another's finish event.
  options.hooks.download =
      download_hook(base, std::make_shared<PendingDownload>(), std::move(downloads));
  // No close hook: closing a file window destroys it.
  return options;
}

void open_new_window(framework::App& app, const url::Url& address, const url::Url& base,
                     const Clock& now, DownloadsFolder downloads) {
  if (is_own_file(address, base)) {
    if (auto made = app.create_window(file_window(address, base, now, std::move(downloads)));
        !made) {
      std::fprintf(stderr, "pelko: could not open a file: %s\n", made.error().c_str());
    }
    return;
  }
  // An address that is not an own file leaves only when allowed_external_url returns a value;
  // otherwise nothing happens and nothing is logged.
  if (auto outside = allowed_external_url(address.href(), base)) open_outside(app, *outside);
}

}  // namespace pelko
