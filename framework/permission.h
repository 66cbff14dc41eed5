// Who may call which command: the permission check of the command bridge.
//
// An application declares its permissions (identifier -> command, allow or
// deny) and adds capabilities at run time. A capability grants some of those
// permissions to pages shown in the windows it names, when the page's address
// matches one of its remote address patterns, or when the page is one the
// application serves itself and the capability is local.
//
// The decision is pure: the bridge supplies the caller's window label and the
// address of the frame that made the call, taken from a source the page
// cannot forge.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/url/url.h"

namespace framework {

struct Permission {
  std::string identifier;  // "allow-set-menu-bar-state"
  std::string command;     // "set_menu_bar_state"
  bool allow = true;       // false for a deny permission
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;      // window labels it applies to
  std::vector<std::string> webviews;     // web-view labels it applies to
  std::vector<std::string> remote_urls;  // address patterns, see pattern_matches
  bool local = false;                    // also applies to the application's own pages
  std::vector<std::string> permissions;  // permission identifiers it grants
  std::vector<std::string> platforms;    // empty: every platform

  bool operator==(const Capability&) const = default;
};

struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  // The calling frame's address; nullptr when the frame has none the check
  // can trust, which matches no pattern.
  const url::Url* frame_url = nullptr;
  // The calling frame shows a page the application serves itself.
  bool is_local_page = false;
};

// Whether a frame shows one of the application's own pages: those it serves
// itself under its asset scheme, at host "localhost" with no port.
bool is_local_page(const url::Url& frame, std::string_view asset_scheme);

// An address pattern is either "<origin>/*", which matches every address of
// exactly that origin (scheme, host and port) whatever its path, query and
// fragment, or a whole address, which matches that address only.
bool pattern_matches(std::string_view pattern, const url::Url& address);

// The text a refused call is rejected with.
std::string acl_refusal(std::string_view command);

// nullopt when the call may go ahead; otherwise the rejection text. A command
// no allow permission names (an unknown command) is refused the same way.
std::optional<std::string> check_command(std::span<const Capability> capabilities,
                                         std::span<const Permission> permissions,
                                         const Caller& caller, std::string_view command);

}  // namespace framework
