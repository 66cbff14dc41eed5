// Checks the library against the URL Standard's test data: files in the
// format of urltestdata.json (input, base, and the expected components or
// "failure") and of toascii.json (input and the expected ASCII host or null).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace url::conformance {

enum class Kind {
  kUrl,      // a urltestdata.json case
  kToAscii,  // a toascii.json case, checked as the host of "https://" + input + "/x"
};

struct CaseResult {
  Kind kind = Kind::kUrl;
  std::string input;
  std::optional<std::string> base;
  std::vector<std::string> mismatches;  // empty when the case passes
  // How the runner took the case's null fields and the fields it does not
  // read, one note each: "\"base\": null: parsed without a base",
  // "\"output\": null: domain to ASCII must fail", "\"relativeTo\": not checked".
  // An expected component that is null matches no value (a mismatch); a case
  // whose input is null, and an entry of the file that is neither a case nor
  // a comment, fail as malformed.
  std::vector<std::string> notes;

  bool passed() const { return mismatches.empty(); }
};

// Runs one case (an object of either format).
CaseResult run_case(const nlohmann::json& test);

// Runs every case of a parsed file; the strings in the array are comments.
std::vector<CaseResult> run_cases(const nlohmann::json& file);

// Reads and runs a file. Throws std::runtime_error when it cannot be read or
// is not a JSON array.
std::vector<CaseResult> run_file(const std::string& path);

// "input \"...\" base \"...\": pathname: expected \"/a\", got \"/b\"; ..."
std::string describe(const CaseResult& result);

}  // namespace url::conformance
