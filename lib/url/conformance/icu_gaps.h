// Conformance cases whose expectation needs Unicode data newer than the ICU
// this machine builds against (ICU 72, Unicode 15.0). Each names the Unicode
// version whose IDNA mapping brings the expected result; with that ICU or a
// newer one the case is expected to pass like any other.
#pragma once

#include <span>
#include <string_view>

#include "lib/url/conformance/cases.h"

namespace url::conformance {

struct IcuGap {
  Kind kind;
  std::string_view input;
  std::string_view reason;
  int unicode_major;  // first Unicode version with the expected mapping
  int unicode_minor;
};

std::span<const IcuGap> icu_gaps();

// The gap entry for a case, if it has one.
const IcuGap* find_icu_gap(const CaseResult& result);

// True when the ICU in use has Unicode data older than the gap needs, so the
// case is expected to fail.
bool gap_applies(const IcuGap& gap);

}  // namespace url::conformance
