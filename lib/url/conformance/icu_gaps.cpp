#include "lib/url/conformance/icu_gaps.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <vector>

namespace url::conformance {
namespace {

std::string repeated(std::string_view unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i)
    s += unit;
  return s;
}

const std::vector<IcuGap>& gaps() {
  using Cause = IcuGap::Cause;
  // Unicode 15.1 (UTS #46 revision 31) derives the IDNA mapping from
  // NFKC_Casefold and maps every default-ignorable code point to nothing;
  // Unicode 16.0 (revision 33) maps U+1E9E to U+00DF instead of "ss". ICU 72
  // carries Unicode 15.0 and still disallows or maps these the older way.
  static const std::vector<IcuGap> all = {
      {Kind::kToAscii, "look\u180Eout.net",
       "U+180E MONGOLIAN VOWEL SEPARATOR is ignored from Unicode 15.1; disallowed in 15.0",
       Cause::kUnicodeVersion, 15, 1},
      {Kind::kToAscii, "look\u206Bout.net",
       "U+206B ACTIVATE SYMMETRIC SWAPPING is ignored from Unicode 15.1; disallowed in 15.0",
       Cause::kUnicodeVersion, 15, 1},
      {Kind::kToAscii, "\u04C0.com",
       "U+04C0 CYRILLIC LETTER PALOCHKA maps to U+04CF from Unicode 15.1; disallowed in 15.0",
       Cause::kUnicodeVersion, 15, 1},
      {Kind::kToAscii, "\U0002F868.com",
       "U+2F868 CJK COMPATIBILITY IDEOGRAPH-2F868 maps to U+36FC from Unicode 15.1; disallowed "
       "in 15.0",
       Cause::kUnicodeVersion, 15, 1},
      {Kind::kToAscii, "\u2183.com",
       "U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED maps to U+2184 from Unicode 15.1; disallowed "
       "in 15.0",
       Cause::kUnicodeVersion, 15, 1},
      {Kind::kToAscii, "\u1E9E.com",
       "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF from Unicode 16.0; to \"ss\" in 15.0",
       Cause::kUnicodeVersion, 16, 0},
      {Kind::kToAscii, "\u1E9E.foo.com",
       "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF from Unicode 16.0; to \"ss\" in 15.0",
       Cause::kUnicodeVersion, 16, 0},
      // Without VerifyDnsLength a label may be of any length, but ICU's
      // Punycode encoder works in a fixed array of 1000 code points and fails
      // a longer label with U_INPUT_TOO_LONG_ERROR; no option of its UTS #46
      // API lifts that.
      {Kind::kToAscii, repeated("\u00E9", 1001) + ".com",
       "a non-ASCII label of 1001 code points: ICU's Punycode encoder takes at most 1000",
       Cause::kPunycodeLabelLimit},
  };
  return all;
}

// Whether ICU's ToASCII refuses a 1001-code-point non-ASCII label as too long.
bool icu_has_punycode_label_limit() {
  static const bool limited = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) return false;
    const std::string label = repeated("\u00E9", 1001);
    std::string out(label.size() * 2 + 16, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    uidna_labelToASCII_UTF8(idna, label.data(), static_cast<int32_t>(label.size()), out.data(),
                            static_cast<int32_t>(out.size()), &info, &status);
    uidna_close(idna);
    return status == U_INPUT_TOO_LONG_ERROR;
  }();
  return limited;
}

}  // namespace

std::span<const IcuGap> icu_gaps() {
  return gaps();
}

const IcuGap* find_icu_gap(const CaseResult& result) {
  if (result.base) return nullptr;
  for (const IcuGap& gap : gaps()) {
    if (gap.kind == result.kind && gap.input == result.input) return &gap;
  }
  return nullptr;
}

bool gap_applies(const IcuGap& gap) {
  if (gap.cause == IcuGap::Cause::kPunycodeLabelLimit) return icu_has_punycode_label_limit();
  UVersionInfo version;
  u_getUnicodeVersion(version);
  const int major = version[0], minor = version[1];
  return major < gap.unicode_major || (major == gap.unicode_major && minor < gap.unicode_minor);
}

}  // namespace url::conformance
