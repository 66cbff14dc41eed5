// Runs every case of the URL Standard's test data (copied into testdata/).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/url/conformance/cases.h"
#include "lib/url/conformance/icu_gaps.h"

namespace url::conformance {
namespace {

const std::string kTestData = PELKO_URL_TESTDATA;

// Every case passes, except the listed ICU gaps while the ICU in use is older
// than they need; a listed case that passes means the list is stale.
void expect_file_conforms(const std::string& name) {
  const auto results = run_file(kTestData + "/" + name);
  ASSERT_GT(results.size(), 50u) << name << " looks truncated";
  for (const auto& r : results) {
    const IcuGap* gap = find_icu_gap(r);
    if (gap != nullptr && gap_applies(*gap)) {
      EXPECT_FALSE(r.passed()) << name << ": listed as an ICU gap but passes: " << describe(r);
    } else {
      EXPECT_TRUE(r.passed()) << name << ": " << describe(r);
    }
  }
}

TEST(Conformance, UrlTestData) {
  expect_file_conforms("urltestdata.json");
}

TEST(Conformance, ToAscii) {
  expect_file_conforms("toascii.json");
}

TEST(Conformance, EveryIcuGapNamesACaseInTheData) {
  std::set<std::string> inputs;
  for (const char* name : {"urltestdata.json", "toascii.json"}) {
    for (const auto& r : run_file(kTestData + "/" + name))
      inputs.insert(r.input);
  }
  for (const IcuGap& gap : icu_gaps()) {
    EXPECT_TRUE(inputs.count(std::string(gap.input))) << "no case for gap " << gap.input;
    EXPECT_FALSE(gap.reason.empty());
  }
}

}  // namespace
}  // namespace url::conformance
