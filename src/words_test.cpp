/*
 * Tests the words catalogue against a table of the Japanese key and word pairs, and reads
 * catalogues built from JSON text that the helpers below assemble. The helpers walk kWordsKeys, so
 * each generated catalogue follows catalogue order and gives every key the word "w:" plus its key,
 * which lets a test check each field against its own key. Accepted and rejected inputs are listed
 * as cases, and each rejected one is paired with the exact first error. Death tests cover the
 * built-in reader, which ends the process instead of returning a failure.
 */
#include "src/words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace pelko {
namespace {

// The Japanese catalogue, key and word, in catalogue order.
const std::pair<const char*, const char*> kJapanese[] = {
    {"in", "{minutes} 分後"},
    {"ongoing", "進行中"},
    {"nextHeading", "次の予定"},
    {"joinMissing", "参加（会議の URL がありません）"},
    {"openEvent", "予定を開く"},
    {"openApp", "pelko を開く"},
    {"settings", "設定…"},
    {"quit", "pelko を終了"},
    {"none", "これから 2 週間、予定はありません。"},
    {"signedOutTitle", "サインインが必要"},
    {"signedOutHeading", "サインインしていません"},
    {"signedOutBody", "次の予定を出すには、もう一度サインインしてください。"},
    {"signIn", "pelko を開いてサインイン"},
    {"readFailed", "予定を読めません · 最終同期 {time}"},
    {"readFailedBody", "つながると予定を読み直します。"},
    {"voiceOverLabel", "pelko: {label}"},
    {"voiceOverLabelNone", "pelko: 次の予定はありません"},
    {"about", "pelko について"},
    {"hide", "pelko を隠す"},
    {"hideOthers", "ほかを隠す"},
    {"showAll", "すべてを表示"},
    {"file", "ファイル"},
    {"closeWindow", "ウインドウを閉じる"},
    {"edit", "編集"},
    {"undo", "取り消す"},
    {"redo", "やり直す"},
    {"cut", "カット"},
    {"copy", "コピー"},
    {"paste", "ペースト"},
    {"selectAll", "すべてを選択"},
    {"window", "ウインドウ"},
    {"minimize", "しまう"},
    {"fullscreen", "フルスクリーンにする"},
    {"downloadFailed", "ファイルを保存できませんでした。もう一度開いてください。"},
};

// A JSON string literal for `s` (test words hold no characters that need escaping
// other than the quote and the backslash).
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Escaping only these two characters keeps keys and "w:" words exact; a control character
    // would pass through unescaped and give invalid JSON.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// An English-like catalogue as a JSON object: every key with the word "w:<key>",
// except the keys in `skip`; `extra` is appended inside the object.
std::string words_json(std::vector<std::string> skip = {}, std::string extra = "") {
  std::string out = "{";
  for (const WordsKey& k : kWordsKeys) {
    // A skipped key is left out entirely, which both provokes "missing field" errors and makes
    // room for a replacement in `extra` that would otherwise be a duplicate.
    if (std::find(skip.begin(), skip.end(), k.key) != skip.end()) continue;
    // A comma goes before every member but the first; `out` holding only "{" (size 1) means
    // nothing has been written yet.
    if (out.size() > 1) out += ",";
    out += quote(k.key) + ":" + quote("w:" + std::string(k.key));
  }
  // `extra` is raw JSON members, appended unquoted; the size test covers every key being skipped,
  // so skipping all 34 with extra "\"in\":\"\"" gives {"in":""} with no leading comma.
  if (!extra.empty()) out += (out.size() > 1 ? "," : "") + extra;
  return out + "}";
}

// The same as an array of `n` words in catalogue order.
std::string words_array(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    // The modulo lets n exceed 34: words_array(35) repeats "w:in" as its 35th element, so the
    // reader has to refuse it for its length.
    out += quote("w:" + std::string(kWordsKeys[i % kWordsKeys.size()].key));
  }
  return out + "]";
}

// Builds inputs that sit exactly on or one past the 500-character bound, with units of different
// byte lengths.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

TEST(WordsTest, EmbeddedDocumentHoldsExactlyTheJapaneseCatalogueInOrder) {
  json::Result<json::Document> doc = json::Document::parse(japanese_words_document());
  ASSERT_TRUE(doc.ok()) << doc.error();
  std::vector<std::pair<std::string, std::string>> pairs;
  // Comparing by index below relies on members() yielding the document's order, so order is
  // checked as well as content.
  for (json::Member m : doc->root().members()) {
    pairs.emplace_back(std::string(m.key), m.value.text());
  }
  ASSERT_EQ(pairs.size(), 34u);
  for (size_t i = 0; i < 34; ++i) {
    EXPECT_EQ(pairs[i].first, kJapanese[i].first);
    // kWordsKeys, the embedded document and kJapanese must all change together, or this comparison
    // fails.
    EXPECT_EQ(pairs[i].first, kWordsKeys[i].key);
    EXPECT_EQ(pairs[i].second, kJapanese[i].second) << pairs[i].first;
  }
  Words ja = japanese_words();
  for (size_t i = 0; i < 34; ++i) {
    // The member pointer from kWordsKeys picks the field that the key names, so a key mapped to
    // the wrong field fails here.
    EXPECT_EQ((ja.*kWordsKeys[i].field).str(), kJapanese[i].second) << kJapanese[i].first;
  }
}

TEST(WordsTest, TheLookAlikeCharactersAreTheRightOnes) {
  Words ja = japanese_words();
  // " · " is space, U+00B7 MIDDLE DOT, space; "…" is U+2026; the brackets are
  // the full-width U+FF08 and U+FF09.
  EXPECT_NE(ja.read_failed.str().find(" \xC2\xB7 "), std::string::npos);
  // Byte escapes pin exact code points, so a look-alike character that renders the same still
  // fails.
  EXPECT_EQ(ja.settings.str(), "\xE8\xA8\xAD\xE5\xAE\x9A\xE2\x80\xA6");
  EXPECT_EQ(ja.join_missing.str(),
            "\xE5\x8F\x82\xE5\x8A\xA0\xEF\xBC\x88\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE URL "
            "\xE3\x81\x8C\xE3\x81\x82\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xEF\xBC\x89");
  EXPECT_EQ(ja.voice_over_label.str(), "pelko: {label}");
  EXPECT_EQ(ja.in.str(), "{minutes} \xE5\x88\x86\xE5\xBE\x8C");
}

TEST(WordsTest, ReadsACompleteCatalogue) {
  json::Result<Words> w = read_words(words_json());
  ASSERT_TRUE(w.ok()) << w.error();
  for (const WordsKey& k : kWordsKeys)
    EXPECT_EQ((*w.*k.field).str(), "w:" + std::string(k.key));
}

TEST(WordsTest, AcceptsTheseCatalogues) {
  struct Case {
    const char* name;
    std::string json;
  };
  const Case cases[] = {
      {"unknown keys of every type, repeated", words_json({}, R"("x":1,"x":[{"in":5}],"y":null)")},
      {"a look-alike of a key next to the key", words_json({}, R"("IN":5,"in ":"x")")},
      {"an empty word", words_json({"in"}, R"("in":"")")},
      {"500 ASCII characters", words_json({"in"}, R"("in":")" + repeat("a", 500) + "\"")},
      {"500 Japanese characters", words_json({"in"}, R"("in":")" + repeat("分", 500) + "\"")},
      {"500 astral characters", words_json({"in"}, R"("in":")" + repeat("😀", 500) + "\"")},
      {"500 escaped astral characters",
       words_json({"in"}, R"("in":")" + repeat("\\ud83d\\ude00", 500) + "\"")},
      {"34 words in an array", words_array(34)},
      {"33 words in an array", words_array(33)},
  };
  // Every case runs even after one fails, and the case name says which input was refused.
  for (const Case& c : cases) {
    json::Result<Words> w = read_words(c.json);
    EXPECT_TRUE(w.ok()) << c.name << ": " << (w.ok() ? "" : w.error());
  }
}

TEST(WordsTest, RejectsTheseCataloguesWithTheFirstFailure) {
  struct Case {
    std::string json;
    const char* error;
  };
  // Each case pins the first failure: words_json({"quit", "ongoing"}) lacks both keys but names
  // ongoing, which comes first in catalogue order, and {"in":"x","in":5} fails as a duplicate
  // before the 5 is type-checked.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct Words"},
      {"null", "invalid type: null, expected struct Words"},
      {"\"words\"", "invalid type: string \"words\", expected struct Words"},
      {"true", "invalid type: boolean `true`, expected struct Words"},
      {"{}", "missing field `in`"},
      {words_json({"quit", "ongoing"}), "missing field `ongoing`"},
      {words_json({"fullscreen"}), "missing field `fullscreen`"},
      {words_json({"in"}, R"("In":"x")"), "missing field `in`"},
      {words_json({}, R"("settings":"again")"), "duplicate field `settings`"},
      {words_json({}, R"("downloadFailed":"again")"), "duplicate field `downloadFailed`"},
      {words_json({"in"}, R"("in":5)"), "invalid type: integer `5`, expected a string"},
      {words_json({"downloadFailed"}, R"("downloadFailed":null)"),
       "invalid type: null, expected a string"},
      {words_json({"in"}, R"("in":["x"])"), "invalid type: sequence, expected a string"},
      {words_json({"in"}, R"("in":")" + repeat("a", 501) + "\""), "text too long"},
      {words_json({"in"}, R"("in":")" + repeat("分", 501) + "\""), "text too long"},
      // The first failure in document order ends the reading.
      {R"({"in":5,"in":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"in":"x","in":5})", "duplicate field `in`"},
      {R"({"quit":")" + repeat("a", 501) + R"(","in":7})", "text too long"},
      {"[]", "invalid length 0, expected struct Words with 34 elements"},
      {"[\"a\",\"b\",\"c\"]", "invalid length 3, expected struct Words with 34 elements"},
      {words_array(32), "invalid length 32, expected struct Words with 34 elements"},
      {words_array(35), "invalid length 35, expected struct Words with 34 elements"},
      {"[\"a\",5,\"c\"]", "invalid type: integer `5`, expected a string"},
      {"{\"in\":",
       "invalid JSON: parse error at line 1, column 7: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    json::Result<Words> w = read_words(c.json);
    // ASSERT_FALSE returns from the test at the first unexpected success, so error() is read only
    // on failures; messages show at most 200 bytes because several inputs run past 500 characters.
    ASSERT_FALSE(w.ok()) << c.json.substr(0, 200);
    EXPECT_EQ(w.error(), c.error) << c.json.substr(0, 200);
  }
}

TEST(WordsTest, AMissingDownloadFailedIsTheJapaneseDefault) {
  const char* japanese = "ファイルを保存できませんでした。もう一度開いてください。";
  EXPECT_EQ(download_failed_default().str(), japanese);
  // The object without downloadFailed and the 33-element array both take the Japanese default,
  // while the `in` check shows the other words still came from the input.
  for (const std::string& json : {words_json({"downloadFailed"}), words_array(33)}) {
    json::Result<Words> w = read_words(json);
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(w->download_failed.str(), japanese);
    EXPECT_EQ(w->in.str(), "w:in");
  }
  // With 34 elements the last one is downloadFailed, so the array's own word replaces the default.
  EXPECT_EQ(read_words(words_array(34))->download_failed.str(), "w:downloadFailed");
}

TEST(WordsTest, CataloguesAreEqualOnlyWhenAll34WordsAre) {
  Words base = *read_words(words_json());
  EXPECT_EQ(base, *read_words(words_json()));
  EXPECT_EQ(japanese_words(), japanese_words());
  for (const WordsKey& k : kWordsKeys) {
    Words changed = base;
    // Appending one space changes just this field; the base words are far below 500 characters, so
    // from returns a value here.
    changed.*k.field = *Text::from((base.*k.field).str() + " ");
    EXPECT_NE(changed, base) << k.key;
  }
}

TEST(WordsTest, TextCountsUnicodeScalarValuesAndWantsUtf8) {
  struct Case {
    std::string s;
    bool ok;
  };
  // The bound counts scalar values, not bytes or UTF-16 units: 500 four-byte characters (2000
  // bytes) pass, while 501 ASCII characters fail.
  const Case cases[] = {
      {"", true},
      {repeat("a", 500), true},
      {repeat("a", 501), false},
      {repeat("\xE5\x88\x86", 500), true},      // 1500 bytes
      {repeat("\xF0\x9F\x98\x80", 500), true},  // 2000 bytes, 1000 UTF-16 units
      {repeat("\xF0\x9F\x98\x80", 501), false},
      {"\xFF", false},              // not UTF-8
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE5\x88", false},          // cut short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text::from(c.s).has_value(), c.ok) << c.s.size() << " bytes";
  }
}

TEST(WordsDeathTest, ABuiltInCatalogueThatDoesNotReadIsFatal) {
  // A syntax failure and a missing field end the process with the same prefix; the second check
  // also pins the reason after the colon.
  EXPECT_DEATH(read_builtin_words("{"), "the Japanese defaults parse");
  EXPECT_DEATH(read_builtin_words("{}"), "the Japanese defaults parse: missing field `in`");
  // The built-in catalogue has nothing to fall back on: all 34 must be there.
  EXPECT_DEATH(read_builtin_words(words_json({"downloadFailed"})),
               "the Japanese defaults parse: missing field `downloadFailed`");
  // A complete catalogue returns normally, with each word taken from the document.
  EXPECT_EQ(read_builtin_words(words_json()).quit.str(), "w:quit");
}

}  // namespace
}  // namespace pelko
