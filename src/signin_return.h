// Sign-in return links: "pelko://signed-in?code=...&state=..." becomes the
// page path "/signin#code=...&state=...".
#pragma once

#include <optional>
#include <string>

#include "lib/url/url.h"

namespace pelko {

// The page path a sign-in return link leads to, or nothing when the link is
// not one. Only the fields "code", "state" and "error" are passed on, in the
// order the link gives them, form-urlencoded in the fragment.
std::optional<std::string> signin_return_path(const url::Url& link);

}  // namespace pelko
