// The user's data folder (XDG Base Directory): where programs keep the data
// they install for the user, such as pelko's speech models.
//
//   std::optional<std::string> data = xdg::data_home();   // XDG_DATA_HOME, HOME
#pragma once

#include <optional>
#include <string>

namespace xdg {

// `data_home` (the value of XDG_DATA_HOME) when it is an absolute path
// without ".." components; otherwise `home`/.local/share. Nothing when
// neither gives such a path (HOME unset, empty, relative, or with "..").
std::optional<std::string> data_home(const std::optional<std::string>& home,
                                     const std::optional<std::string>& data_home);

// The same for this process's HOME and XDG_DATA_HOME.
std::optional<std::string> data_home();

}  // namespace xdg
