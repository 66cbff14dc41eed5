// The hosted pages' command permissions: the one run-time capability and the
// application's permission list.
#pragma once

#include <array>

#include "framework/permission.h"
#include "lib/url/url.h"

namespace pelko {

// The application's own permissions: an allow and a deny for each command.
// No capability uses the deny permissions.
const std::array<framework::Permission, 6>& permission_list();

// The capability "remote": the main window's pages at the base origin, and
// the shell's own local pages, may call the three commands.
framework::Capability remote_capability(const url::Url& base);

}  // namespace pelko
