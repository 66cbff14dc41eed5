/*
 * Finds the Downloads folder from HOME and the user-dirs.dirs text, and picks a file name inside
 * it. components() splits a path into its non-empty, non-"." parts, so paths spelt differently
 * compare equal. downloads_folder_from_text runs each line through download_dir_line, keeps the
 * last match and returns it rejoined in normal form, else HOME/Downloads. downloads_folder first
 * reads that text from the configuration folder. safe_file_name cuts a suggested name to one
 * component, and unused_path numbers it until the exists check fails.
 */
#include "lib/xdg/downloads.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace xdg {
namespace {

// A path as its absolute flag plus its parts; the defaulted == makes "/a//b/." equal "/a/b" once
// both have been split by components().
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
  bool operator==(const Components&) const = default;

  bool has_parent_reference() const {
    for (std::string_view part : parts)
      if (part == "..") return true;
    return false;
  }
  // "/a/b", or "a/b" for a relative path; "/" or "" when there are no parts.
  std::string joined() const {
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += '/';
      out += parts[i];
    }
    return out;
  }
};

// The components of a path as a path library sees them: repeated and trailing
// separators and "." components vanish.
Components components(std::string_view path) {
  Components c;
  // The parts are views into `path`, so a Components must not outlive the string it was split
  // from.
  c.absolute = path.starts_with('/');
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") c.parts.push_back(part);
    // On the last part j is path.size(), so i passes the end and the loop stops; "a/" yields just
    // {"a"}.
    i = j + 1;
  }
  return c;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // A slash is added only when the folder lacks one, so "/" joined with "a" gives "/a", not "//a".
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

struct Configured {
  bool home_relative = false;
  std::string path;  // after "$HOME" when home_relative
};

// The directory of one line `XDG_DOWNLOAD_DIR="..."`, blanks allowed around
// the name and the '=' as the desktop's own readers allow them; nothing for
// any other line (comments, other names, a value of another form, a value
// without its closing quote or holding a NUL).
std::optional<Configured> download_dir_line(std::string_view line) {
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < line.size() && is_blank(line[i]))
      ++i;
  };
  auto take = [&](std::string_view text) {
    if (!line.substr(i).starts_with(text)) return false;
    i += text.size();
    return true;
  };
  skip_blanks();
  if (!take("XDG_DOWNLOAD_DIR")) return std::nullopt;
  skip_blanks();
  if (!take("=")) return std::nullopt;
  skip_blanks();
  if (!take("\"")) return std::nullopt;

  Configured dir;
  // $HOME counts only when followed by '/' or the closing quote, so "$HOMEX/dl" and "${HOME}/dl"
  // fall to the absolute-path test and are rejected.
  if (line.substr(i).starts_with("$HOME") &&
      (line.substr(i + 5).starts_with('/') || line.substr(i + 5).starts_with('"'))) {
    dir.home_relative = true;
    i += 5;
  } else if (!line.substr(i).starts_with('/')) {
    return std::nullopt;
  }
  // A backslash takes the next character as it is, so \" adds a quote without ending the value. A
  // backslash at the very end of the line leaves no closing quote, so the line gives nothing.
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"')
      return dir.path.find('\0') == std::string::npos ? std::optional(dir) : std::nullopt;
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    dir.path += c;
  }
  return std::nullopt;  // no closing quote
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> downloads_folder_from_text(const std::optional<std::string>& home,
                                                      const std::optional<std::string>& user_dirs) {
  if (!home || home->empty()) return std::nullopt;
  // home_parts holds views into *home, which lives for the whole call.
  Components home_parts = components(*home);
  if (!home_parts.absolute || home_parts.has_parent_reference()) return std::nullopt;

  std::optional<Configured> last;
  if (user_dirs) {
    std::string_view text = *user_dirs;
    while (!text.empty()) {
      size_t end = text.find('\n');
      // Every matching line overwrites `last`, so a later unusable line hides an earlier good one.
      if (auto dir = download_dir_line(text.substr(0, end))) last = std::move(dir);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
  }
  if (last) {
    // After $HOME the stored path is empty or starts with '/', so HOME "/home/u" and "/dl" give
    // "/home/u//dl"; components() collapses the double slash.
    std::string path = last->home_relative ? *home + "/" + last->path : last->path;
    Components dir = components(path);
    // Comparing components catches the home folder however it is spelt ("/home//u/./" equals
    // "/home/u"); a rejected directory falls through to HOME/Downloads.
    if (!dir.has_parent_reference() && !(dir == home_parts)) return dir.joined();
  }
  // home_parts has no trailing or repeated slashes, so HOME "/home/u/" gives "/home/u/Downloads"
  // and "/" gives "/Downloads".
  home_parts.parts.push_back("Downloads");
  return home_parts.joined();
}

std::optional<std::string> downloads_folder(const std::optional<std::string>& home,
                                            const std::optional<std::string>& config_home) {
  if (!home || home->empty()) return std::nullopt;
  // An empty or relative XDG_CONFIG_HOME falls back to HOME/.config; whether HOME is absolute is
  // checked later, by downloads_folder_from_text.
  std::string config =
      config_home && config_home->starts_with('/') ? *config_home : *home + "/.config";
  std::optional<std::string> text;
  // A file that cannot be opened leaves `text` unset, which leads to HOME/Downloads; an opened
  // file is read whole, in binary mode.
  if (std::ifstream in(join(config, "user-dirs.dirs"), std::ios::binary); in) {
    text.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return downloads_folder_from_text(home, text);
}

std::optional<std::string> downloads_folder() {
  return downloads_folder(env("HOME"), env("XDG_CONFIG_HOME"));
}

bool is_directly_in(std::string_view path, std::string_view folder) {
  Components file = components(path);
  // A path with no parts ("/" or "") names no entry. Popping the last part leaves the containing
  // folder to compare, so "/a.pdf" in "/" compares {absolute, no parts} on both sides.
  if (file.parts.empty() || file.has_parent_reference()) return false;
  file.parts.pop_back();
  return file == components(folder);
}

std::string safe_file_name(std::string_view suggested) {
  // Trailing slashes go first, so "dir/sub/" keeps "sub"; a lone "/" is kept here and emptied by
  // the next step.
  while (suggested.size() > 1 && suggested.ends_with('/'))
    suggested.remove_suffix(1);
  if (size_t slash = suggested.rfind('/'); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (char ch : suggested) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes 0x80 and above pass unchanged, so UTF-8 names survive.
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') continue;
    name += ch;
  }
  size_t start = name.find_first_not_of(". ");
  // Leading dots and spaces are dropped together: " . .hidden" gives "hidden", and ".." gives an
  // empty name, hence "download". Trailing ones stay.
  name.erase(0, start == std::string::npos ? name.size() : start);
  if (name.empty()) name = "download";
  return name;
}

std::string unused_path(std::string_view folder, std::string_view name,
                        const std::function<bool(const std::string& path)>& exists) {
  std::string_view stem = name;
  std::string_view extension;
  // dot > 0 keeps a name like ".bashrc" whole as the stem; "a.tar.gz" splits at its last dot into
  // "a.tar" and ".gz".
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  std::string path = join(folder, name);
  // The plain name is tried first, so a taken "a (1).pdf" does not matter while "a.pdf" is free; n
  // then counts up until exists() returns false.
  for (uint64_t n = 1; exists(path); ++n) {
    path =
        join(folder, std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension));
  }
  return path;
}

std::string unused_path(std::string_view folder, std::string_view name) {
  return unused_path(folder, name, [](const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
  });
}

std::string download_destination(std::string_view folder, std::string_view suggested) {
  return unused_path(folder, safe_file_name(suggested));
}

}  // namespace xdg
