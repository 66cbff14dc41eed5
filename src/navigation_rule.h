// The two address rules a window's pages are held to, on their own so that
// the web-process extension (src/web_extension/) carries the very same code
// as the program: they need nothing but the URL library.
#pragma once

#include <string_view>

#include "lib/url/url.h"

namespace pelko {

// The scheme under which the shell serves its own local pages.
inline constexpr std::string_view kAssetScheme = "pelko-app";

// May the main window load this address? https anywhere, the shell's own
// pages, and the base origin.
bool allowed_navigation(const url::Url& address, const url::Url& base);

// Is this address one of the hosted application's files, "/api/files/NAME"
// at the base origin?
bool is_own_file(const url::Url& address, const url::Url& base);

}  // namespace pelko
