/*
 * Tests the two C entry points against a FakePlatform installed through useEntryPointPlatform,
 * with MessageLog recording each message's text and calling thread under the session number it was
 * given. The cases cover four behaviours: an unsupported system refused at once, and the
 * single-session slot (a second start refused while the first is held in its preflight). They also
 * cover starts accepted again after a final message, a refused session and a failed spawn, and
 * stops repeated before, during and after a session. TearDown passes null so that later tests get
 * linuxPlatform() back.
 */
#include "PelkoTranscription/entry_points.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "PelkoTranscription/include/pelko_transcription.h"
#include "PelkoTranscription/locale.h"
#include "PelkoTranscription/testing/fake_platform.h"
#include "PelkoTranscription/testing/message_log.h"

namespace pelko::transcription {
namespace {

using namespace testing;

class EntryPoints : public ::testing::Test {
 protected:
  void use(FakePlatform& fake) {
    useEntryPointPlatform(std::make_shared<const Platform>(fake.platform()));
  }
  void TearDown() override { useEntryPointPlatform(nullptr); }
};

TEST_F(EntryPoints, AnUnsupportedSystemRefusesAtOnceOnTheCallingThread) {
  FakePlatform fake;
  fake.supported = false;
  use(fake);
  MessageLog log;
  pelko_transcription_start(&MessageLog::record, log.session());
  auto received = log.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].text, refused("os_too_old"));
  // The refusal arrives on the calling thread before start returns, and no preflight runs.
  EXPECT_EQ(received[0].thread, std::this_thread::get_id());
  pelko_transcription_stop();  // does nothing
  EXPECT_EQ(fake.preflight->checks(), 0);
  EXPECT_EQ(log.texts().size(), 1u);
}

TEST_F(EntryPoints, ASecondStartIsRefusedWithItsOwnNumberAndTheFirstGoesOn) {
  FakePlatform fake;
  Gate hold;
  // `hold` keeps the first session inside its preflight; waiting on `entered` ensures the slot is
  // taken before the second start.
  fake.preflight->hold = &hold;
  use(fake);
  MessageLog first, second;
  pelko_transcription_start(&MessageLog::record, first.session());
  fake.preflight->entered.wait();

  pelko_transcription_start(&MessageLog::record, second.session());
  auto received = second.received();
  ASSERT_EQ(received.size(), 1u);
  // The refusal goes out with the second start's own session number, so it lands in `second`, not
  // `first`.
  EXPECT_EQ(received[0].text, refused("already_running"));
  EXPECT_EQ(received[0].thread, std::this_thread::get_id());

  hold.open();  // the first session goes on: it records until stopped
  ASSERT_TRUE(first.waitFor(kRecording));
  pelko_transcription_stop();
  ASSERT_TRUE(first.waitForFinal());
  EXPECT_EQ(first.texts(), (std::vector<std::string>{kPreparing, kRecording, kStopped}));
  EXPECT_EQ(second.texts().size(), 1u);
  // One preflight check in all: the refused start never reached the preflight.
  EXPECT_EQ(fake.preflight->checks(), 1);
}

// Starts a new session from inside the callback, on another thread, as soon
// as the final message of the previous one arrives.
// The test joins the starter once it has been handed over (the new session
// can be recording before the callback has stored its thread).
struct Chain {
  static inline MessageLog* next = nullptr;
  static inline std::mutex lock;
  static inline std::condition_variable stored;
  static inline std::thread starter;  // guarded by lock
  static void emit(uint64_t session, const char* json) {
    MessageLog::record(session, json);
    if (std::string(json) == kStopped && next) {
      // std::exchange clears `next`, so only the first stopped message starts a new session.
      MessageLog* log = std::exchange(next, nullptr);
      std::thread thread([log] { pelko_transcription_start(&MessageLog::record, log->session()); });
      {
        std::lock_guard guard(lock);
        // Stored under the lock because the new session may already be recording before this line
        // runs; joinStarter waits for it.
        starter = std::move(thread);
      }
      stored.notify_all();
    }
  }
  static void joinStarter() {
    std::unique_lock guard(lock);
    // Waits until the callback has stored a joinable thread, then waits for that start call to
    // return.
    stored.wait(guard, [] { return starter.joinable(); });
    starter.join();
  }
};

TEST_F(EntryPoints, AStartRightAfterTheFinalMessageIsAccepted) {
  FakePlatform fake;
  use(fake);
  MessageLog first, second;
  Chain::next = &second;
  pelko_transcription_start(&Chain::emit, first.session());
  ASSERT_TRUE(first.waitFor(kRecording));
  pelko_transcription_stop();
  ASSERT_TRUE(first.waitForFinal());
  // Accepted only if the first session's slot is free by the time the new thread takes the lock.
  ASSERT_TRUE(second.waitFor(kRecording));  // not "already_running"
  Chain::joinStarter();
  pelko_transcription_stop();
  ASSERT_TRUE(second.waitForFinal());
  EXPECT_EQ(second.texts(), (std::vector<std::string>{kPreparing, kRecording, kStopped}));
}

TEST_F(EntryPoints, AStartAfterARefusedSessionIsAccepted) {
  FakePlatform fake;
  // The preflight refuses, and the session must still free the slot for the second start.
  fake.preflight->answer = "microphone_denied";
  use(fake);
  MessageLog first, second;
  pelko_transcription_start(&MessageLog::record, first.session());
  ASSERT_TRUE(first.waitForFinal());
  EXPECT_EQ(first.texts(), (std::vector<std::string>{kPreparing, refused("microphone_denied")}));
  pelko_transcription_start(&MessageLog::record, second.session());
  ASSERT_TRUE(second.waitForFinal());
  EXPECT_EQ(second.texts(), (std::vector<std::string>{kPreparing, refused("microphone_denied")}));
}

TEST_F(EntryPoints, AStartWithoutATaskEndsAtOnceAndFreesTheSlot) {
  FakePlatform fake;
  use(fake);
  MessageLog failed, next;
  // Only the "session" spawn fails, so Session::start returns false and the entry point clears the
  // slot and sends stopped itself; null restores normal spawns for the next start.
  Task::failSpawnsForTesting([](std::string_view purpose) { return purpose == "session"; });
  pelko_transcription_start(&MessageLog::record, failed.session());
  Task::failSpawnsForTesting(nullptr);
  EXPECT_EQ(failed.texts(), (std::vector<std::string>{kStopped}));

  pelko_transcription_start(&MessageLog::record, next.session());
  ASSERT_TRUE(next.waitFor(kRecording));
  pelko_transcription_stop();
  ASSERT_TRUE(next.waitForFinal());
  EXPECT_EQ(next.texts(), (std::vector<std::string>{kPreparing, kRecording, kStopped}));
  EXPECT_EQ(failed.texts().size(), 1u);
}

TEST_F(EntryPoints, StopWithoutASessionOrTwiceIsHarmless) {
  FakePlatform fake;
  use(fake);
  pelko_transcription_stop();
  pelko_transcription_stop();
  MessageLog log;
  pelko_transcription_start(&MessageLog::record, log.session());
  ASSERT_TRUE(log.waitFor(kRecording));
  pelko_transcription_stop();
  pelko_transcription_stop();
  ASSERT_TRUE(log.waitForFinal());
  pelko_transcription_stop();
  EXPECT_EQ(log.texts(), (std::vector<std::string>{kPreparing, kRecording, kStopped}));
  // Five stop calls, two before any session and one after its end, count as a single stop.
  EXPECT_EQ(fake.me->stops(), 1);
}

TEST_F(EntryPoints, TheBuildsOwnPlatformPassesThePreflightForItsLocale) {
  // Test builds are made for en-US, whose model comes with the system: the
  // session gets past the preflight to its audio sources (which may or may
  // not start here) and ends with "stopped" after a stop.
  if (kTranscriptionLocale != "en-US") GTEST_SKIP() << "built for " << kTranscriptionLocale;
  MessageLog log;
  pelko_transcription_start(&MessageLog::record, log.session());
  // Either recording or stopped, after at least two messages, ends the wait, since the real audio
  // sources may or may not start.
  ASSERT_TRUE(log.waitUntil([](const std::vector<std::string>& texts) {
    return texts.size() >= 2 && (texts.back() == kRecording || texts.back() == kStopped);
  }));
  pelko_transcription_stop();
  ASSERT_TRUE(log.waitForFinal());
  auto texts = log.texts();
  EXPECT_EQ(texts.front(), kPreparing);
  EXPECT_EQ(texts.back(), kStopped);
  for (const auto& text : texts) EXPECT_EQ(text.find("refused"), std::string::npos) << text;
}

}  // namespace
}  // namespace pelko::transcription
