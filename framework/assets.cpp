#include "framework/assets.h"

namespace framework {

std::optional<FoundAsset> find_asset(const Assets& assets, std::string_view address) {
  if (assets.scheme.empty()) return std::nullopt;
  std::string prefix = assets.scheme + "://" + assets.host + "/";
  if (!address.starts_with(prefix)) return std::nullopt;
  std::string_view path = address.substr(prefix.size());
  path = path.substr(0, path.find_first_of("?#"));
  for (const Asset& asset : assets.files) {
    if (asset.path == path) {
      return FoundAsset{assets.resource_prefix + "/" + asset.path, asset.content_type};
    }
  }
  return std::nullopt;
}

}  // namespace framework
