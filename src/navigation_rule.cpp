/*
 * URL checks that need only the URL library: which addresses the main window may load, and which
 * address names one hosted file.
 */
#include "src/navigation_rule.h"

#include <string>

namespace pelko {

bool allowed_navigation(const url::Url& address, const url::Url& base) {
  if (address.scheme() == "https") return true;
  if (address.scheme() == kAssetScheme) return true;
  return address.origin() == base.origin();
}

bool is_own_file(const url::Url& address, const url::Url& base) {
  if (!(address.origin() == base.origin())) return false;
  constexpr std::string_view kFiles = "/api/files/";
  std::string path = address.pathname();
  // At least one character must follow the prefix, and the next check refuses any further slash.
  // So "/api/files/report.pdf" passes, while "/api/files/" and "/api/files/a/b" do not.
  if (path.size() < kFiles.size() + 1 || !path.starts_with(kFiles)) return false;
  return path.find('/', kFiles.size()) == std::string::npos;
}

}  // namespace pelko
