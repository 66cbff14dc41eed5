// The domain-to-ASCII step: UTS #46 through ICU with the standard's flags
// (CheckHyphens and VerifyDnsLength only when strict, CheckBidi and
// CheckJoiners always, UseSTD3ASCIIRules only when strict, nontransitional).
#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/stringpiece.h>

#include <cstdint>
#include <memory>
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

const icu::IDNA* uts46(bool be_strict) {
  // ICU's UTS #46 instances are immutable and safe to share between threads.
  constexpr uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
  static const icu::IDNA* const lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(kOptions, status));
    return U_SUCCESS(status) ? idna.release() : nullptr;
  }();
  static const icu::IDNA* const strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> idna(
        icu::IDNA::createUTS46Instance(kOptions | UIDNA_USE_STD3_RULES, status));
    return U_SUCCESS(status) ? idna.release() : nullptr;
  }();
  return be_strict ? strict : lenient;
}

// Whether a label of `ascii` (ICU's ToASCII result) is Punycode for a label
// that itself begins with "xn--". UTS #46 forbids such a label also when
// CheckHyphens is off, but ICU reports it only as a hyphen error, which the
// lenient mode drops; so the labels are decoded again and looked at.
bool decodes_to_xn_label(const icu::IDNA& idna, const std::string& ascii) {
  std::string unicode;
  icu::StringByteSink<std::string> sink(&unicode);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  idna.nameToUnicodeUTF8(icu::StringPiece(ascii.data(), static_cast<int32_t>(ascii.size())), sink,
                         info, status);
  if (U_FAILURE(status)) return true;
  std::string_view rest = unicode;
  while (true) {
    const size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    if (dot == std::string_view::npos) return false;
    rest.remove_prefix(dot + 1);
  }
}

std::optional<std::string> icu_to_ascii(std::string_view domain, bool be_strict) {
  const icu::IDNA* idna = uts46(be_strict);
  if (idna == nullptr) return std::nullopt;
  // One call: the sink grows the string to whatever length ICU writes.
  std::string out;
  out.reserve(domain.size() + domain.size() / 2 + 16);
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  idna->nameToASCII_UTF8(icu::StringPiece(domain.data(), static_cast<int32_t>(domain.size())), sink,
                         info, status);
  // ICU's Punycode encoder takes at most 1000 code points a label and fails
  // with U_INPUT_TOO_LONG_ERROR beyond (see conformance/icu_gaps.cpp).
  if (U_FAILURE(status)) return std::nullopt;
  uint32_t errors = info.getErrors();
  if (!be_strict) errors &= ~kStrictOnlyErrors;
  if (errors != 0) return std::nullopt;
  if (!be_strict && (info.getErrors() & UIDNA_ERROR_HYPHEN_3_4) != 0 &&
      decodes_to_xn_label(*idna, out)) {
    return std::nullopt;
  }
  return out;
}

// A forbidden host code point, a C0 control, "%" or DEL.
bool is_forbidden_domain_code_point(unsigned char c) {
  return detail::is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // Far above any real name (DNS allows 253 bytes), and below the lengths
  // where ICU's mapping, whose time grows with the square of the length,
  // would keep the caller busy for long.
  if (domain.size() > kMaxDomainBytes) return std::nullopt;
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
