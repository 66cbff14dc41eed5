/*
 * Tests the menu-bar model: reading the set_menu_bar_state payload from JSON, applying messages to
 * MenuBar, the title, tooltip and rows it derives at a given time, the conversion of rows into
 * menu entries, the clock helpers and TrayState's starting fields. Payload JSON is built with Obj,
 * which keeps members as raw JSON texts in order so a case can move, repeat or break one;
 * event_obj and next_obj give a valid "next" message for each case to change. The state tests
 * build events with event() and put them on the initial state with with(), so expected texts come
 * from the Japanese catalogue.
 */
#include "src/menu_bar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace pelko {
namespace {

// Makes a Text from a literal, recording a test failure when Text::from refuses it and returning a
// default Text so the test carries on.
Text T(std::string s) {
  std::optional<Text> t = Text::from(std::move(s));
  EXPECT_TRUE(t.has_value());
  return t.value_or(Text());
}

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

// A JSON object built member by member, as raw JSON texts, so that a test can
// drop, replace or repeat members.
struct Obj {
  std::vector<std::pair<std::string, std::string>> members;

  // Replaces the first member with that key where it stands, so its place in the object is kept;
  // appends only when no member has the key.
  Obj& set(const std::string& key, std::string raw) {
    for (auto& m : members) {
      if (m.first == key) {
        m.second = std::move(raw);
        return *this;
      }
    }
    return add(key, std::move(raw));
  }
  // Appends even when the key is already there, which is how cases produce duplicate members.
  Obj& add(const std::string& key, std::string raw) {
    members.emplace_back(key, std::move(raw));
    return *this;
  }
  // Removes every member with that key.
  Obj& drop(const std::string& key) {
    std::erase_if(members, [&](auto& m) { return m.first == key; });
    return *this;
  }
  // Pastes each value as given and does not escape keys, so a value may be any JSON text, even a
  // broken one.
  std::string json() const {
    std::string out = "{";
    for (const auto& [k, v] : members) {
      if (out.size() > 1) out += ", ";
      out += "\"" + k + "\": " + v;
    }
    return out + "}";
  }
};

// The words member is the embedded Japanese catalogue itself, which is why read Words equal
// japanese_words().
std::string ja_words_json() {
  return std::string(japanese_words_document());
}

// A valid event lasting 1,800,000 ms (30 minutes), whose day ends 20,000,000 ms after its start.
Obj event_obj() {
  return Obj{{
      {"title", "\"Standup\""},
      {"startsAt", "1700000000000"},
      {"endsAt", "1700001800000"},
      {"todayEndsAt", "1700020000000"},
      {"joinUrl", "\"https://meet.example.com/abc\""},
      {"joinLabel", "\"Join\""},
      {"whenLabel", "\"Today 10:00\""},
      {"timeLabel", "\"10:00\""},
      {"dateTimeLabel", "\"Mon 10:00\""},
      {"eventPath", "\"/app/events/1\""},
  }};
}

// Wraps the given event, or a fresh event_obj(), in a valid "next" message with kind first.
Obj next_obj(const Obj& event = event_obj()) {
  return Obj{{
      {"kind", "\"next\""},
      {"event", event.json()},
      {"syncedLabel", "\"9:58\""},
      {"words", ja_words_json()},
  }};
}

// ---------------------------------------------------------------------------
// Reading messages

TEST(ReadPayloadTest, ReadsEachKind) {
  json::Result<Payload> next = read_payload(next_obj().json());
  ASSERT_TRUE(next.ok()) << next.error();
  const payload::Next& n = std::get<payload::Next>(*next);
  EXPECT_EQ(n.event.title.str(), "Standup");
  EXPECT_EQ(n.event.starts_at, 1700000000000);
  EXPECT_EQ(n.event.ends_at, 1700001800000);
  EXPECT_EQ(n.event.today_ends_at, 1700020000000);
  EXPECT_EQ(n.event.join_url, T("https://meet.example.com/abc"));
  EXPECT_EQ(n.event.join_label.str(), "Join");
  EXPECT_EQ(n.event.when_label.str(), "Today 10:00");
  EXPECT_EQ(n.event.time_label.str(), "10:00");
  EXPECT_EQ(n.event.date_time_label.str(), "Mon 10:00");
  EXPECT_EQ(n.event.event_path.str(), "/app/events/1");
  EXPECT_EQ(n.synced_label.str(), "9:58");
  EXPECT_EQ(n.words, japanese_words());

  // Members in another order than the struct's fields, with kind last, still read.
  json::Result<Payload> none = read_payload(
      Obj{{{"words", ja_words_json()}, {"syncedLabel", "\"x\""}, {"kind", "\"none\""}}}.json());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(std::get<payload::Nothing>(*none).synced_label.str(), "x");

  json::Result<Payload> out =
      read_payload(R"({"kind": "signedOut", "words": )" + ja_words_json() + "}");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(std::holds_alternative<payload::SignedOut>(*out));

  json::Result<Payload> offline =
      read_payload(R"({"words": )" + ja_words_json() + R"(, "kind": "offline"})");
  ASSERT_TRUE(offline.ok()) << offline.error();
  EXPECT_TRUE(std::holds_alternative<payload::Offline>(*offline));
}

// Each case must read to a message equal to the plain one, so neither the place of kind nor any
// unknown member may change the result. Unknown members may repeat, hold a nested member named
// kind, nest 10,000 arrays deep or differ from kind only in case (Kind) without being taken for
// the tag.
TEST(ReadPayloadTest, AcceptsTheseMessagesAsTheSameNextMessage) {
  const payload::Next plain = std::get<payload::Next>(*read_payload(next_obj().json()));
  struct Case {
    const char* name;
    std::string json;
  };
  Obj kind_last = next_obj();
  kind_last.drop("kind").add("kind", "\"next\"");
  Obj kind_middle = next_obj();
  kind_middle.drop("kind");
  // Puts kind third, after event and syncedLabel, so those are met before the tag.
  kind_middle.members.insert(kind_middle.members.begin() + 2, {"kind", "\"next\""});
  const Case cases[] = {
      {"kind last", kind_last.json()},
      {"kind in the middle", kind_middle.json()},
      {"unknown members, repeated, of every type",
       next_obj()
           .add("extra", "1")
           .add("extra", "{\"kind\": 5}")
           .add("Kind", "\"nope\"")
           .add("deep", repeat("[", 10000) + repeat("]", 10000))
           .json()},
      {"unknown event members",
       next_obj(event_obj().add("location", "null").add("x", "-1.5e300")).json()},
  };
  for (const Case& c : cases) {
    json::Result<Payload> p = read_payload(c.json);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.error();
    EXPECT_EQ(std::get<payload::Next>(*p), plain) << c.name;
  }
}

// A missing joinUrl and a null one both mean no link, while an empty string is a link whose text
// is empty, kept as a present value.
TEST(ReadPayloadTest, NoJoinUrlAndANullJoinUrlAreTheSame) {
  json::Result<Payload> absent = read_payload(next_obj(event_obj().drop("joinUrl")).json());
  json::Result<Payload> null = read_payload(next_obj(event_obj().set("joinUrl", "null")).json());
  ASSERT_TRUE(absent.ok() && null.ok());
  EXPECT_EQ(*absent, *null);
  EXPECT_FALSE(std::get<payload::Next>(*absent).event.join_url.has_value());
  json::Result<Payload> empty = read_payload(next_obj(event_obj().set("joinUrl", "\"\"")).json());
  EXPECT_EQ(std::get<payload::Next>(*empty).event.join_url, T(""));
}

// Both ends of int64_t read exactly; the rejection test shows that one past either end fails.
TEST(ReadPayloadTest, ReadsEventTimesAsSigned64BitIntegers) {
  const std::pair<const char*, int64_t> cases[] = {
      {"-1", -1},
      {"0", 0},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
  };
  for (auto [raw, value] : cases) {
    json::Result<Payload> p = read_payload(next_obj(event_obj().set("startsAt", raw)).json());
    ASSERT_TRUE(p.ok()) << raw << ": " << p.error();
    EXPECT_EQ(std::get<payload::Next>(*p).event.starts_at, value);
  }
}

// Each case must fail with exactly this message. The order the cases show: a non-object fails
// before anything else, kind is checked before every other member wherever it stands, and a
// repeated kind reports duplication only after a valid first kind, since {"kind": 5, "kind":
// "none"} reports the type of 5. After that the first failure in document order wins, as in the
// last case, where the long title inside event comes before the empty words object.
TEST(ReadPayloadTest, RejectsTheseMessagesWithTheirReason) {
  const std::string words = ja_words_json();
  const std::string long_title = "\"" + repeat("a", 501) + "\"";
  struct Case {
    std::string json;
    std::string error;
  };
  const std::string kinds = "expected one of `next`, `none`, `signedOut`, `offline`";
  // Floats are reported in the reading library's form, 1e3 as 1000.0 and 1.7e12 as 1.7e+12, and
  // even a float with an integral value is refused for a time.
  const Case cases[] = {
      // Not an object.
      {"5", "invalid type: integer `5`, expected internally tagged enum Payload"},
      {"null", "invalid type: null, expected internally tagged enum Payload"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Payload"},
      {"1.5", "invalid type: floating point `1.5`, expected internally tagged enum Payload"},
      {"\"next\"", "invalid type: string \"next\", expected internally tagged enum Payload"},
      {"[\"next\"]", "invalid type: sequence, expected internally tagged enum Payload"},
      {"{\"kind\": ",
       "invalid JSON: parse error at line 1, column 10: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      // The kind.
      {"{}", "missing field `kind`"},
      {"{\"words\": " + words + "}", "missing field `kind`"},
      {"{\"Kind\": \"next\"}", "missing field `kind`"},
      {"{\"kind\": \"nope\"}", "unknown variant `nope`, " + kinds},
      {"{\"kind\": \"Next\"}", "unknown variant `Next`, " + kinds},
      {"{\"kind\": \"signed_out\"}", "unknown variant `signed_out`, " + kinds},
      {"{\"kind\": 5}", "invalid type: integer `5`, expected variant identifier"},
      {"{\"kind\": null}", "invalid type: null, expected variant identifier"},
      {"{\"kind\": true}", "invalid type: boolean `true`, expected variant identifier"},
      {"{\"kind\": [\"next\"]}", "invalid type: sequence, expected variant identifier"},
      {"{\"kind\": {}}", "invalid type: map, expected variant identifier"},
      {"{\"kind\": \"none\", \"kind\": \"none\"}", "duplicate field `kind`"},
      {"{\"kind\": \"none\", \"kind\": 5}", "duplicate field `kind`"},
      {"{\"kind\": 5, \"kind\": \"none\"}",
       "invalid type: integer `5`, expected variant identifier"},
      // The kind is checked before the other members, wherever it stands.
      {"{\"event\": 5, \"words\": 5, \"kind\": \"nope\"}", "unknown variant `nope`, " + kinds},
      // Members of the variants.
      {"{\"kind\": \"next\"}", "missing field `event`"},
      {next_obj().drop("words").json(), "missing field `words`"},
      {next_obj().drop("syncedLabel").drop("event").json(), "missing field `event`"},
      {"{\"kind\": \"none\", \"syncedLabel\": \"x\"}", "missing field `words`"},
      {"{\"kind\": \"none\", \"words\": " + words + "}", "missing field `syncedLabel`"},
      {"{\"kind\": \"signedOut\"}", "missing field `words`"},
      {"{\"kind\": \"offline\", \"syncedLabel\": \"x\"}", "missing field `words`"},
      {next_obj().add("event", event_obj().json()).json(), "duplicate field `event`"},
      {next_obj().add("syncedLabel", "\"again\"").json(), "duplicate field `syncedLabel`"},
      {"{\"kind\": \"signedOut\", \"words\": " + words + ", \"words\": " + words + "}",
       "duplicate field `words`"},
      {next_obj().set("event", "[]").json(), "invalid type: sequence, expected struct NextEvent"},
      {next_obj().set("event", "null").json(), "invalid type: null, expected struct NextEvent"},
      {next_obj().set("words", "5").json(), "invalid type: integer `5`, expected struct Words"},
      {next_obj().set("words", "{}").json(), "missing field `in`"},
      {next_obj().set("syncedLabel", "null").json(), "invalid type: null, expected a string"},
      {next_obj().set("syncedLabel", "\"" + repeat("分", 501) + "\"").json(), "text too long"},
      // The event's members.
      {next_obj(event_obj().set("title", long_title)).json(), "text too long"},
      {next_obj(event_obj().set("eventPath", long_title)).json(), "text too long"},
      {next_obj(event_obj().set("joinUrl", long_title)).json(), "text too long"},
      {next_obj(event_obj().add("title", "\"again\"")).json(), "duplicate field `title`"},
      {next_obj(event_obj().add("joinUrl", "null")).json(), "duplicate field `joinUrl`"},
      {next_obj(event_obj().drop("eventPath")).json(), "missing field `eventPath`"},
      {next_obj(event_obj().drop("dateTimeLabel").drop("title")).json(), "missing field `title`"},
      {next_obj(event_obj().drop("todayEndsAt")).json(), "missing field `todayEndsAt`"},
      {next_obj(event_obj().set("title", "5")).json(),
       "invalid type: integer `5`, expected a string"},
      {next_obj(event_obj().set("joinUrl", "5")).json(),
       "invalid type: integer `5`, expected a string"},
      {next_obj(event_obj().set("joinUrl", "false")).json(),
       "invalid type: boolean `false`, expected a string"},
      {next_obj(event_obj().set("startsAt", "1.7e12")).json(),
       "invalid type: floating point `1.7e+12`, expected i64"},
      {next_obj(event_obj().set("startsAt", "1e3")).json(),
       "invalid type: floating point `1000.0`, expected i64"},
      {next_obj(event_obj().set("endsAt", "1700001800000.0")).json(),
       "invalid type: floating point `1700001800000.0`, expected i64"},
      {next_obj(event_obj().set("endsAt", "0.5")).json(),
       "invalid type: floating point `0.5`, expected i64"},
      {next_obj(event_obj().set("startsAt", "\"1700000000000\"")).json(),
       "invalid type: string \"1700000000000\", expected i64"},
      {next_obj(event_obj().set("todayEndsAt", "null")).json(), "invalid type: null, expected i64"},
      {next_obj(event_obj().set("startsAt", "9223372036854775808")).json(),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {next_obj(event_obj().set("startsAt", "-9223372036854775809")).json(),
       "invalid value: integer `-9223372036854775809`, expected i64"},
      {next_obj(event_obj().set("startsAt", "99999999999999999999999")).json(),
       "invalid value: integer `99999999999999999999999`, expected i64"},
      // The first failure in document order wins.
      {next_obj(event_obj().set("title", "5").set("startsAt", "1.5")).json(),
       "invalid type: integer `5`, expected a string"},
      {next_obj(event_obj().set("title", long_title)).set("words", "{}").json(), "text too long"},
  };
  for (const Case& c : cases) {
    json::Result<Payload> p = read_payload(c.json);
    // The log shows at most 300 characters of the JSON, since many cases hold the whole words
    // catalogue.
    ASSERT_FALSE(p.ok()) << c.json.substr(0, 300);
    EXPECT_EQ(p.error(), c.error) << c.json.substr(0, 300);
  }
}

// ---------------------------------------------------------------------------
// Applying messages

constexpr int64_t kStart = 1700000000000;
// Milliseconds, the unit of every time here.
constexpr int64_t kMinute = 60000;

// Builds an event with event_obj's labels and link, 30 minutes long from kStart, with the day
// ending 10 hours after the start so that by default the event lies later today.
NextEvent event(std::string title = "Standup") {
  NextEvent e;
  e.title = T(std::move(title));
  e.starts_at = kStart;
  e.ends_at = kStart + 30 * kMinute;
  e.today_ends_at = kStart + 10 * 60 * kMinute;
  e.join_url = T("https://meet.example.com/abc");
  e.join_label = T("Join");
  e.when_label = T("Today 10:00");
  e.time_label = T("10:00");
  e.date_time_label = T("Mon 10:00");
  e.event_path = T("/app/events/1");
  return e;
}

// Words that differ from the Japanese ones in every field.
Words english() {
  Words w;
  for (const WordsKey& k : kWordsKeys)
    w.*k.field = T("en:" + std::string(k.key));
  return w;
}

TEST(MenuBarTest, StartsWaitingWithJapaneseWords) {
  MenuBar m = MenuBar::initial();
  EXPECT_EQ(m.words, japanese_words());
  EXPECT_FALSE(m.synced_label.has_value());
  EXPECT_TRUE(std::holds_alternative<shown::Waiting>(m.shown));
  EXPECT_FALSE(m.offline);
}

// Each message acts on each prior state by the rules the cases show: next and none replace what is
// shown and the synced label and clear offline; signedOut shows SignedOut, forgets the synced
// label and clears offline; offline keeps what is shown and the synced label and sets offline
// unless signed out. Every message replaces the words.
TEST(MenuBarTest, ReceiveAppliesEachMessageToEachPriorState) {
  const Words en = english();
  const Words ja = japanese_words();
  auto state = [&](Shown s, std::optional<std::string> synced, bool offline, Words w) {
    // Aggregate order: words, synced label, shown, offline.
    MenuBar m{std::move(w), std::nullopt, std::move(s), offline};
    if (synced) m.synced_label = T(*synced);
    return m;
  };
  const MenuBar waiting = MenuBar::initial();
  const MenuBar showing = state(shown::Next{event()}, "9:58", false, ja);
  const MenuBar nothing = state(shown::Nothing{}, "9:58", false, ja);
  const MenuBar signed_out = state(shown::SignedOut{}, std::nullopt, false, ja);
  const MenuBar offline_showing = state(shown::Next{event()}, "9:58", true, ja);

  const Payload next = payload::Next{event("Review"), T("10:05"), en};
  const Payload none = payload::Nothing{en, T("10:06")};
  const Payload out = payload::SignedOut{en};
  const Payload offline = payload::Offline{en};

  struct Case {
    const char* name;
    MenuBar before;
    Payload message;
    MenuBar after;
  };
  const Case cases[] = {
      {"next on waiting", waiting, next, state(shown::Next{event("Review")}, "10:05", false, en)},
      {"next on offline", offline_showing, next,
       state(shown::Next{event("Review")}, "10:05", false, en)},
      {"next on signed out", signed_out, next,
       state(shown::Next{event("Review")}, "10:05", false, en)},
      {"none on an event drops it", showing, none, state(shown::Nothing{}, "10:06", false, en)},
      {"none on offline", offline_showing, none, state(shown::Nothing{}, "10:06", false, en)},
      {"signed out resets", offline_showing, out,
       state(shown::SignedOut{}, std::nullopt, false, en)},
      {"signed out on waiting", waiting, out, state(shown::SignedOut{}, std::nullopt, false, en)},
      {"offline keeps the event and synced label", showing, offline,
       state(shown::Next{event()}, "9:58", true, en)},
      {"offline after none", nothing, offline, state(shown::Nothing{}, "9:58", true, en)},
      {"offline first of all", waiting, offline, state(shown::Waiting{}, std::nullopt, true, en)},
      {"offline after signed out stays not offline", signed_out, offline,
       state(shown::SignedOut{}, std::nullopt, false, en)},
      {"offline twice", offline_showing, offline, state(shown::Next{event()}, "9:58", true, en)},
  };
  // Each case starts from a copy, so the shared states above stay as built.
  for (const Case& c : cases) {
    MenuBar m = c.before;
    m.receive(c.message);
    EXPECT_EQ(m, c.after) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Title, label and rows

std::vector<std::string> texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const MenuEntry& e : menu_entries(rows)) {
    if (const MenuItem* item = std::get_if<MenuItem>(&e)) {
      out.push_back(item->id + (item->enabled ? "" : "(off)") + "=" + item->text);
    } else {
      out.push_back("---");
    }
  }
  return out;
}

const std::vector<std::string> kFooter = {"open-app=pelko を開く", "settings=設定…", "---",
                                          "quit=pelko を終了"};

// The separator before the footer appears only when some rows precede it, so an empty menu is the
// footer alone.
std::vector<std::string> with_footer(std::vector<std::string> rows) {
  if (!rows.empty()) rows.push_back("---");
  rows.insert(rows.end(), kFooter.begin(), kFooter.end());
  return rows;
}

// The five rows of an event with a link, at positions 0 to 4.
std::vector<std::string> event_rows(const NextEvent& e = event()) {
  return {"text-0(off)=次の予定", "text-1(off)=" + e.title.str(),
          "text-2(off)=" + e.when_label.str(), "join=Join", "open-event=予定を開く"};
}

// The initial state with its Japanese words and the given shown, by default online and synced at
// 9:58.
MenuBar with(Shown s, bool offline = false, std::optional<std::string> synced = "9:58") {
  MenuBar m = MenuBar::initial();
  m.shown = std::move(s);
  m.offline = offline;
  if (synced) m.synced_label = T(*synced);
  return m;
}

// Minutes to the start are rounded to the nearest, halves up: 90,000 ms gives 2 and 89,999 gives
// 1, 30,000 gives 1 and 29,000 gives 0. The countdown holds while that rounds to at most 120; 120
// minutes plus 29,999 ms still shows 120, plus 30,000 would be 121 and takes the time label. From
// starts_at inclusive to ends_at exclusive the event is under way, and from ends_at on the title
// is empty.
TEST(MenuBarTest, TitleCountsDownToTheEvent) {
  const MenuBar m = with(shown::Next{event()});
  struct Case {
    const char* name;
    int64_t now;
    std::string title;
  };
  const int64_t s = kStart;
  const Case cases[] = {
      {"long before, later today", s - 300 * kMinute, "10:00 · Standup"},
      {"120.5 minutes: the time label", s - 120 * kMinute - 30000, "10:00 · Standup"},
      {"just under 120.5 minutes", s - 120 * kMinute - 29999, "120 分後 · Standup"},
      {"exactly 120 minutes", s - 120 * kMinute, "120 分後 · Standup"},
      {"1.5 minutes rounds up", s - 90000, "2 分後 · Standup"},
      {"just under 1.5 minutes", s - 89999, "1 分後 · Standup"},
      {"30 seconds is 1 minute", s - 30000, "1 分後 · Standup"},
      {"29 seconds is 0 minutes", s - 29000, "0 分後 · Standup"},
      {"1 millisecond before", s - 1, "0 分後 · Standup"},
      {"at the start", s, "進行中 · Standup"},
      {"under way", s + 10 * kMinute, "進行中 · Standup"},
      {"1 millisecond before the end", s + 30 * kMinute - 1, "進行中 · Standup"},
      {"at the end", s + 30 * kMinute, ""},
      {"after the end", s + 60 * kMinute, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(m.title(c.now), c.title) << c.name;
}

// The time label is used only while starts_at is before today_ends_at; when the day ends at or
// before the start, equality included, the date-and-time label is used.
TEST(MenuBarTest, TitleUsesTheDateAndTimeFromTheEndOfToday) {
  struct Case {
    int64_t today_ends_at;
    const char* time_part;
  };
  const Case cases[] = {
      {kStart + 1, "10:00"},
      {kStart, "Mon 10:00"},
      {kStart - 1, "Mon 10:00"},
  };
  for (const Case& c : cases) {
    NextEvent e = event();
    e.today_ends_at = c.today_ends_at;
    EXPECT_EQ(with(shown::Next{e}).title(kStart - 200 * kMinute),
              std::string(c.time_part) + " · Standup");
    // Within 120 minutes the countdown wins whatever the day.
    EXPECT_EQ(with(shown::Next{e}).title(kStart - 5 * kMinute), "5 分後 · Standup");
  }
}

// With these values starts_at − now lies far outside int64_t; the expected titles require a far
// event to take the date-and-time label and a long-started one to show as under way.
TEST(MenuBarTest, TitleSurvivesExtremeTimes) {
  NextEvent e = event();
  e.starts_at = INT64_MAX;
  e.ends_at = INT64_MAX;
  e.today_ends_at = INT64_MIN;
  EXPECT_EQ(with(shown::Next{e}).title(INT64_MIN), "Mon 10:00 · Standup");
  e.starts_at = INT64_MIN;
  EXPECT_EQ(with(shown::Next{e}).title(0), "進行中 · Standup");
}

// Traces: "a" and eight 会 are 17 wide and a ninth would make 19, past 18, so the cut falls there;
// sixteen 'a' and 会 make exactly 18 and keep it. é is 2 wide, so only sixteen 'a' follow it, and
// "{label}" is plain text here, 7 wide, leaving room for 11 'a'.
TEST(MenuBarTest, TitleShortensLongEventNames) {
  const std::string ja10 = repeat("会", 10);
  struct Case {
    std::string title;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {repeat("a", 20), repeat("a", 20)},
      {repeat("a", 21), repeat("a", 18) + "…"},
      {repeat("a", 100), repeat("a", 18) + "…"},
      {ja10, ja10},
      {ja10 + "議", repeat("会", 9) + "…"},
      {"ab" + repeat("会", 9), "ab" + repeat("会", 9)},    // exactly 20 wide
      {"a" + ja10, "a" + repeat("会", 8) + "…"},           // 17 wide, then 会 would pass 18
      {repeat("a", 17) + "会bcd", repeat("a", 17) + "…"},  // stops at 会, not after it
      {repeat("a", 16) + "会bcd", repeat("a", 16) + "会…"},
      {"é" + repeat("a", 19), "é" + repeat("a", 16) + "…"},  // é is 2 wide
      {"😀😀😀😀😀😀😀😀😀😀x", repeat("😀", 9) + "…"},                 // astral counts 2
      {"{label}" + repeat("a", 20), "{label}" + repeat("a", 11) + "…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shorten_title(c.title), c.shown) << c.title;
    // Whatever the cut, the result is at most 20 wide with the ellipsis counted as 2.
    EXPECT_LE(display_width(shorten_title(c.title)), 20u) << c.title;
    if (!c.title.empty()) {
      // At kStart the event is under way, and the title uses the same shortened name.
      EXPECT_EQ(with(shown::Next{event(c.title)}).title(kStart), "進行中 · " + c.shown) << c.title;
    }
  }
  // 1 for a, 2 each for 会, 😀 and é.
  EXPECT_EQ(display_width("a会😀é"), 7u);
}

// Placeholders are replaced in one pass: text put in for {minutes}, {label} or {time} is not
// searched again, so the event title and the synced label keep their braces.
TEST(MenuBarTest, WordsFillTheirPlaceholdersInOnePass) {
  MenuBar m = with(shown::Next{event("{label} {minutes}")}, false, "{time} at {label}");
  m.words.in = T("{minutes}m/{minutes}");
  m.words.read_failed = T("failed {time}; last {time}");
  m.words.voice_over_label = T("[{label}]");
  // The inserted title is not searched for placeholders again.
  EXPECT_EQ(m.title(kStart - 5 * kMinute), "5m/5 · {label} {minutes}");
  // The tooltip is voice_over_label with the title put in for {label}.
  EXPECT_EQ(m.label(kStart - 5 * kMinute), "[5m/5 · {label} {minutes}]");
  m.offline = true;
  // At the event's end and offline, read_failed takes the synced label, itself written with
  // placeholders, as {time} twice.
  EXPECT_EQ(m.label(kStart + 30 * kMinute), "[failed {time} at {label}; last {time} at {label}]");
  m.words.in = T("");
  // An empty in leaves only the separator before the name.
  EXPECT_EQ(m.title(kStart - 5 * kMinute), " · {label} {minutes}");
  m.words.in = T("soon");
  EXPECT_EQ(m.title(kStart - 5 * kMinute), "soon · {label} {minutes}");
}

// Points the table shows: an empty link still enables join, while no link disables it and changes
// its label; the menu keeps the whole title that the status item shortens; an ended event looks
// like nothing ahead; the offline rows appear only with a synced label and follow any event rows,
// as text-5 and text-6 after an event under way; offline as the first message, or without a synced
// label, looks like the waiting state.
TEST(MenuBarTest, TitleLabelAndRowsForEachState) {
  NextEvent no_link = event();
  no_link.join_url.reset();
  NextEvent empty_link = event();
  empty_link.join_url = T("");
  const int64_t before = kStart - 15 * kMinute;
  const int64_t ended = kStart + 30 * kMinute;
  const std::string read_failed = "予定を読めません · 最終同期 9:58";

  struct Case {
    const char* name;
    MenuBar state;
    int64_t now;
    std::string title;
    std::string label;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"before any message", MenuBar::initial(), before, "", "pelko: 次の予定はありません",
       with_footer({})},
      {"an event ahead", with(shown::Next{event()}), before, "15 分後 · Standup",
       "pelko: 15 分後 · Standup", with_footer(event_rows())},
      {"an event without a link", with(shown::Next{no_link}), before, "15 分後 · Standup",
       "pelko: 15 分後 · Standup",
       with_footer({"text-0(off)=次の予定", "text-1(off)=Standup", "text-2(off)=Today 10:00",
                    "join(off)=参加（会議の URL がありません）", "open-event=予定を開く"})},
      {"an event with an empty link", with(shown::Next{empty_link}), before, "15 分後 · Standup",
       "pelko: 15 分後 · Standup", with_footer(event_rows())},
      {"an event with a long title shows it whole in the menu",
       with(shown::Next{event(repeat("a", 30))}), before, "15 分後 · " + repeat("a", 18) + "…",
       "pelko: 15 分後 · " + repeat("a", 18) + "…",
       with_footer(event_rows(event(repeat("a", 30))))},
      {"an event that has ended", with(shown::Next{event()}), ended, "",
       "pelko: 次の予定はありません",
       with_footer({"text-0(off)=これから 2 週間、予定はありません。"})},
      {"nothing ahead", with(shown::Nothing{}), before, "", "pelko: 次の予定はありません",
       with_footer({"text-0(off)=これから 2 週間、予定はありません。"})},
      {"signed out", with(shown::SignedOut{}, false, std::nullopt), before, "サインインが必要",
       "pelko: サインインが必要",
       with_footer({"text-0(off)=サインインしていません",
                    "text-1(off)=次の予定を出すには、もう一度サインインしてください。",
                    "sign-in=pelko を開いてサインイン"})},
      {"offline after none", with(shown::Nothing{}, true), before, "", "pelko: " + read_failed,
       with_footer({"text-0(off)=" + read_failed, "text-1(off)=つながると予定を読み直します。"})},
      {"offline with an event under way", with(shown::Next{event()}, true), kStart + kMinute,
       "進行中 · Standup", "pelko: 進行中 · Standup",
       with_footer({"text-0(off)=次の予定", "text-1(off)=Standup", "text-2(off)=Today 10:00",
                    "join=Join", "open-event=予定を開く", "text-5(off)=" + read_failed,
                    "text-6(off)=つながると予定を読み直します。"})},
      {"offline after the event ended", with(shown::Next{event()}, true), ended, "",
       "pelko: " + read_failed,
       with_footer({"text-0(off)=" + read_failed, "text-1(off)=つながると予定を読み直します。"})},
      {"offline as the first message", with(shown::Waiting{}, true, std::nullopt), before, "",
       "pelko: 次の予定はありません", with_footer({})},
      {"offline without a synced label after none", with(shown::Nothing{}, true, std::nullopt),
       before, "", "pelko: 次の予定はありません", with_footer({})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.state.title(c.now), c.title) << c.name;
    EXPECT_EQ(c.state.label(c.now), c.label) << c.name;
    EXPECT_EQ(texts(c.state.rows(c.now)), c.rows) << c.name;
  }
}

// After a none message the earlier event's rows go, even while that event would still be ahead.
TEST(MenuBarTest, NoneAfterNextDropsTheEventRows) {
  MenuBar m = MenuBar::initial();
  m.receive(payload::Next{event(), T("9:58"), japanese_words()});
  EXPECT_EQ(texts(m.rows(kStart - kMinute)), with_footer(event_rows()));
  m.receive(payload::Nothing{japanese_words(), T("10:00")});
  EXPECT_EQ(texts(m.rows(kStart - kMinute)),
            with_footer({"text-0(off)=これから 2 週間、予定はありません。"}));
}

// ---------------------------------------------------------------------------
// Rows and menu entries

TEST(RowTest, EachRowBecomesItsMenuEntry) {
  struct Case {
    Row row;
    size_t position;
    MenuEntry entry;
  };
  const Case cases[] = {
      {row::Info{"hello"}, 0, MenuItem{"text-0", "hello", false, std::nullopt}},
      {row::Info{"hello"}, 12, MenuItem{"text-12", "hello", false, std::nullopt}},
      {row::Join{"Join", true}, 3, MenuItem{"join", "Join", true, std::nullopt}},
      {row::Join{"No link", false}, 3, MenuItem{"join", "No link", false, std::nullopt}},
      {row::OpenEvent{"Open"}, 4, MenuItem{"open-event", "Open", true, std::nullopt}},
      {row::SignIn{"Sign in"}, 2, MenuItem{"sign-in", "Sign in", true, std::nullopt}},
      {row::Separator{}, 5, MenuSeparator{}},
      {row::OpenApp{"App"}, 6, MenuItem{"open-app", "App", true, std::nullopt}},
      {row::Settings{"Settings"}, 7, MenuItem{"settings", "Settings", true, "CmdOrCtrl+,"}},
      {row::Quit{"Quit"}, 9, MenuItem{"quit", "Quit", true, "CmdOrCtrl+Q"}},
      {row::Info{""}, 1, MenuItem{"text-1", "", false, std::nullopt}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(menu_entry(c.row, c.position), c.entry);
}

// Row equality compares the alternative first, then its text and flag, so equal texts under
// different alternatives differ.
TEST(RowTest, RowsAreEqualOnlyWithTheSameVariantTextAndFlag) {
  EXPECT_EQ(Row(row::Join{"a", true}), Row(row::Join{"a", true}));
  EXPECT_NE(Row(row::Join{"a", true}), Row(row::Join{"a", false}));
  EXPECT_NE(Row(row::Info{"a"}), Row(row::Info{"b"}));
  EXPECT_NE(Row(row::OpenApp{"a"}), Row(row::Settings{"a"}));
  EXPECT_NE(Row(row::Info{"a"}), Row(row::SignIn{"a"}));
  // The initial rows at time 0 are the footer alone, the same on each call.
  const std::vector<Row> rows = MenuBar::initial().rows(0);
  std::vector<Row> longer = rows;
  longer.push_back(row::Separator{});
  EXPECT_EQ(rows, MenuBar::initial().rows(0));
  EXPECT_NE(rows, longer);
}

// ---------------------------------------------------------------------------
// Time and shared state

TEST(ClockTest, MillisecondsSinceTheEpochAndNeverBefore) {
  using namespace std::chrono;
  using TP = system_clock::time_point;
  EXPECT_EQ(millis_since_epoch(TP{}), 0);
  // 1,999,999 ns is just under 2 ms and truncates to 1.
  EXPECT_EQ(millis_since_epoch(TP{duration_cast<system_clock::duration>(nanoseconds(1999999))}), 1);
  EXPECT_EQ(millis_since_epoch(TP{duration_cast<system_clock::duration>(seconds(1700000000)) +
                                  duration_cast<system_clock::duration>(nanoseconds(123456789))}),
            1700000000123);
  // Any time before the epoch, near or far, gives 0.
  EXPECT_EQ(millis_since_epoch(TP{duration_cast<system_clock::duration>(milliseconds(-1))}), 0);
  EXPECT_EQ(millis_since_epoch(TP{duration_cast<system_clock::duration>(hours(-24))}), 0);
  int64_t now = now_millis();
  EXPECT_GT(now, 1700000000000);  // later than November 2023
}

// A default TrayState must match MenuBar::initial(), have no rows and hold the Japanese menu
// words; the guard keeps the lock until the test ends.
TEST(TrayStateTest, StartsWithTheInitialStateNoRowsAndJapaneseMenuWords) {
  TrayState state;
  TrayState::Guard guard = state.lock();
  EXPECT_EQ(guard->menu_bar, MenuBar::initial());
  EXPECT_TRUE(guard->rows.empty());
  EXPECT_EQ(guard->menu_words, japanese_words());
}

}  // namespace
}  // namespace pelko
