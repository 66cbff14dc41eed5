// Page addresses and the rules for what a shell window may load and what
// leaves the shell: the main window's addresses, the navigation rule and own
// files (navigation_rule.h), outside links, and the Downloads folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "lib/url/url.h"
#include "src/navigation_rule.h"

namespace pelko {

// The base origin: the ASCII serialisation of the base URL's origin,
// "http://localhost:5173" (no trailing slash; the port only when not the
// scheme's default).
std::string base_origin(const url::Url& base);

// The address of a page path of the hosted application: the path resolved
// against the base URL, when it is a single-slash path and stays at the base
// origin; otherwise nothing.
std::optional<url::Url> window_url(const url::Url& base, std::string_view path);

// What follows the base origin in an address of the base origin: the path,
// query and fragment as the URL parser normalised them.
std::string page_path_of(const url::Url& address);

// The local connection page, "pelko-app://localhost/index.html", and the same
// with the one query parameter "next" carrying a page path.
url::Url local_page_url();
url::Url local_page_url(std::string_view next_path);

// The main window's initialization script, which sets __PELKO_BASE__ and
// __PELKO_APP_VERSION__ before any of the page's own script runs.
std::string initialization_script(const url::Url& base, std::string_view version);

// May this link text be handed to the desktop, and as which address?
std::optional<url::Url> allowed_external_url(std::string_view text, const url::Url& base);

// Hands an address to the desktop's default handler through the framework
// (xdg-open, without a shell, not waited for). A failure to start it is one
// line on standard error. The two system-settings links that
// allowed_external_url accepts lead nowhere on Linux: nothing is started.
void open_outside(framework::App& app, const url::Url& address);

// The user's Downloads folder, as lib/xdg/downloads.h decides it: the XDG
// download directory when the user has one, else $HOME/Downloads; nothing
// when HOME is not set.
std::optional<std::string> downloads_folder();
// The same from explicit values: HOME and XDG_CONFIG_HOME (absent when unset).
std::optional<std::string> downloads_folder(const std::optional<std::string>& home,
                                            const std::optional<std::string>& xdg_config_home);

// Whether a file path lies directly in the Downloads folder, comparing path
// components one by one; nothing on disk is touched.
bool is_in_downloads(std::string_view path, const std::optional<std::string>& downloads);

}  // namespace pelko
