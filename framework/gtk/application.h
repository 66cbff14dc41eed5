// The framework on GTK 4 and WebKitGTK 6.0.
//
//   auto app = framework::gtk::Application::build(std::move(builder), context, argc, argv);
//   if (!app) die(app.error());
//   return (*app)->run(on_run_event);
//
// The application is single-instance under the configuration's identifier: a
// second launch hands its links (or, without any, a re-activation) to the
// running one and returns from run() at once. Links arrive as RunEvent::Opened,
// re-activations as RunEvent::Reopen.
#pragma once

#include <memory>

#include "framework/app.h"

namespace framework::gtk {

class Application {
 public:
  // Registers the application and, in the first instance, runs the setup step.
  // A failure to register or an error of the setup step is returned.
  static Result<std::unique_ptr<Application>> build(Builder builder, Context context, int argc,
                                                    char** argv);
  ~Application();

  // Runs the event loop until the application exits; returns the exit code.
  int run(RunEventHandler on_run_event);

  struct Impl;

 private:
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace framework::gtk
