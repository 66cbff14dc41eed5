/*
 * Tests the transcription relay inside a fake application. Commands arrive as page calls through
 * the shell's bridge, and use_transcription_calls replaces the native calls with recorders. Most
 * tests play the native module themselves by calling emit() directly. A Page polls a document's
 * channel batches as the page's client does, so a test can compare what the page received with
 * what was emitted. SetUp resets the shared recorder and rebuilds the app; TearDown ends any
 * session still open and waits for stop threads, because the relay is process-wide. RelayAndModule
 * forwards the calls to the real entry points over a scripted fake platform.
 */
#include "src/transcription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "PelkoTranscription/entry_points.h"
#include "PelkoTranscription/testing/fake_platform.h"
#include "framework/channel_queue.h"
#include "framework/fake/fake_app.h"
#include "src/external_url.h"
#include "src/menu_bar.h"
#include "src/shell.h"

namespace pelko {
namespace {

using framework::fake::FakeApp;
using framework::fake::FakeWindow;
using namespace std::chrono_literals;
namespace fake = transcription::testing;

// The origin of the shell's base URL, which every application-page address in these tests is built
// on.
std::string base() {
  return base_origin(base_url());
}

// State messages the tests emit as if they came from the module; kStopped is a last message and
// frees the relay's entry.
const std::string kPreparing = R"({"type":"state","state":"preparing"})";
const std::string kRecording = R"({"type":"state","state":"recording"})";
const std::string kStopped = R"({"type":"state","state":"stopped"})";

// `text` is pasted in without escaping, so it must hold no quote or backslash.
std::string partial(const std::string& text) {
  return R"({"type":"partial","speaker":"me","text":")" + text + "\"}";
}

// Until `check` holds; false after `timeout`.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = 20s) {
  // The check always runs at least once, even with a zero timeout; the 20 s default turns a hang
  // into a failure.
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// ---- the native module, as the relay sees it ------------------------------------
//
// The relay's calls go through these recorders. With `pass_through` they go on
// to the real entry points (whose platform the test scripts); without, the test
// plays the native module itself by calling emit().
struct Native {
  // Guards every field below: the recorders run on the test thread, on emitting lanes and on the
  // stop threads the relay starts.
  std::mutex mutex;
  // Session numbers given to start, in call order; the last one is the session the test works
  // with.
  std::vector<uint64_t> starts;
  // The thread each stop ran on, so a stop made on the caller's thread can be told from one the
  // relay moved to a thread of its own.
  std::vector<std::thread::id> stops;
  std::vector<std::string> emitted;  // what the native module sent, before the relay
  // Whether the recorders forward to the real entry points; RelayAndModule turns it on.
  bool pass_through = false;
  // A stop on any thread but this one is counted by threads_done() against threads_made.
  std::thread::id test_thread;
  int threads_made = 0;
};
Native& native() {
  // Allocated once and never freed, so a recorder running late on a detached stop thread never
  // touches a destroyed object.
  static Native* instance = new Native();
  return *instance;
}

// Handed to the real module in place of emit. It relays first and records afterwards, so
// native_ended() sees a last message only after the relay has handled it.
void recording_emit(uint64_t session, const char* json) {
  emit(session, json);
  std::lock_guard lock(native().mutex);
  native().emitted.push_back(json ? json : "<null>");
}

// The session is recorded under the mutex, but the module is called outside it. The module may
// call back through recording_emit on this same thread, and that takes the same mutex.
void recording_start(pelko_transcription_emit_fn emit_fn, uint64_t session) {
  bool pass;
  {
    std::lock_guard lock(native().mutex);
    native().starts.push_back(session);
    pass = native().pass_through;
  }
  // The relay must hand over its own emit. With pass_through, the module gets recording_emit
  // instead, which forwards to it.
  EXPECT_EQ(emit_fn, &emit);
  if (pass) pelko_transcription_start(recording_emit, session);
}

void recording_stop() {
  bool pass;
  {
    std::lock_guard lock(native().mutex);
    native().stops.push_back(std::this_thread::get_id());
    pass = native().pass_through;
  }
  // Forwarded outside the mutex, like the start.
  if (pass) pelko_transcription_stop();
}

// Counts each thread the relay asks for, then really makes it, so threads_done() knows how many
// off-thread stops to wait for.
int counted_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                   void* argument) {
  {
    std::lock_guard lock(native().mutex);
    ++native().threads_made;
  }
  return pthread_create(thread, attributes, run, argument);
}

// Fails every time, so the relay's stop thread can never be made.
int no_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  return EAGAIN;
}

// The stops made on threads the relay started have all been made.
bool threads_done() {
  std::lock_guard lock(native().mutex);
  int elsewhere = 0;
  for (auto id : native().stops) elsewhere += id != native().test_thread;
  // Equal once every thread the relay made has reached recording_stop; fewer stops means some are
  // still on their way.
  return elsewhere == native().threads_made;
}

// ---- the page ----------------------------------------------------------------

// A document of a window that polls its channels as the page's client does.
class Page {
 public:
  // `window` is the window's label and `doc` the document id used to poll.
  Page(FakeApp& app, std::string window, std::string doc)
      : app_(app), window_(std::move(window)), doc_(std::move(doc)) {}

  const std::string& doc() const { return doc_; }

  // Collects what has arrived: the texts of every channel of the document.
  const std::vector<std::string>& messages() {
    // Repeats until a pass neither runs a main-thread task nor takes a batch, since a task can
    // queue more messages or answer the pending poll.
    for (bool more = true; more;) {
      more = app_.run_main_thread_tasks() > 0;
      // A poll made on an earlier pass may have been answered since, by a main-thread task that
      // just ran.
      if (pending_ && pending_->text) {
        take(*pending_->text);
        pending_.reset();
        more = true;
      }
      // At most one poll is outstanding, and none is made once the document has been told it is
      // gone.
      if (!pending_ && !gone_) {
        pending_ = app_.poll(window_, doc_);
        // An answer that is already there is taken at once; otherwise the poll stays pending until
        // a later pass.
        if (pending_->text) {
          take(*pending_->text);
          pending_.reset();
          more = true;
        }
      }
    }
    return messages_;
  }
  // The document was told it is gone (its poll was answered null).
  bool gone() {
    // Drains first, so a null answer that has already arrived is seen.
    messages();
    return gone_;
  }

 private:
  void take(const std::string& text) {
    // A batch is a JSON array of pairs whose second item is the message text; JSON null means the
    // document is gone.
    auto batch = nlohmann::json::parse(text);
    if (batch.is_null()) {
      gone_ = true;
      return;
    }
    for (const auto& value : batch) messages_.push_back(value[1].get<std::string>());
  }

  FakeApp& app_;
  std::string window_;
  std::string doc_;
  // The outstanding poll, if any; its text is set once the fake app answers it.
  std::shared_ptr<framework::fake::PageAnswer> pending_;
  std::vector<std::string> messages_;
  bool gone_ = false;
};

class Relay : public ::testing::Test {
 protected:
  // The recorder and the relay are shared by all tests, so both are reset here before a new app is
  // built.
  void SetUp() override {
    {
      std::lock_guard lock(native().mutex);
      native().starts.clear();
      native().stops.clear();
      native().emitted.clear();
      native().pass_through = false;
      native().test_thread = std::this_thread::get_id();
      native().threads_made = 0;
    }
    // counted_thread rather than pthread_create, so TearDown can wait for the stop threads the
    // relay starts.
    use_transcription_calls({recording_start, recording_stop, counted_thread});

    // Built with the shell's own state, command dispatcher and setup, so commands go through the
    // same bridge and permissions as in the program.
    framework::Builder builder;
    builder.manage(std::make_shared<TrayState>());
    builder.invoke_handler(dispatch_command);
    builder.setup(setup);
    app_ = std::make_unique<FakeApp>(std::move(builder), app_context());
    ASSERT_TRUE(app_->run_setup());
    // The main window starts on the application page, so start() succeeds unless a test moves it.
    main()->set_url(base() + "/app");
  }

  void TearDown() override {
    // Every test leaves the relay idle for the next one: the session it left
    // behind ends as a native one would.
    if (uint64_t session = last_start()) emit(session, kStopped.c_str());
    // No stop thread of this test may count as the next one's.
    EXPECT_TRUE(eventually(threads_done));
    // Back to the default calls, so nothing after this fixture reaches the recorders.
    use_transcription_calls({});
  }

  // Each session the native module accepted or refused has sent its last message.
  static bool native_ended() {
    std::lock_guard lock(native().mutex);
    // A session counts as ended when the module's raw text is a refusal or a "stopped" state; the
    // total must match the number of starts.
    size_t ended = 0;
    for (auto& text : native().emitted) {
      auto message = nlohmann::json::parse(text);
      ended += message["type"] == "refused" || message["state"] == "stopped";
    }
    return ended == native().starts.size();
  }

  FakeWindow* main() { return app_->fake_window("main"); }

  // The page in `window`'s document `doc` calls start_transcription with a new channel.
  framework::fake::Reply start(const std::string& doc = "doc-1",
                               const std::string& window = "main") {
    // Each call gets a fresh channel id from channels_. The address passed along is always the
    // application page, yet the command judges by the window's own address, which set_url changes.
    return app_->call(window, base() + "/app", "start_transcription",
                      R"({"channel": {"__pelkoChannel": )" + std::to_string(++channels_) + "}}",
                      doc);
  }
  framework::fake::Reply stop() {
    // Always from doc-1 of the main window; stopping needs no session or channel.
    return app_->call("main", base() + "/app", "stop_transcription", "{}", "doc-1");
  }

  static uint64_t last_start() {
    std::lock_guard lock(native().mutex);
    // 0 when nothing has started. The relay numbers sessions from 1, so 0 never names one, and
    // TearDown relies on that.
    return native().starts.empty() ? 0 : native().starts.back();
  }
  static size_t starts() {
    std::lock_guard lock(native().mutex);
    return native().starts.size();
  }
  static std::vector<std::thread::id> stops() {
    std::lock_guard lock(native().mutex);
    return native().stops;
  }

  std::unique_ptr<FakeApp> app_;
  int channels_ = 0;
};

// ---- who may start --------------------------------------------------------------

TEST(IsAppPage, OnlyTheMainWindowOnTheApplicationsPages) {
  // An https base, so that default ports and case changes in the origin can be checked.
  auto https_base = url::Url::parse("https://app.example.com/");
  ASSERT_TRUE(https_base);
  // The parser lower-cases scheme and host, but the path compares exactly: "/app/../apps" becomes
  // "/apps", "%61pp" stays encoded, and "APP" differs. The blob URL has the inner origin, but its
  // path is the whole inner URL.
  const struct {
    std::string label;
    std::optional<std::string> address;
    bool app_page;
  } cases[] = {
      {"main", "https://app.example.com/app", true},
      {"main", "https://app.example.com/app/", true},
      {"main", "https://app.example.com/app/events/1700000000000?x=1#y", true},
      {"main", "https://app.example.com/app?next=/elsewhere", true},
      {"main", "https://app.example.com/app#/apps", true},
      {"main", "https://app.example.com:443/app", true},  // the default port
      {"main", "HTTPS://APP.example.com/app", true},
      {"main", "https://app.example.com/apps", false},
      {"main", "https://app.example.com/application", false},
      {"main", "https://app.example.com/", false},
      {"main", "https://app.example.com/x/app", false},
      {"main", "https://app.example.com/app/../apps", false},
      {"main", "https://app.example.com/%61pp", false},
      {"main", "https://app.example.com/APP", false},
      {"main", "http://app.example.com/app", false},
      {"main", "https://app.example.com:8443/app", false},
      {"main", "https://www.app.example.com/app", false},
      {"main", "blob:https://app.example.com/app", false},
      {"main", "pelko-app://localhost/index.html?next=%2Fapp", false},
      {"main", "about:blank", false},
      {"main", "not a url", false},
      {"main", std::nullopt, false},
      {"main", "", false},
      {"file-1700000000000", "https://app.example.com/app", false},
      {"settings", "https://app.example.com/app", false},
      {"Main", "https://app.example.com/app", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_page(c.label, c.address, *https_base), c.app_page)
        << c.label << " " << c.address.value_or("<none>");
  }
}

TEST_F(Relay, StartsFromTheApplicationPageOnly) {
  const std::string other_port = "http://localhost:1";
  // Each address differs from the application page in scheme, origin or path, so none of these
  // starts reaches the native calls.
  const std::vector<std::string> addresses = {
      "pelko-app://localhost/index.html", base() + "/apps", base() + "/",
      base() + "/signin#code=1", other_port + "/app", "https://localhost/app"};
  for (const std::string& address : addresses) {
    main()->set_url(address);
    EXPECT_EQ(start().error, "not_app_page") << address;
  }
  EXPECT_EQ(starts(), 0u);

  // A path under "/app/" qualifies as well as "/app" itself.
  main()->set_url(base() + "/app/settings/display");
  EXPECT_EQ(start().error, std::nullopt);
  EXPECT_EQ(starts(), 1u);
}

// Channels that go nowhere, for calling the command body directly.
class NoDocument final : public framework::ChannelSink {
 public:
  bool post(uint64_t, std::string) override { return true; }
};

TEST_F(Relay, AnotherWindowIsNeverTheApplicationPage) {
  framework::WindowSpec spec;
  spec.label = "second";
  spec.url = base() + "/app";
  auto made = app_->create_window(std::move(spec));
  ASSERT_TRUE(made);
  // The bridge refuses it before the command runs (the permissions grant the
  // commands to the main window only); the command body refuses it too.
  EXPECT_EQ(start("doc-2", "second").error, "Command start_transcription not allowed by ACL");
  // The command body is called directly, with a sink that accepts every value, which skips the
  // bridge's permission check.
  framework::Channel channel(1, std::make_shared<NoDocument>());
  EXPECT_EQ(start_transcription(**made, channel), "not_app_page");
  EXPECT_EQ(start_transcription(*main(), channel), std::nullopt);
  // The entry is taken now, yet the second window still gets not_app_page rather than
  // already_running, because the caller is checked first.
  EXPECT_EQ(start_transcription(**made, channel), "not_app_page");
  EXPECT_EQ(starts(), 1u);
}

TEST_F(Relay, NotAppPageComesBeforeAlreadyRunning) {
  ASSERT_EQ(start().error, std::nullopt);
  main()->set_url(base() + "/apps");
  // A session is running, but the caller check answers first.
  EXPECT_EQ(start().error, "not_app_page");
  main()->set_url(base() + "/app");
  EXPECT_EQ(start().error, "already_running");
  EXPECT_EQ(starts(), 1u);
}

// ---- the state table ----------------------------------------------------------

TEST_F(Relay, AnAttachedSessionReachesItsPageUntilItsLastMessage) {
  const std::vector<std::string> lasts = {kStopped, R"({"type":"refused","reason":"x"})"};
  for (const std::string& last : lasts) {
    SCOPED_TRACE(last);
    // Each round uses a document id that the previous round did not use, because channels_ grows
    // with every start.
    Page page(*app_, "main", "doc-" + std::to_string(channels_));
    ASSERT_EQ(start(page.doc()).error, std::nullopt);
    uint64_t session = last_start();
    emit(session, kPreparing.c_str());
    emit(session, kRecording.c_str());
    // A refused start leaves the attached channel and the page's messages untouched.
    EXPECT_EQ(start(page.doc()).error, "already_running");
    emit(session, last.c_str());
    EXPECT_EQ(page.messages(), (std::vector<std::string>{kPreparing, kRecording, last}));

    // Idle again: the next start takes the next number; the old session's
    // messages go nowhere.
    ASSERT_EQ(start(page.doc()).error, std::nullopt);
    // Session numbers only grow, so the old session's late messages cannot be taken for the new
    // one's.
    EXPECT_EQ(last_start(), session + 1);
    emit(session, partial("late").c_str());
    // A stale "stopped" does not free the new entry: emit ignores any session but the running one.
    emit(session, kStopped.c_str());
    EXPECT_EQ(start(page.doc()).error, "already_running");
    EXPECT_EQ(page.messages().size(), 3u);
    // Ends the second session so the next round starts from idle.
    emit(session + 1, kStopped.c_str());
  }
}

TEST_F(Relay, MessagesAreRelayedAsTheyWereMade) {
  Page page(*app_, "main", "doc-1");
  ASSERT_EQ(start().error, std::nullopt);
  uint64_t session = last_start();
  const struct {
    std::string sent;
    std::optional<std::string> received;  // nothing: dropped
  } cases[] = {
      {R"({"type":"segment","seq":1,"speaker":"others","startedMs":1750,"endedMs":2500,"text":"Hi"})",
       R"({"type":"segment","seq":1,"speaker":"others","startedMs":1750,"endedMs":2500,"text":"Hi"})"},
      {R"({"type":"state","state":"downloading","progress":0.25})",
       R"({"type":"state","state":"downloading","progress":0.25})"},
      {"{ \"type\" : \"partial\" ,\n \"speaker\":\"me\", \"text\":\"\\u00e9t\u00e9\" }",
       R"({"type":"partial","speaker":"me","text":"été"})"},
      // Ill-formed UTF-8 is replaced, then parsed.
      {"{\"type\":\"partial\",\"speaker\":\"me\",\"text\":\"a\xff\xc3\"}",
       "{\"type\":\"partial\",\"speaker\":\"me\",\"text\":\"a\xef\xbf\xbd\xef\xbf\xbd\"}"},
      // Any JSON value that is not a last message goes through.
      {"[1,2]", "[1,2]"},
      {"\"text\"", "\"text\""},
      {R"({"type":"state","state":"Stopped"})", R"({"type":"state","state":"Stopped"})"},
      {R"({"type":["refused"]})", R"({"type":["refused"]})"},
      {R"({"state":"stopped"})", R"({"state":"stopped"})"},
      {R"({"type":"state","state":null})", R"({"type":"state","state":null})"},
      // Not JSON: dropped.
      {"", std::nullopt},
      {"{", std::nullopt},
      {R"({"type":"state","state":"stopped"} x)", std::nullopt},
      {"{'type':'refused'}", std::nullopt},
      {"NaN", std::nullopt},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    emit(session, c.sent.c_str());
    if (c.received) expected.push_back(*c.received);
  }
  // A null text is ignored like the dropped ones; none of them ends the session, as the
  // already_running below shows.
  emit(session, nullptr);
  EXPECT_EQ(page.messages(), expected);
  EXPECT_EQ(start().error, "already_running");
}

TEST_F(Relay, WhatEndsASession) {
  const std::string endings[] = {
      R"({"type":"state","state":"stopped"})",
      R"({"state":"stopped","type":"state","progress":1})",
      R"({"type":"refused","reason":"speech_unavailable"})",
      R"({"type":"refused"})",
      R"({"type":"refused","reason":7})",
  };
  for (const std::string& ending : endings) {
    // Each start succeeds only if the previous ending freed the entry: "stopped" with extra fields
    // or keys in any order, and "refused" with any reason or none.
    ASSERT_EQ(start().error, std::nullopt) << ending;
    emit(last_start(), ending.c_str());
  }
  ASSERT_EQ(start().error, std::nullopt);
}

TEST_F(Relay, MessagesOfAnotherSessionAreDropped) {
  Page page(*app_, "main", "doc-1");
  emit(1, kStopped.c_str());  // idle: nothing to relay to
  ASSERT_EQ(start().error, std::nullopt);
  uint64_t session = last_start();
  // Neighbouring, zero and maximum session numbers are all ignored, including their "stopped".
  for (uint64_t other : {session - 1, session + 1, uint64_t{0}, UINT64_MAX}) {
    emit(other, partial("other").c_str());
    emit(other, kStopped.c_str());
  }
  emit(session, partial("mine").c_str());
  EXPECT_EQ(page.messages(), (std::vector<std::string>{partial("mine")}));
  EXPECT_EQ(start().error, "already_running");
}

TEST_F(Relay, StopTranscriptionStopsTheNativeSessionAndChangesNothing) {
  // Harmless with nothing running.
  EXPECT_EQ(stop().error, std::nullopt);
  // The stop reaches the native calls even when idle; the relay keeps no state for it.
  EXPECT_EQ(stops().size(), 1u);

  Page page(*app_, "main", "doc-1");
  ASSERT_EQ(start().error, std::nullopt);
  EXPECT_EQ(stop().error, std::nullopt);
  // Both stops ran on the calling thread; only emit() moves a stop elsewhere.
  EXPECT_EQ(stops(), (std::vector<std::thread::id>(2, std::this_thread::get_id())));
  // Winding down: still running until "stopped", and the page gets it all.
  EXPECT_EQ(start().error, "already_running");
  emit(last_start(), partial("last words").c_str());
  emit(last_start(), kStopped.c_str());
  EXPECT_EQ(page.messages(), (std::vector<std::string>{partial("last words"), kStopped}));
  EXPECT_EQ(start().error, std::nullopt);
}

TEST_F(Relay, ANewDocumentDetachesTheSessionAndStopsIt) {
  // Idle: nothing is stopped.
  main()->fire_page_load_started();
  EXPECT_TRUE(stops().empty());

  Page old_page(*app_, "main", "doc-1");
  ASSERT_EQ(start(old_page.doc()).error, std::nullopt);
  uint64_t session = last_start();
  emit(session, kRecording.c_str());
  EXPECT_EQ(old_page.messages(), (std::vector<std::string>{kRecording}));
  emit(session, partial("before").c_str());  // not collected before the document goes
  main()->fire_page_load_started();
  // The page-load hook stops on the calling thread, after it has released the relay's lock.
  EXPECT_EQ(stops(), (std::vector<std::thread::id>{std::this_thread::get_id()}));

  // Detached: the new document's start waits for the old session's end, and
  // nothing of it reaches any page.
  Page new_page(*app_, "main", "doc-2");
  EXPECT_EQ(start(new_page.doc()).error, "already_running");
  // Dropped: the entry has no channel, and this is not a last message.
  emit(session, partial("after").c_str());
  // Loading yet another document stops the native session again.
  main()->fire_page_load_started();
  // Every page load while a session is detached asks the native session to stop again.
  EXPECT_EQ(stops().size(), 2u);
  Page third_page(*app_, "main", "doc-3");
  EXPECT_EQ(start(third_page.doc()).error, "already_running");
  emit(session, kStopped.c_str());

  EXPECT_EQ(old_page.messages(), (std::vector<std::string>{kRecording}));
  // The old document's poll was answered null.
  EXPECT_TRUE(old_page.gone());
  EXPECT_TRUE(new_page.messages().empty());
  EXPECT_EQ(start(third_page.doc()).error, std::nullopt);
  EXPECT_EQ(last_start(), session + 1);
  EXPECT_EQ(stops().size(), 2u);
}

// A page that can no longer be reached: its document is gone without a new
// one loading in the main window (its client said so, the window closed).
TEST_F(Relay, ADocumentThatIsGoneCostsTheSessionOnce) {
  Page page(*app_, "main", "doc-1");
  ASSERT_EQ(start().error, std::nullopt);
  uint64_t session = last_start();
  emit(session, kRecording.c_str());
  EXPECT_EQ(page.messages(), (std::vector<std::string>{kRecording}));
  // The page's client reports its document gone, so later sends on its channel are not delivered.
  app_->page_message("main", R"({"kind":"gone","doc":"doc-1","url":"","origin":"null"})");

  std::thread::id emitter;
  std::thread lane([&] {
    emitter = std::this_thread::get_id();
    // This send fails, so the relay detaches the channel and starts a stop thread.
    emit(session, partial("lost").c_str());
    // The entry is detached now, so this message is dropped and no second stop is asked for.
    emit(session, partial("dropped").c_str());
  });
  lane.join();
  // One stop, on a thread of its own: neither the lane's nor this one.
  ASSERT_TRUE(eventually([] { return stops().size() == 1; }));
  EXPECT_NE(stops()[0], emitter);
  EXPECT_NE(stops()[0], std::this_thread::get_id());
  EXPECT_EQ(start("doc-2").error, "already_running");
  emit(session, kStopped.c_str());
  EXPECT_EQ(start("doc-2").error, std::nullopt);
  // Leaves time for a second stop thread to show up; the count must still be one.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stops().size(), 1u);
}

TEST_F(Relay, ALastMessageThatCannotBeDeliveredStopsNothing) {
  ASSERT_EQ(start().error, std::nullopt);
  app_->page_message("main", R"({"kind":"gone","doc":"doc-1","url":"","origin":"null"})");
  // A last message frees the entry even when it cannot be delivered, so no stop is asked for.
  emit(last_start(), R"({"type":"refused","reason":"microphone_denied"})");
  EXPECT_EQ(start("doc-2").error, std::nullopt);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(stops().empty());
}

TEST_F(Relay, APageThatNeverCollectsItsMessagesIsDetachedAtTheQueuesBound) {
  Page page(*app_, "main", "doc-1");
  ASSERT_EQ(start().error, std::nullopt);
  uint64_t session = last_start();
  const std::string text = partial("x");
  // Fills the page's queue exactly to its bound while the page collects nothing.
  for (size_t i = 0; i < framework::ChannelQueue::kMaxQueuedValues; ++i) emit(session, text.c_str());
  EXPECT_TRUE(stops().empty());
  // The queue refuses this send, so the relay detaches the channel and stops the session on a
  // thread of its own.
  emit(session, text.c_str());  // one past the bound
  ASSERT_TRUE(eventually([] { return stops().size() == 1; }));
  // Later messages are dropped without further stops.
  for (int i = 0; i < 100; ++i) emit(session, text.c_str());
  EXPECT_TRUE(page.gone());
  // The queued messages never reach the page; it only learns that it is gone.
  EXPECT_TRUE(page.messages().empty());
  EXPECT_EQ(start("doc-2").error, "already_running");
  emit(session, kStopped.c_str());
  EXPECT_EQ(start("doc-2").error, std::nullopt);
  EXPECT_EQ(stops().size(), 1u);
}

TEST_F(Relay, EmitFromManyThreadsAtOnce) {
  Page page(*app_, "main", "doc-1");
  ASSERT_EQ(start().error, std::nullopt);
  uint64_t session = last_start();
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;  // all of them fit in the page's queue
  std::atomic<bool> go{false};
  std::vector<std::thread> lanes;
  for (int t = 0; t < kThreads; ++t) {
    // Each lane waits for `go`, so all four start together and contend for the relay's lock.
    lanes.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        emit(session, partial(std::to_string(t) + "-" + std::to_string(i)).c_str());
      }
    });
  }
  // Meanwhile the page collects and the main thread delivers.
  go = true;
  for (auto& lane : lanes) lane.join();
  emit(session, kStopped.c_str());

  const auto& messages = page.messages();
  // 4 × 2000 = 8000 partials plus the final "stopped", none lost.
  ASSERT_EQ(messages.size(), size_t{kThreads * kEach + 1});
  EXPECT_EQ(messages.back(), kStopped);
  // Each thread's messages in the order it sent them.
  std::vector<int> next(kThreads, 0);
  // Lanes interleave freely, but each lane's messages keep their order because emit() sends under
  // the lock.
  for (size_t i = 0; i + 1 < messages.size(); ++i) {
    auto text = nlohmann::json::parse(messages[i])["text"].get<std::string>();
    int t = std::stoi(text.substr(0, text.find('-')));
    ASSERT_EQ(text, std::to_string(t) + "-" + std::to_string(next[t])) << i;
    ++next[t];
  }
  // A page that keeps up never causes a stop.
  EXPECT_TRUE(stops().empty());
  EXPECT_EQ(start().error, std::nullopt);
}

TEST_F(Relay, EmitAndTheCommandsAtOnce) {
  // Lanes keep sending while the page starts, stops and navigates: whatever
  // the interleaving, the relay ends idle once the last message is in.
  std::atomic<bool> done{false};
  std::atomic<uint64_t> session{0};
  std::thread lane([&] {
    while (!done) {
      // Zero means no session has started yet; the lane then only yields.
      if (uint64_t s = session.load()) emit(s, partial("x").c_str());
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 50; ++round) {
    Page page(*app_, "main", "doc-" + std::to_string(round));
    ASSERT_EQ(start(page.doc()).error, std::nullopt);
    session = last_start();
    // Odd rounds detach through a page load, even rounds through the document going away.
    if (round % 2) {
      main()->fire_page_load_started();
    } else {
      app_->page_message("main", R"({"kind":"gone","doc":")" + page.doc() +
                                     R"(","url":"","origin":"null"})");
    }
    std::this_thread::sleep_for(1ms);
    // Ends the round's session, whatever the lane sent meanwhile, so the next round's start finds
    // the entry free.
    emit(session, kStopped.c_str());
  }
  done = true;
  lane.join();
  // Runs the tasks the last round queued before the final start.
  app_->run_main_thread_tasks();
  EXPECT_EQ(start("doc-last").error, std::nullopt);
}

using RelayDeathTest = Relay;

TEST_F(RelayDeathTest, AStopWithoutAThreadEndsTheProgram) {
  // The threadsafe style re-runs the test binary for the death check instead of forking a process
  // that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(start().error, std::nullopt);
  uint64_t session = last_start();
  app_->page_message("main", R"({"kind":"gone","doc":"doc-1","url":"","origin":"null"})");
  // The calls are replaced inside the death statement, so only the child process gets no_thread.
  // Its undeliverable send then needs a stop thread it cannot have.
  EXPECT_DEATH(
      {
        use_transcription_calls({recording_start, recording_stop, no_thread});
        emit(session, partial("undeliverable").c_str());
      },
      "pelko: couldn't start a thread to stop the transcription: ");
}

// ---- with the real entry points ------------------------------------------------

class RelayAndModule : public Relay {
 protected:
  // Every relay call goes on to the real entry points, whose platform is the fake installed here.
  void SetUp() override {
    Relay::SetUp();
    {
      std::lock_guard lock(native().mutex);
      native().pass_through = true;
    }
    transcription::useEntryPointPlatform(std::make_shared<transcription::Platform>(fake_.platform()));
  }
  void TearDown() override {
    // The module's sessions end before its platform goes.
    pelko_transcription_stop();
    EXPECT_TRUE(eventually(native_ended));
    transcription::useEntryPointPlatform(nullptr);
    Relay::TearDown();
  }
  fake::FakePlatform fake_;
};

TEST_F(RelayAndModule, ARefusalOnTheStartingThreadReachesThePage) {
  // An unsupported platform makes the module refuse; the platform is installed again after the
  // change.
  fake_.supported = false;
  transcription::useEntryPointPlatform(std::make_shared<transcription::Platform>(fake_.platform()));
  Page page(*app_, "main", "doc-1");
  // The module refuses on this thread, inside the start: the relay's lock is free.
  ASSERT_EQ(start().error, std::nullopt);
  EXPECT_EQ(page.messages(),
            (std::vector<std::string>{R"({"type":"refused","reason":"os_too_old"})"}));
  // The refusal freed the entry, so a second start is accepted and refused the same way.
  ASSERT_EQ(start().error, std::nullopt);
  EXPECT_EQ(page.messages().size(), 2u);
}

TEST_F(RelayAndModule, ASessionFromStartToStopped) {
  Page page(*app_, "main", "doc-1");
  ASSERT_EQ(start().error, std::nullopt);
  // "preparing" and "recording" arrive on their own after the start.
  ASSERT_TRUE(eventually([&] { return page.messages().size() == 2; }));
  EXPECT_EQ(page.messages(), (std::vector<std::string>{kPreparing, kRecording}));

  // 4096 frames of stereo float silence at 48 kHz, delivered through fake_.me.
  transcription::PcmBuffer buffer = fake::silence({48000, 2, transcription::SampleType::kFloat32}, 4096);
  ASSERT_TRUE(fake_.me->deliver(buffer.view()));
  fake_.speech->analyzer(0)->transcriber().push("hello", false);
  // The expected segment reads the last two arguments as start 0.5 s and length 1.25 s: 500 ms +
  // 1250 ms gives endedMs 1750.
  fake_.speech->analyzer(0)->transcriber().push("hello there", true, 0.5, 1.25);
  ASSERT_TRUE(eventually([&] { return page.messages().size() == 4; }));
  EXPECT_EQ(start().error, "already_running");
  EXPECT_EQ(stop().error, std::nullopt);
  ASSERT_TRUE(eventually([&] { return page.messages().size() == 5; }));
  EXPECT_EQ(page.messages(),
            (std::vector<std::string>{
                kPreparing, kRecording, partial("hello"),
                R"({"type":"segment","seq":1,"speaker":"me","startedMs":500,"endedMs":1750,"text":"hello there"})",
                kStopped}));
  // The module's "stopped" freed the entry.
  ASSERT_EQ(start().error, std::nullopt);
  // A new session again sends "preparing" and "recording", raising the page's count from 5 to 7.
  ASSERT_TRUE(eventually([&] { return page.messages().size() == 7; }));
}

TEST_F(RelayAndModule, NavigationDuringASessionStopsItOnceAndItsEndFreesTheEntry) {
  Page old_page(*app_, "main", "doc-1");
  ASSERT_EQ(start(old_page.doc()).error, std::nullopt);
  ASSERT_TRUE(eventually([&] { return old_page.messages().size() == 2; }));
  main()->fire_page_load_started();
  // The page load stopped once, on the test thread.
  EXPECT_EQ(stops().size(), 1u);
  Page new_page(*app_, "main", "doc-2");
  // The native session ends with "stopped", which goes nowhere.
  ASSERT_TRUE(eventually(native_ended));
  // Both of the fake platform's sources were stopped exactly once.
  EXPECT_EQ(fake_.me->stops(), 1);
  EXPECT_EQ(fake_.others->stops(), 1);
  EXPECT_TRUE(new_page.messages().empty());
  EXPECT_EQ(old_page.messages(), (std::vector<std::string>{kPreparing, kRecording}));
  ASSERT_EQ(start(new_page.doc()).error, std::nullopt);
  ASSERT_TRUE(eventually([&] { return new_page.messages().size() == 2; }));
  // The new session needed no further stop.
  EXPECT_EQ(stops().size(), 1u);
}

}  // namespace
}  // namespace pelko
