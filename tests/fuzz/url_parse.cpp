// URL parsing without a base and, when the input holds a newline, with the
// text before it as the base. Properties of every URL parsed:
//   - its href is ASCII without tab, newline or carriage return;
//   - its href is the concatenation of its getters (protocol, "//",
//     credentials and host when it has a host, "/." for a path that would
//     otherwise read as a host, pathname, then "?" and the query and "#" and
//     the fragment when they are not null);
//   - its href parses, without a base, to a URL with the same href.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/url/url.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::string from_getters(const url::Url& u) {
  std::string href = u.protocol();
  if (u.host_record()) {
    href += "//";
    if (!u.username().empty() || !u.password().empty()) {
      href += u.username();
      if (!u.password().empty()) href += ":" + u.password();
      href += "@";
    }
    href += u.host();
  } else if (!u.has_opaque_path() && u.path_segments().size() > 1 && u.path_segments()[0].empty()) {
    href += "/.";
  }
  // search and hash are "" for an empty query or fragment, which href keeps.
  href += u.pathname();
  if (u.query()) href += "?" + *u.query();
  if (u.fragment()) href += "#" + *u.fragment();
  return href;
}

void check(const url::Url& u) {
  const std::string href = u.href();
  for (char c : href) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte < 0x80 && c != '\t' && c != '\n' && c != '\r', href);
  }
  FUZZ_CHECK(from_getters(u) == href, href + " vs " + from_getters(u));
  const auto again = url::Url::parse(href);
  FUZZ_CHECK(again.has_value(), href);
  FUZZ_CHECK(again->href() == href, href + " -> " + again->href());
  FUZZ_CHECK(again->origin() == u.origin() || u.origin().is_opaque(), href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto u = url::Url::parse(input)) check(*u);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto base = url::Url::parse(input.substr(0, newline));
  if (!base) return 0;
  if (auto u = url::Url::parse(input.substr(newline + 1), &*base)) check(*u);
  return 0;
}
