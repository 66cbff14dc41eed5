/*
 * Keeps every session's JSON messages in one process-wide store keyed by session number. The plain
 * C callback record gets only that number, and with it files each message together with its
 * thread. Each MessageLog takes a fresh number from a shared counter, reads and waits on its own
 * entry, and erases it on destruction. The free functions build the exact texts a session is
 * expected to send.
 */
#include "PelkoTranscription/testing/message_log.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace pelko::transcription::testing {
namespace {

struct Store {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint64_t, std::vector<Received>> bySession;
};

Store& store() {
  // Allocated once and never destroyed, so the store stays usable during static destruction.
  static Store* const instance = new Store();
  return *instance;
}

// fetch_add hands each log a distinct number, even when logs are made on several threads.
std::atomic<uint64_t> nextSession{1'000'000};

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

MessageLog::MessageLog() : session_(nextSession.fetch_add(1)) {}

MessageLog::~MessageLog() {
  std::lock_guard lock(store().mutex);
  store().bySession.erase(session_);
}

void MessageLog::record(uint64_t session, const char* json) {
  if (!json) return;
  Store& s = store();
  {
    std::lock_guard lock(s.mutex);
    // operator[] creates the session's list on its first message.
    s.bySession[session].push_back(Received{json, std::this_thread::get_id()});
  }
  s.changed.notify_all();
}

std::vector<Received> MessageLog::received() const {
  std::lock_guard lock(store().mutex);
  auto it = store().bySession.find(session_);
  // Returns a copy, so the caller reads it without the lock.
  return it == store().bySession.end() ? std::vector<Received>{} : it->second;
}

std::vector<std::string> MessageLog::texts() const {
  std::vector<std::string> out;
  for (auto& r : received())
    out.push_back(r.text);
  return out;
}

bool MessageLog::waitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                           std::chrono::milliseconds timeout) const {
  Store& s = store();
  std::unique_lock lock(s.mutex);
  // The predicate rebuilds the text list on every wake with the store's mutex held. Any session's
  // message wakes every waiter to recheck, and `done` must not call this log's other methods,
  // which lock the same mutex.
  return s.changed.wait_for(lock, timeout, [&] {
    std::vector<std::string> texts;
    if (auto it = s.bySession.find(session_); it != s.bySession.end()) {
      for (auto& r : it->second)
        texts.push_back(r.text);
    }
    return done(texts);
  });
}

bool MessageLog::waitForCount(size_t count, std::chrono::milliseconds timeout) const {
  return waitUntil([count](const auto& texts) { return texts.size() >= count; }, timeout);
}

bool MessageLog::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  return waitUntil(
      [&](const auto& texts) {
        for (auto& t : texts) {
          if (t == text) return true;
        }
        return false;
      },
      timeout);
}

bool MessageLog::waitForFinal(std::chrono::milliseconds timeout) const {
  return waitUntil(
      [](const auto& texts) {
        for (auto& t : texts) {
          // rfind at position 0 is a prefix test, so any refused message ends the wait, whatever
          // its reason.
          if (t == kStopped || t.rfind(R"({"type":"refused")", 0) == 0) return true;
        }
        return false;
      },
      timeout);
}

std::string refused(const std::string& reason) {
  return R"({"type":"refused","reason":)" + quoted(reason) + "}";
}

std::string sourceFailed(Speaker speaker) {
  return R"({"type":"sourceFailed","speaker":)" + quoted(std::string(text(speaker))) + "}";
}

std::string partial(Speaker speaker, const std::string& text) {
  return R"({"type":"partial","speaker":)" + quoted(std::string(transcription::text(speaker))) +
         R"(,"text":)" + quoted(text) + "}";
}

std::string segment(int64_t seq, Speaker speaker, int64_t startedMs, int64_t endedMs,
                    const std::string& text) {
  // Fields come in a fixed order, type, seq, speaker, startedMs, endedMs, text, since tests
  // compare whole strings.
  return R"({"type":"segment","seq":)" + std::to_string(seq) + R"(,"speaker":)" +
         quoted(std::string(transcription::text(speaker))) + R"(,"startedMs":)" +
         std::to_string(startedMs) + R"(,"endedMs":)" + std::to_string(endedMs) + R"(,"text":)" +
         quoted(text) + "}";
}

}  // namespace pelko::transcription::testing
