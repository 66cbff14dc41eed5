// Runs every case of the URL Standard's test data (copied into testdata/).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/url/conformance/cases.h"
#include "lib/url/conformance/icu_gaps.h"

namespace url::conformance {
namespace {

const std::string kTestData = PELKO_URL_TESTDATA;

// Every case passes, except the listed ICU gaps while the ICU in use is older
// than they need; a listed case that passes means the list is stale.
void expect_file_conforms(const std::string& name, size_t at_least = 50) {
  const auto results = run_file(kTestData + "/" + name);
  ASSERT_GE(results.size(), at_least) << name << " looks truncated";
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

// Our own cases, in toascii.json's format, where ICU and UTS #46 differ.
TEST(Conformance, OwnToAsciiCases) {
  expect_file_conforms("pelko_toascii.json", 5);
}

// Null fields and fields the runner does not read are taken as documented in
// cases.h, each with its note; none is skipped or ends the run.
TEST(Conformance, NullAndUnreadFields) {
  using nlohmann::json;
  struct Case {
    json test;
    bool passes;
    std::vector<std::string> notes;
    std::string mismatch;  // the start of the first mismatch, when it fails
  };
  const json ok = {{"input", "http://a/"}, {"href", "http://a/"}, {"protocol", "http:"},
                   {"username", ""},       {"password", ""},      {"host", "a"},
                   {"hostname", "a"},      {"port", ""},          {"pathname", "/"},
                   {"search", ""},         {"hash", ""}};
  auto with = [&](json patch) {
    json test = ok;
    test.update(patch);
    return test;
  };
  const Case cases[] = {
      {with({{"base", nullptr}}), true, {"\"base\": null: parsed without a base"}, ""},
      {ok, true, {"no \"base\": parsed without a base"}, ""},
      {with({{"base", nullptr}, {"failure", nullptr}}),
       true,
       {"\"base\": null: parsed without a base", "\"failure\": null: taken as false"},
       ""},
      {with({{"base", nullptr}, {"href", nullptr}}),
       false,
       {"\"base\": null: parsed without a base"},
       "href: expected null"},
      {with({{"base", nullptr}, {"origin", nullptr}}),
       false,
       {"\"base\": null: parsed without a base"},
       "origin: expected null"},
      {with({{"base", nullptr}, {"input", nullptr}}),
       false,
       {},
       "malformed case: \"input\" is null"},
      {{{"input", "x"}, {"base", nullptr}, {"relativeTo", "any-base"}, {"failure", true}},
       true,
       {"\"relativeTo\": not checked", "\"base\": null: parsed without a base"},
       ""},
      {{{"input", "a b"}, {"output", nullptr}},
       true,
       {"\"output\": null: domain to ASCII must fail"},
       ""},
      {{{"input", "ab"}, {"output", nullptr}},
       false,
       {"\"output\": null: domain to ASCII must fail"},
       "expected failure"},
      {{{"input", nullptr}, {"output", "x"}}, false, {}, "malformed case"},
  };
  for (const auto& c : cases) {
    const CaseResult r = run_case(c.test);
    EXPECT_EQ(r.passed(), c.passes) << c.test.dump() << ": " << describe(r);
    EXPECT_EQ(r.notes, c.notes) << c.test.dump();
    if (!c.passes && !r.mismatches.empty()) {
      EXPECT_TRUE(r.mismatches[0].starts_with(c.mismatch)) << r.mismatches[0];
    }
  }
  // An entry that is neither a case nor a comment is a failed case.
  const auto results = run_cases(json::array({"a comment", nullptr, 5, ok}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].mismatches,
            std::vector<std::string>{"entry 1 is null, neither a test case nor a comment"});
  EXPECT_FALSE(results[1].passed());
  EXPECT_TRUE(results[2].passed()) << describe(results[2]);
}

TEST(Conformance, EveryIcuGapNamesACaseInTheData) {
  std::set<std::string> inputs;
  for (const char* name : {"urltestdata.json", "toascii.json", "pelko_toascii.json"}) {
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
