/*
 * Resolves the user's data folder: usable() accepts only an absolute path with no ".." component,
 * and data_home(home, data_home) prefers a usable XDG_DATA_HOME over a usable HOME with
 * /.local/share appended. The no-argument overload reads both variables through env().
 */
#include "lib/xdg/data_home.h"

#include <cstdlib>
#include <string_view>

namespace xdg {
namespace {

// An absolute path none of whose components is "..".
bool usable(const std::optional<std::string>& path) {
  // Unset and empty values both fail the leading-slash test, so an empty variable counts as unset.
  if (!path || !path->starts_with('/')) return false;
  std::string_view rest = *path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> data_home(const std::optional<std::string>& home,
                                     const std::optional<std::string>& data_home) {
  if (usable(data_home)) return *data_home;
  if (!usable(home)) return std::nullopt;
  std::string path = *home;
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  // Trailing slashes are trimmed, but a lone "/" is kept and then replaced by "", so "/home/a/"
  // gives "/home/a/.local/share" and "/" gives "/.local/share".
  return (path == "/" ? "" : path) + "/.local/share";
}

std::optional<std::string> data_home() {
  return data_home(env("HOME"), env("XDG_DATA_HOME"));
}

}  // namespace xdg
