/*
 * Reads the catalogue of interface words from JSON, either as an object keyed by kWordsKeys' names
 * or as an array in that same order, storing each value into its Words member through a member
 * pointer. Each value must be a string of at most Text::kMaxChars scalar values. read_words lets
 * downloadFailed be absent and fills it from the built-in Japanese catalogue. That catalogue is
 * embedded in the program and read with no fallback, and the program aborts if it does not read.
 */
#include "src/words.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "lib/json/reader.h"
#include "lib/utf8/utf8.h"

namespace pelko {

// The bytes of words_ja.json, generated into the build by words.cmake.
namespace embedded {
extern const char kWordsJa[];
extern const size_t kWordsJaSize;
}  // namespace embedded

namespace {

// Must stay the position of downloadFailed in kWordsKeys; the array form's optional last element
// and the object form's optional key both rely on it.
constexpr size_t kDownloadFailed = 33;  // index of downloadFailed in kWordsKeys

// Names in kWordsKeys' order, so the array form's element i fills kWordsKeys[i].
std::array<std::string_view, 34> key_names() {
  std::array<std::string_view, 34> names;
  for (size_t i = 0; i < names.size(); ++i)
    names[i] = kWordsKeys[i].key;
  return names;
}

// Reads a catalogue; a missing downloadFailed takes `fallback` when there is
// one and is reported missing otherwise.
json::Result<Words> read_words_with(json::Value value, const Text* fallback) {
  static const std::array<std::string_view, 34> names = key_names();
  constexpr std::string_view kExpected = "struct Words";
  Words words;
  // Shared by both forms: reads a Text, stores it through the field's member pointer and returns
  // the read failure, if any.
  auto read_into = [&](size_t field, json::Value v) -> json::Status {
    json::Result<Text> text = read_text(v);
    if (!text) return text.failure();
    words.*kWordsKeys[field].field = std::move(*text);
    return std::nullopt;
  };

  if (value.kind() == json::Kind::Sequence) {
    size_t length = value.size();
    size_t field = 0;
    for (json::Value element : value.elements()) {
      // Elements past the 34th are not read; the length check below still rejects them.
      if (field == names.size()) break;
      if (json::Status failed = read_into(field++, element)) return *failed;
    }
    // A bad element has already been reported before this check. Accepted lengths are 34, or 33
    // when there is a fallback: 33 elements through read_words take downloadFailed from the
    // defaults, while 33 in the built-in catalogue, or 35 anywhere, are an invalid-length error.
    bool complete = length == names.size() || (length == names.size() - 1 && fallback);
    if (!complete) return json::invalid_length(length, "struct Words with 34 elements");
    if (length < names.size()) words.download_failed = *fallback;
    return words;
  }

  std::vector<bool> seen;
  if (json::Status failed = json::read_fields(value, kExpected, names, read_into, &seen)) {
    return *failed;
  }
  // With a fallback only downloadFailed may be missing; without one, every key is required.
  const size_t optional[] = {kDownloadFailed};
  std::span<const size_t> may_be_absent =
      fallback ? std::span<const size_t>(optional) : std::span<const size_t>();
  if (json::Status missing = json::first_missing(names, seen, may_be_absent)) return *missing;
  if (!seen[kDownloadFailed]) words.download_failed = *fallback;
  return words;
}

[[noreturn]] void defaults_do_not_parse(const std::string& reason) {
  std::fprintf(stderr, "the Japanese defaults parse: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

std::optional<Text> Text::from(std::string s) {
  // Counting fails on malformed UTF-8, which also gives nothing; exactly kMaxChars scalar values
  // is still accepted.
  std::optional<size_t> chars = utf8::count_scalar_values(s);
  if (!chars || *chars > kMaxChars) return std::nullopt;
  return Text(std::move(s));
}

json::Result<Text> read_text(json::Value value) {
  json::Result<std::string> s = json::read_string(value);
  if (!s) return s.failure();
  // Strings from a parsed document are well-formed UTF-8, so only the length
  // can be wrong.
  std::optional<Text> text = Text::from(std::move(*s));
  if (!text) return json::Error{"text too long"};
  return std::move(*text);
}

const std::array<WordsKey, 34> kWordsKeys = {{
    {"in", &Words::in},
    {"ongoing", &Words::ongoing},
    {"nextHeading", &Words::next_heading},
    {"joinMissing", &Words::join_missing},
    {"openEvent", &Words::open_event},
    {"openApp", &Words::open_app},
    {"settings", &Words::settings},
    {"quit", &Words::quit},
    {"none", &Words::none},
    {"signedOutTitle", &Words::signed_out_title},
    {"signedOutHeading", &Words::signed_out_heading},
    {"signedOutBody", &Words::signed_out_body},
    {"signIn", &Words::sign_in},
    {"readFailed", &Words::read_failed},
    {"readFailedBody", &Words::read_failed_body},
    {"voiceOverLabel", &Words::voice_over_label},
    {"voiceOverLabelNone", &Words::voice_over_label_none},
    {"about", &Words::about},
    {"hide", &Words::hide},
    {"hideOthers", &Words::hide_others},
    {"showAll", &Words::show_all},
    {"file", &Words::file},
    {"closeWindow", &Words::close_window},
    {"edit", &Words::edit},
    {"undo", &Words::undo},
    {"redo", &Words::redo},
    {"cut", &Words::cut},
    {"copy", &Words::copy},
    {"paste", &Words::paste},
    {"selectAll", &Words::select_all},
    {"window", &Words::window},
    {"minimize", &Words::minimize},
    {"fullscreen", &Words::fullscreen},
    {"downloadFailed", &Words::download_failed},
}};

json::Result<Words> read_words(json::Value value) {
  // Each call asks for the default, but only the first call parses the embedded document.
  Text fallback = download_failed_default();
  return read_words_with(value, &fallback);
}

json::Result<Words> read_words(std::string_view json_text) {
  json::Result<json::Document> doc = json::Document::parse(json_text);
  if (!doc) return doc.failure();
  return read_words(doc->root());
}

std::string_view japanese_words_document() {
  return std::string_view(embedded::kWordsJa, embedded::kWordsJaSize);
}

Words read_builtin_words(std::string_view document) {
  json::Result<json::Document> doc = json::Document::parse(document);
  // A malformed built-in document ends the program through defaults_do_not_parse, which never
  // returns.
  if (!doc) defaults_do_not_parse(doc.error());
  // The built-in catalogue is complete: nothing to fall back on.
  json::Result<Words> words = read_words_with(doc->root(), nullptr);
  if (!words) defaults_do_not_parse(words.error());
  return std::move(*words);
}

Words japanese_words() {
  return read_builtin_words(japanese_words_document());
}

Text download_failed_default() {
  // Read once; the embedded document never changes while the program runs.
  static const Text word = japanese_words().download_failed;
  return word;
}

}  // namespace pelko
