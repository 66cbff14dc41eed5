// The files served from inside the application: which embedded resource, if
// any, answers an address of the asset scheme.
//
//   if (auto found = find_asset(context.assets, "pelko-app://localhost/index.html?next=%2Fapp"))
//     serve(found->resource, found->content_type);   // "/app/pelko/fallback/index.html"
//   else
//     answer_not_found();   // with a fixed text: never the address itself
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app_context.h"

namespace framework {

struct FoundAsset {
  std::string resource;  // the GResource path
  std::string content_type;
};

// The asset at SCHEME://HOST/PATH (query and fragment ignored); nothing for
// any other address, another host, or a path the application does not serve.
std::optional<FoundAsset> find_asset(const Assets& assets, std::string_view address);

// The text a request for an unknown asset is answered with.
inline constexpr const char* kAssetNotFound = "not found";

}  // namespace framework
