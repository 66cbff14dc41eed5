/*
 * Declares allow and deny permissions for each of the three commands, and a remote capability that
 * lets the main window, when showing pages from the base URL's origin, use the three allow
 * permissions.
 */
#include "src/capability.h"

namespace pelko {

const std::array<framework::Permission, 6>& permission_list() {
  static const std::array<framework::Permission, 6> list = {{
      {"allow-set-menu-bar-state", "set_menu_bar_state", true},
      {"allow-start-transcription", "start_transcription", true},
      {"allow-stop-transcription", "stop_transcription", true},
      {"deny-set-menu-bar-state", "set_menu_bar_state", false},
      {"deny-start-transcription", "start_transcription", false},
      {"deny-stop-transcription", "stop_transcription", false},
  }};
  return list;
}

framework::Capability remote_capability(const url::Url& base) {
  framework::Capability cap;
  cap.identifier = "remote";
  cap.windows = {"main"};
  cap.remote_urls = {base.origin().serialize() + "/*"};
  cap.local = true;
  cap.permissions = {"allow-set-menu-bar-state", "allow-start-transcription",
                     "allow-stop-transcription"};
  return cap;
}

}  // namespace pelko
