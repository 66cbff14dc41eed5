// url-conformance [--allow-icu-gaps] FILE...
//
// Runs every case of each file (urltestdata.json's format; toascii.json's is
// recognised too), prints each failing case, then how it took null fields and
// fields it does not read ("555 cases: \"base\": null: parsed without a base"),
// and ends with the line "N passed, M failed". Exits non-zero when M is not 0
// or a file cannot be read. A case whose input is null, and an entry that is
// neither a case nor a comment, count as failed; an expected component that
// is null matches no value.
//
// By default every case that does not match is a failure. --allow-icu-gaps
// counts the cases listed in conformance/icu_gaps.cpp apart (they need Unicode
// data newer than the ICU in use) as long as that ICU is older than they need.
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "lib/url/conformance/cases.h"
#include "lib/url/conformance/icu_gaps.h"

int main(int argc, char** argv) {
  using namespace url::conformance;
  bool allow_icu_gaps = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--allow-icu-gaps") == 0) {
      allow_icu_gaps = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("usage: url-conformance [--allow-icu-gaps] FILE...\n");
      return 0;
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: url-conformance [--allow-icu-gaps] FILE...\n");
    return 2;
  }

  size_t passed = 0, failed = 0, gaps = 0;
  std::map<std::string, size_t> notes;  // how null and unread fields were taken
  bool unreadable = false;
  for (const auto& file : files) {
    std::vector<CaseResult> results;
    try {
      results = run_file(file);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "url-conformance: %s\n", e.what());
      unreadable = true;
      continue;
    }
    for (const auto& r : results) {
      for (const auto& note : r.notes)
        ++notes[file + ": " + note];
      if (r.passed()) {
        ++passed;
        continue;
      }
      const IcuGap* gap = allow_icu_gaps ? find_icu_gap(r) : nullptr;
      if (gap != nullptr && gap_applies(*gap)) {
        ++gaps;
        std::printf("ICU GAP %s: %s (%.*s)\n", file.c_str(), describe(r).c_str(),
                    static_cast<int>(gap->reason.size()), gap->reason.data());
      } else {
        ++failed;
        std::printf("FAIL %s: %s\n", file.c_str(), describe(r).c_str());
      }
    }
  }
  for (const auto& [note, cases] : notes)
    std::printf("%zu %s %s\n", cases, cases == 1 ? "case" : "cases", note.c_str());
  if (gaps != 0) std::printf("%zu known ICU gaps not counted\n", gaps);
  std::printf("%zu passed, %zu failed\n", passed, failed);
  return failed == 0 && !unreadable ? 0 : 1;
}
