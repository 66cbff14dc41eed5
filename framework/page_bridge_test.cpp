/*
 * Tests PageBridge through a FakeApp whose window "main" is granted the three commands by one
 * capability. The fixture's handler counts the calls it gets, keeps deferred replies and captured
 * channels, so a test can answer or send later. Messages enter through the app_ helpers (call,
 * poll, page_message) or go straight to bridge().receive with a recording PageReply. The tests
 * cover the address and origin check, malformed and oversized messages, when arguments are read,
 * last_caller, batching of channel values through polls, and what ending a document or closing a
 * window does to polls, held calls and channels.
 */
#include "framework/page_bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/fake/fake_app.h"

namespace framework {
namespace {

using fake::FakeApp;
using fake::PageAnswer;

constexpr const char* kApp = "https://app.test";

// Every header field is always present, as an empty string by default, so header(kind, "") gives a
// message whose document name is empty, which the bridge refuses as malformed.
std::string header(std::string kind, std::string doc, std::string url = "", std::string origin = "",
                   std::string command = "") {
  return nlohmann::json{
      {"kind", kind}, {"doc", doc}, {"url", url}, {"origin", origin}, {"command", command}}
      .dump();
}

// An application whose main window may call "ping" (answered at once),
// "hold" (answered later, by the test) and "listen" (takes a channel), from
// https://app.test and from its local page.
class Bridge : public ::testing::Test {
 protected:
  Bridge() : app_(builder(), context()) {
    // The fields follow Capability's order: it names window "main" and no web view, matches every
    // address of the kApp origin, is local (the true), grants the three allow permissions, and
    // leaves platforms empty, meaning every platform.
    EXPECT_TRUE(app_.add_capability({"remote",
                                     "",
                                     {"main"},
                                     {},
                                     {std::string(kApp) + "/*"},
                                     true,
                                     {"allow-ping", "allow-hold", "allow-listen"},
                                     {}}));
    WindowSpec spec;
    spec.label = "main";
    EXPECT_TRUE(app_.create_window(spec));
  }

  Builder builder() {
    Builder b;
    // handled_ counts only calls that reach the handler, so the tests use it to see whether a call
    // got past the permission check or the size limit.
    b.invoke_handler([this](App&, Invocation& call) {
      ++handled_;
      if (call.command() == "ping") return true;
      if (call.command() == "hold") {
        // The deferred reply is kept so a test can answer it later; until then the page's reply
        // stays open in the bridge.
        held_.push_back(call.defer());
        return true;
      }
      if (call.command() == "listen") {
        // A channel is captured only when the arguments hold a channel object under "channel";
        // tests later send through it.
        if (auto channel = call.channel("channel")) channels_.push_back(*channel);
        return true;
      }
      return false;
    });
    return b;
  }

  static Context context() {
    Context c;
    // The asset scheme is what is_local_page compares a frame's scheme with; the permission
    // identifiers are the ones the capability grants.
    c.assets.scheme = "pelko-app";
    c.permissions = {{"allow-ping", "ping", true},
                     {"allow-hold", "hold", true},
                     {"allow-listen", "listen", true}};
    return c;
  }

  PageBridge& bridge() { return app_.window("main")->bridge(); }

  FakeApp app_;
  int handled_ = 0;
  std::vector<DeferredReply> held_;
  std::vector<Channel> channels_;
};

// Only two cases pass: an address of kApp with its own origin, and the local page (asset scheme,
// host localhost, no port, no credentials) with its origin. An opaque, empty or foreign origin, a
// foreign address, another host, a port, a user name or a hostless address is refused.
TEST_F(Bridge, WhoMayCallByAddressAndDocumentOrigin) {
  struct Case {
    const char* url;
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"https://app.test/app", "https://app.test", true},
      {"pelko-app://localhost/index.html?next=%2Fapp", "pelko-app://localhost", true},
      // A sandboxed document at an application address has an opaque origin.
      {"https://app.test/app", "null", false},
      {"https://app.test/app", "", false},
      // The origin must be the address's own.
      {"https://app.test/app", "https://evil.test", false},
      {"https://evil.test/", "https://evil.test", false},
      // The local page is one place.
      {"pelko-app://localhost/index.html", "null", false},
      {"pelko-app://other/index.html", "pelko-app://other", false},
      {"pelko-app://localhost:1/index.html", "pelko-app://localhost:1", false},
      {"pelko-app://user@localhost/index.html", "pelko-app://localhost", false},
      {"pelko-app:index.html", "pelko-app://localhost", false},
      {"about:blank", "https://app.test", false},
      {"not a url", "https://app.test", false},
  };
  for (const Case& c : cases) {
    auto reply = app_.call("main", c.url, "ping", "{}", "doc-1", c.origin);
    ASSERT_TRUE(reply.answered) << c.url << " " << c.origin;
    // An allowed call settles with no error; every refused one gets the acl_refusal text, and
    // handled_ ends at 2 because refused calls never reach the handler.
    EXPECT_EQ(reply.error == std::nullopt, c.allowed) << c.url << " " << c.origin;
    if (!c.allowed) {
      EXPECT_EQ(reply.error, "Command ping not allowed by ACL") << c.url << " " << c.origin;
    }
  }
  EXPECT_EQ(handled_, 2);
}

// Each text fails at a different step: not JSON, JSON that is not an object, an object without
// "doc", an empty document name, and an unknown kind. All get the same malformed answer and none
// reaches the handler.
TEST_F(Bridge, MalformedMessagesAreAnsweredWithTheirText) {
  const std::string malformed = reply_text(kMalformedMessage);
  for (std::string text : {std::string("not json"), std::string("[]"), std::string("{}"),
                           header("invoke", ""), header("shout", "doc-1")}) {
    auto answer = app_.page_message("main", text);
    EXPECT_EQ(answer->text, malformed) << text;
  }
  EXPECT_EQ(handled_, 0);
}

TEST_F(Bridge, ArgumentsAreReadOnlyForAnAllowedCaller) {
  int reads = 0;
  auto read = [&]() -> std::optional<std::string> {
    ++reads;
    return std::string("{}");
  };
  auto answer = std::make_shared<PageAnswer>();
  // Each reply() makes a fresh Recorder, but all write into the one shared PageAnswer, so the test
  // reads the latest answer there.
  struct Recorder : PageReply {
    std::shared_ptr<PageAnswer> answer;
    void send(std::string text) override { answer->text = std::move(text); }
  };
  auto reply = [&] {
    auto r = std::make_unique<Recorder>();
    r->answer = answer;
    return r;
  };
  // The foreign caller is refused before its arguments are read (reads stays 0); the allowed one
  // that follows reads them exactly once.
  bridge().receive(header("invoke", "d", "https://evil.test/", "https://evil.test", "ping"), read,
                   reply());
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(answer->text, reply_text("Command ping not allowed by ACL"));
  bridge().receive(header("invoke", "d", "https://app.test/", "https://app.test", "ping"), read,
                   reply());
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(answer->text, reply_text(std::nullopt));
}

TEST_F(Bridge, MessagesAboveTheLimitAreRefused) {
  // The arguments exceed the limit by 8 bytes: 6 for the opening {"x":" and 2 for the closing "}.
  std::string big = "{\"x\":\"" + std::string(kMaxMessageBytes, 'a') + "\"}";
  auto answer = app_.page_message(
      "main", header("invoke", "d", "https://app.test/", "https://app.test", "ping"), big);
  EXPECT_EQ(answer->text, reply_text(kMessageTooLarge));
  EXPECT_EQ(handled_, 0);
  // A refused caller learns only that it is refused.
  answer = app_.page_message(
      "main", header("invoke", "d", "https://evil.test/", "https://evil.test", "ping"), big);
  // The refused caller gets the ACL text rather than the size error, since the arguments are read
  // only after the permission check.
  EXPECT_EQ(answer->text, reply_text("Command ping not allowed by ACL"));
  // So does a header above the limit.
  answer = app_.page_message("main", std::string(kMaxMessageBytes + 1, ' '));
  // This header fails receive's first check, before any parsing.
  EXPECT_EQ(answer->text, reply_text(kMessageTooLarge));
}

TEST_F(Bridge, OnlyAnAllowedCallerIsRemembered) {
  // A refused call leaves last_caller unset, and a later refused call (the ping below) does not
  // replace the allowed document.
  app_.call("main", "https://evil.test/", "listen", R"({"channel":{"__pelkoChannel":1}})", "evil",
            "https://evil.test");
  EXPECT_EQ(bridge().last_caller(), nullptr);
  app_.call("main", kApp + std::string("/app"), "ping", "{}", "good");
  ASSERT_NE(bridge().last_caller(), nullptr);
  app_.call("main", "https://evil.test/", "ping", "{}", "evil", "https://evil.test");
  // Still the allowed document: a send reaches it.
  EXPECT_TRUE(Channel(1, bridge().last_caller()).send("1"));
  EXPECT_EQ(app_.poll("main", "good")->text, R"([[1,"1"]])");
}

TEST_F(Bridge, ChannelValuesReachTheirDocumentInOrderThroughItsPoll) {
  // The value 7 in the arguments is the channel number that tags each value in the poll batches
  // below.
  auto reply = app_.call("main", "https://app.test/app", "listen",
                         R"({"channel":{"__pelkoChannel":7}})", "doc-a");
  ASSERT_EQ(reply.error, std::nullopt);
  ASSERT_EQ(channels_.size(), 1u);
  // A poll with nothing waiting is held until a value comes.
  auto poll = app_.poll("main", "doc-a");
  EXPECT_FALSE(poll->text);
  EXPECT_TRUE(channels_[0].send(R"({"n":1})"));
  EXPECT_TRUE(channels_[0].send(R"("two")"));
  EXPECT_FALSE(poll->text);  // delivered on the main thread's next turn
  app_.run_main_thread_tasks();
  // Both values arrive in one batch, in send order, each as its JSON text inside a string.
  EXPECT_EQ(poll->text, R"([[7,"{\"n\":1}"],[7,"\"two\""]])");
  // Values sent while no poll waits are answered at the next poll at once.
  EXPECT_TRUE(channels_[0].send("3"));
  EXPECT_EQ(app_.poll("main", "doc-a")->text, R"([[7,"3"]])");
  // A second poll replaces a waiting one, which gets an empty batch.
  auto first = app_.poll("main", "doc-a");
  auto second = app_.poll("main", "doc-a");
  EXPECT_EQ(first->text, "[]");
  EXPECT_FALSE(second->text);
}

TEST_F(Bridge, ANewDocumentEndsTheOldOnesChannelsAndCalls) {
  app_.call("main", "https://app.test/app", "listen", R"({"channel":{"__pelkoChannel":1}})", "old");
  auto poll = app_.poll("main", "old");
  auto held = app_.page_message(
      "main", header("invoke", "old", "https://app.test/app", "https://app.test", "hold"));
  ASSERT_EQ(held_.size(), 1u);
  EXPECT_FALSE(held->text);

  // Starting a new page load ends every known document: the waiting poll gets null, sends fail,
  // last_caller is cleared and the held call's reply is released unanswered.
  app_.fake_window("main")->fire_page_load_started();
  EXPECT_EQ(poll->text, "null");
  EXPECT_FALSE(channels_[0].send("1"));
  EXPECT_EQ(bridge().last_caller(), nullptr);
  // The held call's page is gone: its reply was released, and answering it
  // now touches nothing.
  EXPECT_TRUE(held->released);
  // The deferred reply's key is no longer among the open replies, so resolving it sends nothing.
  held_[0].resolve();
  EXPECT_FALSE(held->text);
  // A late message of the old document does not bring it back.
  EXPECT_EQ(app_.poll("main", "old")->text, "null");
  // The ended document stays known by name, so it is not created afresh: its poll gets null at
  // once and the call finds no live channel queue to give the channel to.
  auto late = app_.call("main", "https://app.test/app", "listen",
                        R"({"channel":{"__pelkoChannel":2}})", "old");
  ASSERT_TRUE(late.error);
  EXPECT_NE(late.error->find("cannot receive channel messages"), std::string::npos);
}

TEST_F(Bridge, AHeldCallIsAnsweredLaterOnce) {
  auto held = app_.page_message(
      "main", header("invoke", "d", "https://app.test/app", "https://app.test", "hold"));
  EXPECT_FALSE(held->text);
  ASSERT_EQ(held_.size(), 1u);
  // The copy answers the same open reply: the reject wins, and the later resolve finds the reply
  // already removed, so the text stays the rejection.
  DeferredReply copy = held_[0];
  copy.reject("later");
  held_[0].resolve();
  EXPECT_EQ(held->text, reply_text("later"));
  EXPECT_TRUE(held_[0].answered());
}

TEST_F(Bridge, AClosedWindowsHeldCallsAndChannelsTouchNothing) {
  WindowSpec spec;
  spec.label = "file-1";
  ASSERT_TRUE(app_.create_window(spec));
  ASSERT_TRUE(app_.add_capability({"files",
                                   "",
                                   {"file-1"},
                                   {},
                                   {std::string(kApp) + "/*"},
                                   false,
                                   {"allow-hold", "allow-listen"},
                                   {}}));
  // The "files" capability is not local, so this second window's pages pass only by address.
  auto held = app_.page_message(
      "file-1", header("invoke", "d", "https://app.test/f", "https://app.test", "hold"));
  app_.call("file-1", "https://app.test/f", "listen", R"({"channel":{"__pelkoChannel":3}})", "d");
  auto poll = app_.poll("file-1", "d");
  ASSERT_EQ(held_.size(), 1u);
  ASSERT_EQ(channels_.size(), 1u);

  // Closing the window destroys it and its bridge; the deferred reply holds only a weak reference
  // to the open replies, so the later reject finds nothing to answer.
  app_.fake_window("file-1")->fire_close_requested();
  EXPECT_EQ(app_.window("file-1"), nullptr);
  EXPECT_TRUE(held->released);
  EXPECT_EQ(poll->text, "null");
  held_[0].reject("too late");
  EXPECT_FALSE(held->text);
  EXPECT_FALSE(channels_[0].send("1"));
}

TEST_F(Bridge, AGoneDocumentsCallsStillSettle) {
  // A "gone" message ends the document; a later call is still answered normally, while its poll
  // gets null.
  EXPECT_EQ(app_.page_message("main", header("gone", "d"))->text, "null");
  auto reply = app_.call("main", "https://app.test/app", "ping", "{}", "d");
  EXPECT_TRUE(reply.answered);
  EXPECT_EQ(reply.error, std::nullopt);
  EXPECT_EQ(app_.poll("main", "d")->text, "null");
}

}  // namespace
}  // namespace framework
