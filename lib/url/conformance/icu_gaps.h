// Conformance cases that the ICU this machine builds against (ICU 72,
// Unicode 15.0) cannot pass. Most need Unicode data newer than it has, and
// name the Unicode version whose IDNA mapping brings the expected result;
// one is a limit of ICU's own code. With an ICU that has the data, or no
// longer has the limit, the case is expected to pass like any other.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/url/conformance/cases.h"

namespace url::conformance {

struct IcuGap {
  enum class Cause {
    kUnicodeVersion,      // needs Unicode data of unicode_major.unicode_minor
    kPunycodeLabelLimit,  // ICU's Punycode encoder takes at most 1000 code points a label
  };
  Kind kind;
  std::string input;
  std::string_view reason;
  Cause cause = Cause::kUnicodeVersion;
  int unicode_major = 0;  // first Unicode version with the expected mapping
  int unicode_minor = 0;
};

std::span<const IcuGap> icu_gaps();

// The gap entry for a case, if it has one.
const IcuGap* find_icu_gap(const CaseResult& result);

// True when the ICU in use lacks what the gap needs (older Unicode data, or
// the Punycode limit still in place), so the case is expected to fail.
bool gap_applies(const IcuGap& gap);

}  // namespace url::conformance
