#include "lib/url/conformance/cases.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/url/url.h"

namespace url::conformance {
namespace {

using nlohmann::json;

std::string quoted(const std::string& s) {
  return json(s).dump();
}

void expect_equal(std::vector<std::string>& mismatches, const char* field,
                  const std::string& expected, const std::string& actual) {
  if (expected != actual) {
    mismatches.push_back(std::string(field) + ": expected " + quoted(expected) + ", got " +
                         quoted(actual));
  }
}

void check_url_case(const json& test, CaseResult& r) {
  const bool expect_failure = test.value("failure", false);
  std::optional<Url> base;
  if (r.base) {
    base = Url::parse(*r.base);
    if (!base) {
      // The URL constructor fails as a whole when its base does.
      if (!expect_failure) r.mismatches.push_back("base failed to parse");
      return;
    }
  }
  const auto parsed = Url::parse(r.input, base ? &*base : nullptr);
  if (expect_failure) {
    if (parsed) r.mismatches.push_back("expected failure, got " + quoted(parsed->href()));
    return;
  }
  if (!parsed) {
    r.mismatches.push_back("failed to parse, expected " + quoted(test.value("href", "")));
    return;
  }
  const Url& u = *parsed;
  auto& m = r.mismatches;
  expect_equal(m, "href", test.at("href"), u.href());
  if (test.contains("origin")) expect_equal(m, "origin", test.at("origin"), u.origin().serialize());
  expect_equal(m, "protocol", test.at("protocol"), u.protocol());
  expect_equal(m, "username", test.at("username"), u.username());
  expect_equal(m, "password", test.at("password"), u.password());
  expect_equal(m, "host", test.at("host"), u.host());
  expect_equal(m, "hostname", test.at("hostname"), u.hostname());
  expect_equal(m, "port", test.at("port"), u.port());
  expect_equal(m, "pathname", test.at("pathname"), u.pathname());
  expect_equal(m, "search", test.at("search"), u.search());
  if (test.contains("searchParams")) {
    // URLSearchParams of the URL, serialised again.
    const std::string params =
        form_urlencoded_serialize(form_urlencoded_parse(u.query().value_or("")));
    expect_equal(m, "searchParams", test.at("searchParams"), params);
  }
  expect_equal(m, "hash", test.at("hash"), u.hash());
}

void check_to_ascii_case(const json& test, CaseResult& r) {
  const auto parsed = Url::parse("https://" + r.input + "/x");
  const json& output = test.at("output");
  if (output.is_null()) {
    if (parsed) r.mismatches.push_back("expected failure, got host " + quoted(parsed->host()));
    return;
  }
  const std::string expected = output.get<std::string>();
  if (!parsed) {
    r.mismatches.push_back("failed to parse, expected host " + quoted(expected));
    return;
  }
  expect_equal(r.mismatches, "host", expected, parsed->host());
  expect_equal(r.mismatches, "hostname", expected, parsed->hostname());
  expect_equal(r.mismatches, "pathname", "/x", parsed->pathname());
  expect_equal(r.mismatches, "href", "https://" + expected + "/x", parsed->href());
}

}  // namespace

CaseResult run_case(const json& test) {
  CaseResult r;
  r.kind = test.contains("output") ? Kind::kToAscii : Kind::kUrl;
  r.input = test.at("input").get<std::string>();
  if (r.kind == Kind::kUrl && test.contains("base") && test.at("base").is_string()) {
    r.base = test.at("base").get<std::string>();
  }
  try {
    if (r.kind == Kind::kToAscii) {
      check_to_ascii_case(test, r);
    } else {
      check_url_case(test, r);
    }
  } catch (const json::exception& e) {
    r.mismatches.push_back(std::string("malformed case: ") + e.what());
  }
  return r;
}

std::vector<CaseResult> run_cases(const json& file) {
  std::vector<CaseResult> results;
  if (!file.is_array()) throw std::runtime_error("not a JSON array of test cases");
  for (const auto& entry : file) {
    if (entry.is_object()) results.push_back(run_case(entry));
  }
  return results;
}

std::vector<CaseResult> run_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  json file;
  try {
    file = json::parse(in);
  } catch (const json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  return run_cases(file);
}

std::string describe(const CaseResult& r) {
  std::ostringstream out;
  out << (r.kind == Kind::kToAscii ? "host " : "input ") << quoted(r.input);
  if (r.base) out << " base " << quoted(*r.base);
  out << ':';
  for (size_t i = 0; i < r.mismatches.size(); ++i) {
    out << (i == 0 ? " " : "; ") << r.mismatches[i];
  }
  return out.str();
}

}  // namespace url::conformance
