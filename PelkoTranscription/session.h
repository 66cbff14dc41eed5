// One live transcription, from an accepted start to its last message.
//
// A session runs the preflight, sets up the shared line output and one lane
// per speaker (`me`, then `others`), reports its state through its emitter,
// and on stop winds the lanes down: each may finish the audio it has, and a
// cut-off timer forces the end of those that take longer. Exactly one call
// of the end handler and one final message ("stopped" or "refused") close
// every session.
//
//   auto session = std::make_shared<Session>(emitter, onEnd, platform);
//   session->start();   // returns at once; the session runs on its own task
//   session->stop();    // any thread, any number of times
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "PelkoTranscription/lane.h"
#include "PelkoTranscription/line_output.h"
#include "PelkoTranscription/locale.h"
#include "PelkoTranscription/message.h"
#include "PelkoTranscription/platform.h"
#include "PelkoTranscription/task.h"

namespace pelko::transcription {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The one locale of every session's preflight and transcribers.
  static constexpr std::string_view locale() { return kTranscriptionLocale; }

  Session(Emitter emitter, std::function<void()> onEnd, Platform platform);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the task that runs the session. Called once; the session must be
  // owned by a shared_ptr. False when no task could be made: then nothing
  // has been sent, the end handler has not run, and the caller ends the
  // session.
  bool start();
  // Asks the session to end; only the first call acts. Returns at once.
  void stop();

 private:
  // Whether the session has sent its final message. A lost source reports
  // only before it: the report is sent under `lock`, and the end is marked
  // under it before the final message goes out.
  struct Ending {
    std::mutex lock;
    bool ended = false;
  };

  void run(std::stop_token stop);
  // Marks the end, runs the end handler and sends the final message.
  void end(const Message& final);
  std::vector<std::shared_ptr<Lane>> startLanes(const std::shared_ptr<LineOutput>& output);
  void stopLanes(const std::vector<std::shared_ptr<Lane>>& lanes);
  static SourceOutcome source(const Platform& platform, Speaker speaker,
                              const std::shared_ptr<LineOutput>& output,
                              const std::shared_ptr<Ending>& ending);

  const Emitter emitter_;
  const std::function<void()> onEnd_;
  const Platform platform_;
  const std::shared_ptr<Ending> ending_ = std::make_shared<Ending>();

  std::mutex lock_;  // guards the six fields below; never held while sending
  std::vector<std::shared_ptr<Lane>> lanes_;
  bool isStopping_ = false;
  bool isPreparing_ = true;
  std::shared_ptr<Task> preparation_;
  std::shared_ptr<Task> cutOffTimer_;
  bool lanesFinished_ = false;  // the run has seen every lane finish
};

}  // namespace pelko::transcription
