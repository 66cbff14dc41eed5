/*
 * Tests the bridge one piece at a time: how split_object splits an argument object, how Invocation
 * reads arguments and answers once, channels bound to the calling document, and the permission
 * check in handle_call through a fake application. make_call builds each invocation with a
 * responder that records the error text and how many times it ran, so a test can check both the
 * answer and that there was exactly one. read_word is a minimal reader of a quoted string, in the
 * form Invocation::arg expects.
 */
#include "framework/bridge.h"

#include <gtest/gtest.h>

#include "framework/fake/fake_app.h"

namespace framework {
namespace {

TEST(SplitObject, KeepsRawValuesInDocumentOrderWithRepeats) {
  // The first b holds a string containing a closing brace and bracket, and a holds an escaped
  // quote followed by a brace, so the split must track strings and escapes rather than count
  // brackets; the repeated key b is kept twice, not merged.
  std::string text = R"( { "b" : [1, {"x": "}]"}] , "a":"q\"}", "b":null,"n" : -1.5e3 } )";
  auto members = split_object(text);
  ASSERT_TRUE(members.ok()) << members.error();
  // Four members, because the second b is its own entry in document order.
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ((*members)[0].key, "b");
  // Each value is its raw text with the outer whitespace trimmed; spacing inside it stays as
  // written.
  EXPECT_EQ((*members)[0].value, R"([1, {"x": "}]"}])");
  EXPECT_EQ((*members)[1].key, "a");
  EXPECT_EQ((*members)[1].value, R"("q\"}")");
  EXPECT_EQ((*members)[2].value, "null");
  EXPECT_EQ((*members)[3].key, "n");
  EXPECT_EQ((*members)[3].value, "-1.5e3");
}

TEST(SplitObject, UnescapesKeys) {
  // Keys are unescaped while values stay raw, so a key written with an escape still matches the
  // plain name a handler asks for.
  auto members = split_object(R"({"pay\u006coad": 1})");
  ASSERT_TRUE(members.ok());
  EXPECT_EQ((*members)[0].key, "payload");
}

TEST(SplitObject, RefusesWhatIsNotOneObject) {
  for (std::string_view text :
       {"", "[]", "1", "{", R"({"a":1} x)", R"({"a":})", "\xEF\xBB\xBF{\"a\":1}"}) {
    EXPECT_FALSE(split_object(text).ok()) << text;
  }
  EXPECT_TRUE(split_object("{}").ok());
}

// A channel document that keeps what it is sent, until it goes away.
class RecordingSink : public ChannelSink {
 public:
  // Acts as a document: it accepts every value until go_away, then refuses, as ChannelSink::post
  // does for a document that is gone.
  bool post(uint64_t id, std::string json) override {
    if (!alive_) return false;
    delivered_.emplace_back(id, std::move(json));
    return true;
  }
  void go_away() { alive_ = false; }
  const std::vector<std::pair<uint64_t, std::string>>& delivered() const { return delivered_; }

 private:
  bool alive_ = true;
  std::vector<std::pair<uint64_t, std::string>> delivered_;
};

// What the responder saw: the last error (nullopt means resolved with null) and how many times it
// ran, which lets tests prove one answer per call.
struct Answer {
  std::optional<std::string> error;
  int count = 0;
};

// Every call comes from window main with a frame of its own origin; document defaults to null,
// meaning the caller cannot receive channel values.
Invocation make_call(Answer& answer, std::string args,
                     std::shared_ptr<ChannelSink> document = nullptr) {
  return Invocation(
      "set_menu_bar_state", std::move(args),
      {"main", "http://localhost:5183/app", "http://localhost:5183"},
      [&answer](std::optional<std::string> error) {
        answer.error = std::move(error);
        ++answer.count;
      },
      std::move(document));
}

// Returns the inside of a quoted JSON string without unescaping; anything else fails with the
// reason that arg puts after the invalid-args prefix.
Result<std::string> read_word(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"') return Error{"invalid type: expected a string"};
  return std::string(raw.substr(1, raw.size() - 2));
}

TEST(Invocation, ArgumentErrorsRejectWithTheInvalidArgsText) {
  struct Case {
    std::string args;
    std::string rejection;
  };
  // Each case maps argument text to the full rejection: a missing key (empty object or only other
  // keys), a reader failure, a repeated key, and arguments that are not an object, which arg still
  // reports under the key it asked for.
  const Case cases[] = {
      {"{}",
       "invalid args `payload` for command `set_menu_bar_state`: missing required key `payload`"},
      {R"({"other": 1})",
       "invalid args `payload` for command `set_menu_bar_state`: missing required key `payload`"},
      {R"({"payload": 5})",
       "invalid args `payload` for command `set_menu_bar_state`: invalid type: expected a "
       "string"},
      {R"({"payload": "a", "payload": "b"})",
       "invalid args `payload` for command `set_menu_bar_state`: duplicate key `payload`"},
      {"[1]",
       "invalid args `payload` for command `set_menu_bar_state`: the arguments are not a JSON "
       "object"},
  };
  for (const Case& c : cases) {
    Answer answer;
    Invocation call = make_call(answer, c.args);
    // arg gives nothing and has already rejected the call once with the expected text.
    EXPECT_FALSE(call.arg("payload", read_word)) << c.args;
    EXPECT_EQ(answer.count, 1) << c.args;
    EXPECT_EQ(answer.error, c.rejection) << c.args;
  }
}

TEST(Invocation, ReadsAnArgumentAndAnswersOnce) {
  Answer answer;
  Invocation call = make_call(answer, R"({"payload": "hi", "extra": {}})");
  // A successful read does not answer the call, and extra members are ignored.
  EXPECT_EQ(call.arg("payload", read_word), "hi");
  EXPECT_EQ(answer.count, 0);
  // The first answer wins: the later reject neither runs the responder again nor replaces the null
  // result.
  call.resolve();
  call.reject("late");
  EXPECT_EQ(answer.count, 1);
  EXPECT_EQ(answer.error, std::nullopt);
}

TEST(Invocation, ChannelIsBoundToTheCallingDocument) {
  auto document = std::make_shared<RecordingSink>();
  Answer answer;
  Invocation call = make_call(answer, R"({"channel": {"__pelkoChannel": 7}})", document);
  // The channel object's id 7 becomes a Channel that posts to the document given to make_call.
  auto channel = call.channel("channel");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->id(), 7u);
  EXPECT_TRUE(channel->send("1"));
  EXPECT_TRUE(channel->send(R"({"a":2})"));
  // Once the document is gone, send returns false and records nothing, so only the first two
  // values reach it.
  document->go_away();
  EXPECT_FALSE(channel->send("3"));
  ASSERT_EQ(document->delivered().size(), 2u);
  EXPECT_EQ(document->delivered()[1].second, R"({"a":2})");
  // Reading a channel does not answer the call.
  EXPECT_EQ(answer.count, 0);
}

TEST(Invocation, MalformedChannelsAreRejected) {
  // Rejected forms: a bare number, an id written as a string, a negative id, a non-integer number,
  // and an object with an extra member.
  for (std::string args :
       {R"({"channel": 7})", R"({"channel": {"__pelkoChannel": "7"}})",
        R"({"channel": {"__pelkoChannel": -1}})", R"({"channel": {"__pelkoChannel": 1.0}})",
        R"({"channel": {"__pelkoChannel": 1, "x": 2}})"}) {
    Answer answer;
    Invocation call = make_call(answer, args, std::make_shared<RecordingSink>());
    EXPECT_FALSE(call.channel("channel")) << args;
    ASSERT_TRUE(answer.error) << args;
    // rfind at position 0 checks only the prefix, because the reason after it comes from
    // read_channel_id.
    EXPECT_EQ(answer.error->rfind("invalid args `channel` for command `set_menu_bar_state`: ", 0),
              0u)
        << *answer.error;
  }
}

// The handler counts its runs: ping rejects with pong so that an allowed call shows that text,
// silent returns without answering, and any other name returns false.
TEST(HandleCall, ChecksPermissionsBeforeTheHandler) {
  Context context;
  context.assets.scheme = "pelko-app";
  // The capability below grants allow-ping and allow-silent; deny-ping is declared but no
  // capability grants it.
  context.permissions = {
      {"allow-ping", "ping", true}, {"deny-ping", "ping", false}, {"allow-silent", "silent", true}};
  int ran = 0;
  Builder builder;
  builder.invoke_handler([&](App&, Invocation& call) {
    if (call.command() != "ping" && call.command() != "silent") return false;
    ++ran;
    if (call.command() == "ping") call.reject("pong");
    return true;
  });
  fake::FakeApp app(std::move(builder), context);
  ASSERT_TRUE(app.add_capability({"remote",
                                  "",
                                  {"main"},
                                  {},
                                  {"https://app.test/*"},
                                  true,
                                  {"allow-ping", "allow-silent"},
                                  {}}));

  // Not declared: the capability is refused.
  EXPECT_FALSE(app.add_capability({"other", "", {"main"}, {}, {}, false, {"allow-nothing"}, {}}));
  // Refused because the identifier remote is already taken.
  EXPECT_FALSE(app.add_capability({"remote", "", {}, {}, {}, false, {}, {}}));

  // Allowed even with a query and a fragment, because the frame address matches the pattern.
  EXPECT_EQ(app.call("main", "https://app.test/x?y#z", "ping").error, "pong");
  // A frame of the asset scheme at host localhost also reaches the handler.
  EXPECT_EQ(app.call("main", "pelko-app://localhost/index.html", "ping").error, "pong");
  // silent returns true without answering, so handle_call resolves it with null: answered, with no
  // error.
  fake::Reply silent = app.call("main", "https://app.test/", "silent");
  EXPECT_TRUE(silent.answered);
  EXPECT_EQ(silent.error, std::nullopt);
  // Three handler runs: the two pings and silent.
  EXPECT_EQ(ran, 3);
  // Each refused caller: an address outside the pattern, a blank page with an opaque origin, text
  // that is not an address, and a window the capability does not name; all get the ACL text.
  for (auto [label, frame] :
       {std::pair{"main", "https://evil.test/"}, std::pair{"main", "about:blank"},
        std::pair{"main", "not a url"}, std::pair{"other", "https://app.test/x"}}) {
    EXPECT_EQ(app.call(label, frame, "ping").error, "Command ping not allowed by ACL") << frame;
  }
  // No permission names it, and the handler would not know it either.
  EXPECT_EQ(app.call("main", "https://app.test/", "nope").error, "Command nope not allowed by ACL");
  // Still three: neither a refused call nor an unknown name reached the handler.
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace framework
