#include "src/signin_return.h"

namespace pelko {

std::optional<std::string> signin_return_path(const url::Url& link) {
  if (link.scheme() != "pelko") return std::nullopt;
  const auto& host = link.host_record();
  // The host of a non-special URL is kept as written, so the comparison is
  // case-sensitive.
  if (!host || host->serialize() != "signed-in") return std::nullopt;

  url::NameValueList kept;
  if (link.query()) {
    for (auto& [name, value] : url::form_urlencoded_parse(*link.query())) {
      if (name == "code" || name == "state" || name == "error")
        kept.emplace_back(std::move(name), std::move(value));
    }
  }
  return "/signin#" + url::form_urlencoded_serialize(kept);
}

}  // namespace pelko
