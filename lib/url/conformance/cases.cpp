/*
 * Runs URL conformance cases, read from a JSON file, against Url::parse and records each case's
 * mismatches and notes in a CaseResult. run_file parses the file, run_cases walks its array and
 * skips strings as comments, and run_case picks the format by whether the case has an "output"
 * key. read_head fills the input and base and notes unknown keys. Then check_url_case compares the
 * URL's components, or check_to_ascii_case checks the host a bare domain turns into. Malformed
 * cases throw json or invalid_argument exceptions, which run_case turns into a "malformed case"
 * mismatch.
 */
#include "lib/url/conformance/cases.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/url/url.h"

namespace url::conformance {
namespace {

using nlohmann::json;

std::string quoted(const std::string& s) {
  // Dumping through nlohmann gives a JSON string literal, so quotes and control characters in
  // inputs stay visible in one-line messages.
  return json(s).dump();
}

// The fields of each format that the runner reads; "comment" is for people.
constexpr std::string_view kUrlFields[] = {
    "input", "base",     "failure", "href",     "origin", "protocol",     "username", "password",
    "host",  "hostname", "port",    "pathname", "search", "searchParams", "hash",     "comment"};
constexpr std::string_view kToAsciiFields[] = {"input", "output", "comment", "urlStandardOnly"};

template <size_t N>
bool known(const std::string_view (&fields)[N], const std::string& key) {
  return std::find(std::begin(fields), std::end(fields), key) != std::end(fields);
}

// An expected component: a string, or null, which matches no value (as in the
// standard's own harness, where null equals no string).
void expect_equal(CaseResult& r, const json& test, const char* field, const std::string& actual) {
  const json& expected = test.at(field);
  // The actual value is always a string, so an expected null is reported as a mismatch every time.
  if (expected.is_null()) {
    r.mismatches.push_back(std::string(field) + ": expected null, got " + quoted(actual));
    return;
  }
  const std::string& text = expected.get_ref<const std::string&>();  // throws unless a string
  if (text != actual) {
    r.mismatches.push_back(std::string(field) + ": expected " + quoted(text) + ", got " +
                           quoted(actual));
  }
}

void check_url_case(const json& test, CaseResult& r) {
  bool expect_failure = false;
  if (test.contains("failure")) {
    // Null, as any value but true, leaves the case one of success.
    const json& failure = test.at("failure");
    if (failure.is_null()) {
      r.notes.push_back("\"failure\": null: taken as false");
    } else {
      // get<bool> throws for any value that is neither null nor a boolean, and run_case reports
      // that as a malformed case.
      expect_failure = failure.get<bool>();
    }
  }
  std::optional<Url> base;
  if (r.base) {
    base = Url::parse(*r.base);
    if (!base) {
      // The URL constructor fails as a whole when its base does.
      if (!expect_failure) r.mismatches.push_back("base failed to parse");
      return;
    }
  }
  // The base is passed only when one was given and it parsed; otherwise the input is parsed on its
  // own.
  const auto parsed = Url::parse(r.input, base ? &*base : nullptr);
  if (expect_failure) {
    if (parsed) r.mismatches.push_back("expected failure, got " + quoted(parsed->href()));
    return;
  }
  if (!parsed) {
    // at() throws if the case has no "href", which turns this report into a malformed-case
    // mismatch instead.
    const json& href = test.at("href");
    r.mismatches.push_back("failed to parse, expected " + (href.is_null() ? "null" : quoted(href)));
    return;
  }
  const Url& u = *parsed;
  // For any component other than origin and searchParams, a missing key makes at() throw. The
  // throw skips the components after it, while mismatches already pushed stay in r.
  expect_equal(r, test, "href", u.href());
  if (test.contains("origin")) expect_equal(r, test, "origin", u.origin().serialize());
  expect_equal(r, test, "protocol", u.protocol());
  expect_equal(r, test, "username", u.username());
  expect_equal(r, test, "password", u.password());
  expect_equal(r, test, "host", u.host());
  expect_equal(r, test, "hostname", u.hostname());
  expect_equal(r, test, "port", u.port());
  expect_equal(r, test, "pathname", u.pathname());
  expect_equal(r, test, "search", u.search());
  if (test.contains("searchParams")) {
    // URLSearchParams of the URL, serialised again.
    const std::string params =
        form_urlencoded_serialize(form_urlencoded_parse(u.query().value_or("")));
    expect_equal(r, test, "searchParams", params);
  }
  expect_equal(r, test, "hash", u.hash());
}

void check_to_ascii_case(const json& test, CaseResult& r) {
  const auto parsed = Url::parse("https://" + r.input + "/x");
  const json& output = test.at("output");
  if (output.is_null()) {
    r.notes.push_back("\"output\": null: domain to ASCII must fail");
    if (parsed) r.mismatches.push_back("expected failure, got host " + quoted(parsed->host()));
    return;
  }
  const std::string expected = output.get<std::string>();
  if (!parsed) {
    r.mismatches.push_back("failed to parse, expected host " + quoted(expected));
    return;
  }
  auto expect = [&](const char* field, const std::string& wanted, const std::string& actual) {
    if (wanted != actual) {
      r.mismatches.push_back(std::string(field) + ": expected " + quoted(wanted) + ", got " +
                             quoted(actual));
    }
  };
  expect("host", expected, parsed->host());
  expect("hostname", expected, parsed->hostname());
  expect("pathname", "/x", parsed->pathname());
  expect("href", "https://" + expected + "/x", parsed->href());
}

// The case's input and base, and notes on its null and unread fields.
void read_head(const json& test, CaseResult& r) {
  // Each key outside its format's list gets a note; a key in the list is never noted, even if no
  // check reads it.
  for (const auto& [key, value] : test.items()) {
    const bool is_known =
        r.kind == Kind::kToAscii ? known(kToAsciiFields, key) : known(kUrlFields, key);
    if (!is_known) r.notes.push_back(quoted(key) + ": not checked");
  }
  const json& input = test.at("input");
  if (input.is_null()) throw std::invalid_argument("\"input\" is null: nothing to parse");
  r.input = input.get<std::string>();
  // Only URL cases take a base; in a ToAscii case, a "base" key has already been noted above as
  // not checked.
  if (r.kind != Kind::kUrl) return;
  if (!test.contains("base")) {
    r.notes.push_back("no \"base\": parsed without a base");
  } else if (test.at("base").is_null()) {
    r.notes.push_back("\"base\": null: parsed without a base");
  } else {
    r.base = test.at("base").get<std::string>();
  }
}

}  // namespace

CaseResult run_case(const json& test) {
  CaseResult r;
  // A case is a domain-to-ASCII case exactly when it has an "output" key; every other object is a
  // URL case.
  r.kind = test.contains("output") ? Kind::kToAscii : Kind::kUrl;
  // Only json and invalid_argument exceptions are caught; any other one leaves run_case.
  try {
    read_head(test, r);
    if (r.kind == Kind::kToAscii) {
      check_to_ascii_case(test, r);
    } else {
      check_url_case(test, r);
    }
  } catch (const json::exception& e) {
    r.mismatches.push_back(std::string("malformed case: ") + e.what());
  } catch (const std::invalid_argument& e) {
    r.mismatches.push_back(std::string("malformed case: ") + e.what());
  }
  return r;
}

std::vector<CaseResult> run_cases(const json& file) {
  std::vector<CaseResult> results;
  if (!file.is_array()) throw std::runtime_error("not a JSON array of test cases");
  size_t index = 0;
  // index counts every entry, comments included, so the reported number is the entry's position in
  // the file's array.
  for (const auto& entry : file) {
    if (entry.is_object()) {
      results.push_back(run_case(entry));
    } else if (!entry.is_string()) {
      // Neither a case nor a comment: a fault of the file, reported as a failed case.
      CaseResult r;
      r.mismatches.push_back("entry " + std::to_string(index) + " is " + entry.dump() +
                             ", neither a test case nor a comment");
      results.push_back(std::move(r));
    }
    ++index;
  }
  return results;
}

std::vector<CaseResult> run_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  json file;
  try {
    // Parse errors are rethrown with the path in front, so the caller can see which file was bad.
    file = json::parse(in);
  } catch (const json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  return run_cases(file);
}

std::string describe(const CaseResult& r) {
  std::ostringstream out;
  // Produces one line per case, like: input "a" base "b": first mismatch; second mismatch.
  out << (r.kind == Kind::kToAscii ? "host " : "input ") << quoted(r.input);
  if (r.base) out << " base " << quoted(*r.base);
  out << ':';
  for (size_t i = 0; i < r.mismatches.size(); ++i) {
    out << (i == 0 ? " " : "; ") << r.mismatches[i];
  }
  return out.str();
}

}  // namespace url::conformance
