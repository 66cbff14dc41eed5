// File windows and what a page's request for a new window leads to.
//
//   options.hooks.new_window = [base](framework::Window& w, const url::Url& address) {
//     open_new_window(w.app(), address, base);
//   };
//
// A page that asks for a new window on one of the hosted application's own
// files ("/api/files/NAME") gets a file window that shows the file, or saves
// it into the Downloads folder when the web view downloads it; any other
// address leaves the shell through allowed_external_url and open_outside, or
// goes nowhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.h"
#include "lib/url/url.h"

namespace pelko {

// The current wall-clock time in whole milliseconds since the Unix epoch (0
// before it).
using Clock = std::function<int64_t()>;
int64_t wall_clock_ms();

// Where the user's Downloads folder is (nothing: there is none).
using DownloadsFolder = std::function<std::optional<std::string>()>;

// The destination of the download a file window last allowed, shared only by
// that window's download events.
class PendingDownload {
 public:
  void put(std::string path);
  // The destination, leaving the slot empty.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
};

// The download hook of a file window: lets a download go ahead only for an own
// file and only directly into the Downloads folder. When it has finished, the
// file is shown in the file manager and the window closes; when it failed (or
// nothing was allowed), the window shows the downloadFailed word as its title
// and as its page's text. Reads the words from the application's TrayState.
std::function<bool(framework::Window&, const framework::DownloadEvent&)> download_hook(
    url::Url base, std::shared_ptr<PendingDownload> pending, DownloadsFolder downloads);

// A file window for the own file `address`: label "file-" and the clock's
// milliseconds, title "pelko", 960 x 720, no initialization script, `is_own_file`
// as its navigation rule, open_new_window for its new-window requests, the title
// hook, and the download hook with a new pending download of its own. Closing it
// destroys it.
framework::WindowSpec file_window(const url::Url& address, const url::Url& base,
                                  const Clock& now = wall_clock_ms,
                                  DownloadsFolder downloads = nullptr);

// A page asked for a new window on `address`: an own file opens a file window
// (a window that cannot be made is one line on standard error); any other
// address goes through allowed_external_url and then open_outside, or is
// dropped.
void open_new_window(framework::App& app, const url::Url& address, const url::Url& base,
                     const Clock& now = wall_clock_ms, DownloadsFolder downloads = nullptr);

}  // namespace pelko
