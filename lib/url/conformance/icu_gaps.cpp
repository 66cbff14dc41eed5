#include "lib/url/conformance/icu_gaps.h"

#include <unicode/uchar.h>

namespace url::conformance {
namespace {

// Unicode 15.1 (UTS #46 revision 31) derives the IDNA mapping from
// NFKC_Casefold and maps every default-ignorable code point to nothing;
// Unicode 16.0 (revision 33) maps U+1E9E to U+00DF instead of "ss". ICU 72
// carries Unicode 15.0 and still disallows or maps these the older way.
constexpr IcuGap kGaps[] = {
    {Kind::kToAscii, "look\u180Eout.net",
     "U+180E MONGOLIAN VOWEL SEPARATOR is ignored from Unicode 15.1; disallowed in 15.0", 15, 1},
    {Kind::kToAscii, "look\u206Bout.net",
     "U+206B ACTIVATE SYMMETRIC SWAPPING is ignored from Unicode 15.1; disallowed in 15.0", 15, 1},
    {Kind::kToAscii, "\u04C0.com",
     "U+04C0 CYRILLIC LETTER PALOCHKA maps to U+04CF from Unicode 15.1; disallowed in 15.0", 15, 1},
    {Kind::kToAscii, "\U0002F868.com",
     "U+2F868 CJK COMPATIBILITY IDEOGRAPH-2F868 maps to U+36FC from Unicode 15.1; disallowed in "
     "15.0",
     15, 1},
    {Kind::kToAscii, "\u2183.com",
     "U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED maps to U+2184 from Unicode 15.1; disallowed in "
     "15.0",
     15, 1},
    {Kind::kToAscii, "\u1E9E.com",
     "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF from Unicode 16.0; to \"ss\" in 15.0", 16,
     0},
    {Kind::kToAscii, "\u1E9E.foo.com",
     "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF from Unicode 16.0; to \"ss\" in 15.0", 16,
     0},
};

}  // namespace

std::span<const IcuGap> icu_gaps() {
  return kGaps;
}

const IcuGap* find_icu_gap(const CaseResult& result) {
  if (result.base) return nullptr;
  for (const IcuGap& gap : kGaps) {
    if (gap.kind == result.kind && gap.input == result.input) return &gap;
  }
  return nullptr;
}

bool gap_applies(const IcuGap& gap) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  const int major = version[0], minor = version[1];
  return major < gap.unicode_major || (major == gap.unicode_major && minor < gap.unicode_minor);
}

}  // namespace url::conformance
