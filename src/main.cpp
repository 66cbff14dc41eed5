// pelko: the desktop shell of the hosted meetings-and-calendar application.
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/gtk/application.h"
#include "src/command_line.h"
#include "src/menu_bar.h"
#include "src/shell.h"
#include "src/tray.h"
#include "src/web_extensions.h"
#include "pelko/config.h"

#ifdef PELKO_INSPECTION
#include <chrono>
#include <cstdlib>

namespace {

long number(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::strtol(value, nullptr, 10) : 0;
}

// Test builds only: PELKO_INSPECTION_TRAY_REFRESH_MS=N makes the status item
// refresh itself every N milliseconds (the soak bench's fast time).
std::chrono::milliseconds tray_refresh_period() {
  long ms = number("PELKO_INSPECTION_TRAY_REFRESH_MS");
  if (ms > 0) return std::chrono::milliseconds(ms);
  return std::chrono::seconds(pelko::config::kTrayRefreshSeconds);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  // Help, the version and usage errors are answered here, before anything of
  // the application exists: no display, no session bus, no running pelko.
  pelko::CommandLine line =
      pelko::read_command_line(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  switch (line.action) {
    case pelko::CommandLine::Action::kHelp:
      std::fputs(pelko::help_text().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case pelko::CommandLine::Action::kVersion:
      std::fputs(pelko::version_text().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case pelko::CommandLine::Action::kUsageError:
      std::fputs(line.error.c_str(), stderr);
      return pelko::kUsageErrorStatus;
    case pelko::CommandLine::Action::kRun:
      break;
  }
  // The toolkit sees the links alone (it hands them to the running pelko, or
  // to this one), never an option.
  std::vector<char*> app_argv = {argc > 0 ? argv[0] : const_cast<char*>("pelko")};
  for (std::string& link : line.links)
    app_argv.push_back(link.data());
  app_argv.push_back(nullptr);

  framework::Builder builder;
  // Two separate readings of the embedded Japanese words: one for the menu
  // bar, one for the words the application menu is built from.
  builder.manage(std::make_shared<pelko::TrayState>());
  builder.invoke_handler(pelko::dispatch_command);
  builder.on_menu_event(
      [](framework::App& app, const std::string& id) { pelko::on_menu(app, id); });
#ifdef PELKO_INSPECTION
  builder.setup([period = tray_refresh_period()](framework::App& app) {
    return pelko::setup_with_tray_refresh(app, period);
  });
#else
  builder.setup(pelko::setup);
#endif

  framework::Context context = pelko::app_context_on_large_stack();
  // The web processes stop a refused main-frame navigation before it sends
  // anything; without the extension that would go unchecked until the answer.
  auto extensions = pelko::web_extensions_directory();
  if (!extensions) {
    std::fprintf(stderr, "pelko couldn't start: %s\n", extensions.error().c_str());
    return 1;
  }
  context.web_process_extension = {*extensions, pelko::config::kAppBaseUrl};

  auto app = framework::gtk::Application::build(std::move(builder), std::move(context),
                                                   static_cast<int>(app_argv.size() - 1),
                                                   app_argv.data());
  if (!app) {
    std::fprintf(stderr, "pelko couldn't start: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run(pelko::on_run_event);
}
