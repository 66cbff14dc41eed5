// The user's Downloads folder as the desktop defines it (xdg-user-dirs), and
// where a file downloaded into it is saved.
//
//   std::optional<std::string> folder = xdg::downloads_folder();  // HOME, XDG_CONFIG_HOME
//   if (folder) save_as(xdg::download_destination(*folder, "report.pdf"));
//
// The folder is given in normal form: an absolute path with single slashes,
// no "." or ".." components and no trailing slash, so that a file proposed in
// it is always found directly inside it by is_directly_in().
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace xdg {

// The Downloads folder of the home folder `home` (the value of HOME) whose
// user-dirs.dirs holds `user_dirs` (nothing when there is no such file).
//
// The folder is the directory of the last XDG_DOWNLOAD_DIR line of the file
// written as xdg-user-dirs writes it: "$HOME/..." or an absolute path, in
// double quotes, a backslash making the next character plain. A directory that
// is the home folder itself means the user has turned the folder off; then,
// as when there is no such line (or its directory has a ".." component, which
// names a folder only the file system can resolve), it is HOME/Downloads.
// Nothing when HOME is unset, empty, not absolute or has a ".." component.
std::optional<std::string> downloads_folder_from_text(const std::optional<std::string>& home,
                                                      const std::optional<std::string>& user_dirs);

// The same, reading user-dirs.dirs in `config_home` (the value of
// XDG_CONFIG_HOME; ignored when unset or not absolute) or else in HOME/.config.
std::optional<std::string> downloads_folder(const std::optional<std::string>& home,
                                            const std::optional<std::string>& config_home);

// The same for this process's HOME and XDG_CONFIG_HOME.
std::optional<std::string> downloads_folder();

// Whether `path` names an entry directly inside `folder`, comparing their
// components (repeated slashes, "." components and a trailing slash do not
// count). A path with a ".." component is never inside; a relative path is
// inside only a relative folder. Nothing on disk is looked at.
bool is_directly_in(std::string_view path, std::string_view folder);

// A file name proposed by a server reduced to one safe path component: its
// last component (after any trailing slashes), without control characters,
// slashes and backslashes, and without leading dots and spaces; "download"
// when nothing is left.
std::string safe_file_name(std::string_view suggested);

// folder/name when `exists` says that is free; otherwise the first free one of
// folder/"stem (1).ext", folder/"stem (2).ext", ... where ".ext" is the last
// dot of `name` and what follows it (nothing when `name` has no dot after its
// first character).
std::string unused_path(std::string_view folder, std::string_view name,
                        const std::function<bool(const std::string& path)>& exists);

// The same, asking the file system: a path exists when lstat() finds an entry
// there (a dangling symbolic link included).
std::string unused_path(std::string_view folder, std::string_view name);

// Where a file the server calls `suggested` is saved in `folder`:
// unused_path(folder, safe_file_name(suggested)).
std::string download_destination(std::string_view folder, std::string_view suggested);

}  // namespace xdg
