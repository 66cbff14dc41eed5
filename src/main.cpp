// pelko: the desktop shell of the hosted meetings-and-calendar application.
#include <cstdio>
#include <memory>
#include <utility>

#include "framework/gtk/application.h"
#include "src/menu_bar.h"
#include "src/shell.h"

int main(int argc, char** argv) {
  framework::Builder builder;
  // Two separate readings of the embedded Japanese words: one for the menu
  // bar, one for the words the application menu is built from.
  builder.manage(std::make_shared<pelko::TrayState>());
  builder.invoke_handler(pelko::dispatch_command);
  // Menu activations reach on_menu once the menus and the status item exist.
  builder.on_menu_event([](framework::App&, const std::string&) {});
  builder.setup(pelko::setup);

  framework::Context context = pelko::app_context_on_large_stack();

  auto app = framework::gtk::Application::build(std::move(builder), std::move(context), argc, argv);
  if (!app) {
    std::fprintf(stderr, "pelko couldn't start: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run(pelko::on_run_event);
}
