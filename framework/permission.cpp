/*
 * Decides whether a caller may run a command. check_command visits each capability that applies to
 * the caller, by window or web-view label and then by local page or address pattern, looks each
 * granted identifier up in the permission table, and notes allows for the command, while any
 * matching deny refuses at once. pattern_matches and is_local_page supply the address tests.
 */
#include "framework/permission.h"

#include <algorithm>

namespace framework {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

const Permission* find_permission(std::span<const Permission> permissions,
                                  std::string_view identifier) {
  for (const Permission& p : permissions)
    if (p.identifier == identifier) return &p;
  return nullptr;
}

// A local page only passes here through a local capability; in a non-local one it still needs a
// frame address matching a pattern.
bool applies_to(const Capability& cap, const Caller& caller) {
  bool labelled = contains(cap.windows, caller.window_label) ||
                  (!caller.webview_label.empty() && contains(cap.webviews, caller.webview_label));
  if (!labelled) return false;
  if (caller.is_local_page && cap.local) return true;
  if (caller.frame_url == nullptr) return false;
  return std::any_of(cap.remote_urls.begin(), cap.remote_urls.end(),
                     [&](const std::string& p) { return pattern_matches(p, *caller.frame_url); });
}

}  // namespace

bool is_local_page(const url::Url& frame, std::string_view asset_scheme) {
  // One place only: the asset scheme's host "localhost" without a port and
  // without credentials, as the application serves it.
  return frame.scheme() == asset_scheme && frame.host_record() && frame.hostname() == "localhost" &&
         !frame.port_number() && frame.username().empty() && frame.password().empty();
}

bool pattern_matches(std::string_view pattern, const url::Url& address) {
  constexpr std::string_view kAnyPath = "/*";
  if (pattern.size() > kAnyPath.size() && pattern.ends_with(kAnyPath)) {
    auto origin = url::Url::parse(pattern.substr(0, pattern.size() - kAnyPath.size()));
    // Opaque origins never compare equal, so a pattern of an opaque origin
    // matches nothing.
    return origin && origin->origin() == address.origin();
  }
  auto exact = url::Url::parse(pattern);
  // The whole serialized address must be equal, so an extra query or fragment fails.
  return exact && exact->href() == address.href();
}

std::string acl_refusal(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

std::optional<std::string> check_command(std::span<const Capability> capabilities,
                                         std::span<const Permission> permissions,
                                         const Caller& caller, std::string_view command) {
  bool allowed = false;
  for (const Capability& cap : capabilities) {
    if (!applies_to(cap, caller)) continue;
    for (const std::string& id : cap.permissions) {
      // A granted identifier missing from the table, or one for another command, is skipped.
      const Permission* p = find_permission(permissions, id);
      if (p == nullptr || p->command != command) continue;
      // Any applicable deny wins over every allow.
      if (!p->allow) return acl_refusal(command);
      allowed = true;
    }
  }
  // No allow at all, including for a command no permission names, gets the same refusal.
  if (!allowed) return acl_refusal(command);
  return std::nullopt;
}

}  // namespace framework
