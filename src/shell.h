// The shell's spine: what the program is built with, the one-time setup, the
// main window, bringing it forward, run events and the command table.
//
// Everything here speaks to the desktop through framework/ only, so it runs
// the same on the real GTK implementation and on the recording fake.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "lib/url/url.h"

namespace pelko {

inline constexpr std::string_view kMainWindow = "main";

// The commands the hosted pages may call.
inline constexpr std::string_view kSetMenuBarState = "set_menu_bar_state";
inline constexpr std::string_view kStartTranscription = "start_transcription";
inline constexpr std::string_view kStopTranscription = "stop_transcription";

// The web application base URL the program was built with. It was checked at
// build time; a failure to parse it here is a broken build and ends the process.
const url::Url& base_url();

// What the application is built with: its configuration, the local pages it
// serves from inside the program, and its permission list. Touches no toolkit.
framework::Context app_context();

// The same, built on a thread of its own with an 8 MiB stack while the caller
// waits. Ends the process when that thread cannot be made ("unable to create
// thread with 8MiB stack"), or with status 101 when building fails in it.
framework::Context app_context_on_large_stack();

// The main window: label "main", title "pelko", 1280 x 820, at least 375 x 480,
// first on the local connection page, with the globals' initialization script
// and its navigation, page-load and title hooks. setup() adds the close handling.
framework::WindowSpec main_window(const url::Url& base, std::string_view version);

// Runs once before the first event: adds the capability "remote", makes the
// main window and makes its close button hide it. The first error ends start-up.
framework::Result<> setup(framework::App& app);
// The same, with the status item refreshing itself every `tray_refresh`
// instead of the built-in period.
framework::Result<> setup_with_tray_refresh(framework::App& app, std::chrono::milliseconds tray_refresh);

// Brings the main window forward (un-minimize, show, focus); with a page path of
// the hosted application, first sends it there through the local page.
void show_window(framework::App& app, const std::optional<std::string>& path);

// Sign-in return links move the main window to their page; a re-activation
// brings it forward on whatever it shows.
void on_run_event(framework::App& app, const framework::RunEvent& event);

// The command table. Returns false for a name outside it.
bool dispatch_command(framework::App& app, framework::Invocation& call);

}  // namespace pelko
