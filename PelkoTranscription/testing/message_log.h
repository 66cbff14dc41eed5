// Collects the JSON texts a session sends, per session number, through a
// plain C callback, as the shell's own callback receives them.
//
//   MessageLog log;                       // a session number of its own
//   Session s(log.emitter(), ...);
//   log.waitForFinal();                   // "stopped" or "refused"
//   EXPECT_EQ(log.texts(), (std::vector<std::string>{...}));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PelkoTranscription/message.h"

namespace pelko::transcription::testing {

struct Received {
  std::string text;
  std::thread::id thread;
};

class MessageLog {
 public:
  MessageLog();  // takes a session number no other log has
  ~MessageLog();

  uint64_t session() const { return session_; }
  Emitter emitter() const { return Emitter{&MessageLog::record, session_}; }

  // The C callback: records `json` under `session`. Null texts are ignored.
  static void record(uint64_t session, const char* json);

  std::vector<std::string> texts() const;
  std::vector<Received> received() const;

  // Waits until `done` holds for the texts so far; false after `timeout`.
  bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool waitForCount(size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool waitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Until the session's last message ("stopped" or "refused") arrived.
  bool waitForFinal(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  uint64_t session_;
};

// Texts of the fixed messages, for readable expectations.
inline const std::string kPreparing = R"({"type":"state","state":"preparing"})";
inline const std::string kRecording = R"({"type":"state","state":"recording"})";
inline const std::string kStopped = R"({"type":"state","state":"stopped"})";
std::string refused(const std::string& reason);
std::string sourceFailed(Speaker speaker);
std::string partial(Speaker speaker, const std::string& text);
std::string segment(int64_t seq, Speaker speaker, int64_t startedMs, int64_t endedMs,
                    const std::string& text);

}  // namespace pelko::transcription::testing
