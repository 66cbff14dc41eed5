// The domain-to-ASCII step: UTS #46 through ICU with the standard's flags
// (CheckHyphens and VerifyDnsLength only when strict, CheckBidi and
// CheckJoiners always, UseSTD3ASCIIRules only when strict, nontransitional).
#include <unicode/uidna.h>

#include <cstdint>
#include <string>

#include "lib/url/host.h"
#include "lib/url/url.h"
#include "lib/utf8/utf8.h"

namespace url {
namespace {

// Errors that only count when CheckHyphens / VerifyDnsLength are on. ICU
// always checks them, so the lenient mode drops them afterwards.
constexpr uint32_t kStrictOnlyErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46(bool be_strict) {
  // ICU's UTS #46 instances are immutable and safe to share between threads.
  static const UIDNA* const lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  static const UIDNA* const strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_USE_STD3_RULES,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return be_strict ? strict : lenient;
}

std::optional<std::string> icu_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    uint32_t errors = info.errors;
    if (!be_strict) errors &= ~kStrictOnlyErrors;
    if (errors != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

// A forbidden host code point, a C0 control, "%" or DEL.
bool is_forbidden_domain_code_point(unsigned char c) {
  return detail::is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // U+FFFD from an ill-formed sequence would fail below anyway.
  if (!utf8::is_valid(domain)) return std::nullopt;
  std::string result;
  if (!be_strict && utf8::is_ascii(domain)) {
    // An all-ASCII domain is only lower-cased: the web relies on names with
    // "xn--" labels that UTS #46 would reject, and for every other ASCII name
    // UTS #46 comes to the same result.
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    auto converted = icu_to_ascii(domain, be_strict);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  if (!be_strict) {
    if (result.empty()) return std::nullopt;
    for (char c : result) {
      if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  return result;
}

}  // namespace url
