#include "src/external_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace pelko {
namespace {

constexpr std::string_view kMicrophoneSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr std::string_view kAudioCaptureSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";

// A double-quoted JavaScript string literal.
std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// True for a code point below U+0020 or in U+007F..U+009F, read from UTF-8.
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080..U+009F is encoded as C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

struct PathComponents {
  bool absolute = false;
  std::vector<std::string_view> parts;
  bool operator==(const PathComponents&) const = default;
};

// Splits a path into its components, as a path library would: repeated and
// trailing separators and "." components vanish.
PathComponents components(std::string_view path) {
  PathComponents c;
  c.absolute = path.starts_with('/');
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") c.parts.push_back(part);
    i = j + 1;
  }
  return c;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: a quoted value that is "$HOME/..." or
// an absolute path. A value of "$HOME" itself means the user has no download
// directory of its own.
std::optional<std::string> xdg_download_dir(const std::string& home, const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    if (!line.starts_with(kKey)) continue;
    auto end = line.rfind('"');
    if (end == std::string::npos || end < kKey.size()) continue;
    std::string value = line.substr(kKey.size(), end - kKey.size());
    if (value.starts_with("$HOME/")) {
      value = home + value.substr(5);
    } else if (!value.starts_with('/')) {
      continue;
    }
    found = value;
  }
  if (found && components(*found) == components(home)) return std::nullopt;
  return found;
}

}  // namespace

std::string base_origin(const url::Url& base) {
  return base.origin().serialize();
}

std::optional<url::Url> window_url(const url::Url& base, std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return std::nullopt;
  auto resolved = url::Url::parse(path, &base);
  if (!resolved || !(resolved->origin() == base.origin())) return std::nullopt;
  return resolved;
}

std::string page_path_of(const url::Url& address) {
  std::string path = address.pathname();
  if (address.query()) path += "?" + *address.query();
  if (address.fragment()) path += "#" + *address.fragment();
  return path;
}

url::Url local_page_url() {
  static const url::Url page =
      *url::Url::parse(std::string(kAssetScheme) + "://localhost/index.html");
  return page;
}

url::Url local_page_url(std::string_view next_path) {
  std::string address = local_page_url().href();
  address += "?" + url::form_urlencoded_serialize({{"next", std::string(next_path)}});
  return *url::Url::parse(address);
}

std::string initialization_script(const url::Url& base, std::string_view version) {
  return "window.__PELKO_BASE__ = " + js_string(base_origin(base)) +
         "; window.__PELKO_APP_VERSION__ = " + js_string(version) + ";";
}

bool allowed_navigation(const url::Url& address, const url::Url& base) {
  if (address.scheme() == "https") return true;
  if (address.scheme() == kAssetScheme) return true;
  return address.origin() == base.origin();
}

bool is_own_file(const url::Url& address, const url::Url& base) {
  if (!(address.origin() == base.origin())) return false;
  constexpr std::string_view kFiles = "/api/files/";
  std::string path = address.pathname();
  if (path.size() < kFiles.size() + 1 || !path.starts_with(kFiles)) return false;
  return path.find('/', kFiles.size()) == std::string::npos;
}

std::optional<url::Url> allowed_external_url(std::string_view text, const url::Url& base) {
  if (text.starts_with('-')) return std::nullopt;
  if (has_control_character(text)) return std::nullopt;
  if (text == kMicrophoneSettings || text == kAudioCaptureSettings) return url::Url::parse(text);
  auto address = url::Url::parse(text);
  if (!address) return std::nullopt;
  if (address->origin() == base.origin()) return address;
  if (address->scheme() == "https" && address->host_record()) return address;
  return std::nullopt;
}

void open_outside(const url::Url& address) {
  std::string href = address.href();
  char program[] = "xdg-open";
  char* argv[] = {program, href.data(), nullptr};
  pid_t pid = 0;
  int err = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (err != 0) {
    std::fprintf(stderr, "pelko: could not open a link outside: %s\n", std::strerror(err));
    return;
  }
  // Nobody waits for the handler; a reaper thread collects its exit status so
  // that a shell running all day leaves no zombie behind.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<std::string> downloads_folder() {
  return downloads_folder(env("HOME"), env("XDG_CONFIG_HOME"));
}

std::optional<std::string> downloads_folder(const std::optional<std::string>& home,
                                            const std::optional<std::string>& xdg_config_home) {
  if (!home || home->empty()) return std::nullopt;
  std::string config =
      xdg_config_home && xdg_config_home->starts_with('/') ? *xdg_config_home : *home + "/.config";
  if (auto xdg = xdg_download_dir(*home, config + "/user-dirs.dirs")) return xdg;
  return *home + "/Downloads";
}

bool is_in_downloads(std::string_view path, const std::optional<std::string>& downloads) {
  if (!downloads) return false;
  PathComponents file = components(path);
  if (file.parts.empty()) return false;
  // A ".." anywhere would name a folder other than the one the components
  // spell out; such a path is never taken as inside Downloads.
  for (std::string_view part : file.parts)
    if (part == "..") return false;
  file.parts.pop_back();
  return file == components(*downloads);
}

}  // namespace pelko
