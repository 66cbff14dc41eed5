// Domain to ASCII, lenient and strict:
//   - a domain above the length bound fails;
//   - a result is non-empty lower-case ASCII without forbidden domain code
//     points (lenient), and converting it again gives it back;
//   - what the strict mode accepts, the lenient mode accepts the same way;
//   - as the host of a special URL, a domain that converts and does not end
//     in a number is the URL's hostname.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/url/url.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view domain(reinterpret_cast<const char*>(data), size);
  const auto lenient = url::domain_to_ascii(domain);
  const auto strict = url::domain_to_ascii(domain, true);
  if (size > url::kMaxDomainBytes) {
    FUZZ_CHECK(!lenient && !strict, "a domain above the bound converted");
    return 0;
  }
  if (strict) {
    FUZZ_CHECK(lenient.has_value(), *strict);
    FUZZ_CHECK(*lenient == *strict, *lenient + " vs strict " + *strict);
    FUZZ_CHECK(url::domain_to_ascii(*strict, true) == strict, *strict);
  }
  if (!lenient) return 0;
  FUZZ_CHECK(!lenient->empty(), "empty result");
  for (char c : *lenient) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte < 0x7F && !(c >= 'A' && c <= 'Z'), *lenient);
    FUZZ_CHECK(std::string_view("#%/:<>?@[\\]^|").find(c) == std::string_view::npos, *lenient);
  }
  FUZZ_CHECK(url::domain_to_ascii(*lenient) == lenient, *lenient);
  // The host parser percent-decodes first and reads numbers as IPv4.
  if (domain.find('%') != std::string_view::npos) return 0;
  const auto u = url::Url::parse("https://" + std::string(domain) + "/");
  if (!u || !u->host_record()) return 0;
  if (std::holds_alternative<url::Host::Domain>(u->host_record()->value)) {
    FUZZ_CHECK(u->hostname() == *lenient, u->hostname() + " vs " + *lenient);
  }
  return 0;
}
