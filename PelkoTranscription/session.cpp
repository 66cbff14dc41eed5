#include "PelkoTranscription/session.h"

#include <cerrno>
#include <utility>

namespace pelko::transcription {

namespace {
constexpr Speaker kSpeakers[] = {Speaker::kMe, Speaker::kOthers};
}

Session::Session(Emitter emitter, std::function<void()> onEnd, Platform platform)
    : emitter_(emitter), onEnd_(std::move(onEnd)), platform_(std::move(platform)) {}

Session::~Session() = default;

bool Session::start() {
  // The task owns the session until run returns, so the session outlives its
  // removal from the module's current slot.
  auto task = Task::trySpawn([self = shared_from_this()](std::stop_token stop) { self->run(stop); },
                             "session");
  if (!task) return false;
  std::lock_guard lock(lock_);
  preparation_ = std::move(task);
  return true;
}

void Session::end(const Message& final) {
  {
    std::lock_guard lock(ending_->lock);
    ending_->ended = true;
  }
  onEnd_();
  emitter_.send(final);
}

void Session::run(std::stop_token stop) {
  emitter_.send(Message::state(SessionState::kPreparing));

  std::optional<std::string> reason =
      platform_.preflight ? platform_.preflight->check(emitter_, stop) : "speech_unavailable";
  if (reason) {
    end(Message::refused(std::move(*reason)));
    return;
  }

  bool stopping;
  {
    std::lock_guard lock(lock_);
    isPreparing_ = false;
  }
  {
    std::lock_guard lock(lock_);
    stopping = isStopping_;
  }
  if (stopping || stop.stop_requested()) {
    end(Message::state(SessionState::kStopped));
    return;
  }

  // Every line time of the session counts from this moment.
  auto output = std::make_shared<LineOutput>(emitter_, platform_.laneTiming.now());
  std::vector<std::shared_ptr<Lane>> lanes = startLanes(output);
  if (lanes.empty()) {
    end(Message::state(SessionState::kStopped));
    return;
  }

  {
    std::lock_guard lock(lock_);
    lanes_ = lanes;
    stopping = isStopping_;
  }
  emitter_.send(Message::state(SessionState::kRecording));
  // Whichever of this and stop() took the lock second stops the lanes, so
  // they are stopped exactly once.
  if (stopping) stopLanes(lanes);

  for (auto& lane : lanes)
    lane->finish();

  // The timer is cancelled here, or, if the stop stores it only after this,
  // by the stop itself.
  std::shared_ptr<Task> timer;
  {
    std::lock_guard lock(lock_);
    lanesFinished_ = true;
    timer = cutOffTimer_;
  }
  if (timer) timer->cancel();

  end(Message::state(SessionState::kStopped));
}

std::vector<std::shared_ptr<Lane>> Session::startLanes(const std::shared_ptr<LineOutput>& output) {
  std::vector<std::shared_ptr<Lane>> started;
  for (Speaker speaker : kSpeakers) {
    SourceOutcome made = source(platform_, speaker, output, ending_);
    if (std::holds_alternative<SourceError>(made)) {
      output->emitter().send(Message::sourceFailed(speaker));
      continue;
    }
    auto lane = platform_.speech
                    ? Lane::start(speaker, std::move(std::get<0>(made)), output, *platform_.speech,
                                  platform_.laneTiming)
                    : std::variant<std::shared_ptr<Lane>, LaneError>(SpeechError{"no engine"});
    if (!std::holds_alternative<std::shared_ptr<Lane>>(lane)) {
      output->emitter().send(Message::sourceFailed(speaker));
      continue;
    }
    started.push_back(std::move(std::get<std::shared_ptr<Lane>>(lane)));
  }
  return started;
}

SourceOutcome Session::source(const Platform& platform, Speaker speaker,
                              const std::shared_ptr<LineOutput>& output,
                              const std::shared_ptr<Ending>& ending) {
  if (!platform.makeSource) return SourceError::fromStatus(-ENODEV);
  // A lost source only costs a message; its lane runs on until the stop. A
  // loss reported after the final message is not sent: the final message is
  // always the last.
  Emitter emitter = output->emitter();
  SourceOutcome made = platform.makeSource(speaker, [emitter, speaker, ending] {
    std::lock_guard lock(ending->lock);
    if (!ending->ended) emitter.send(Message::sourceFailed(speaker));
  });
  if (auto* madeSource = std::get_if<std::unique_ptr<AudioSource>>(&made);
      madeSource && !*madeSource) {
    return SourceError::fromStatus(-ENODEV);
  }
  return made;
}

void Session::stop() {
  bool wasStopping;
  std::vector<std::shared_ptr<Lane>> lanes;
  std::shared_ptr<Task> preparation;
  {
    std::lock_guard lock(lock_);
    wasStopping = isStopping_;
    isStopping_ = true;
    lanes = lanes_;
    if (isPreparing_) preparation = preparation_;
  }
  if (wasStopping) return;
  if (preparation) preparation->cancel();
  stopLanes(lanes);
}

void Session::stopLanes(const std::vector<std::shared_ptr<Lane>>& lanes) {
  if (lanes.empty()) return;
  bool finishedBefore;
  {
    std::lock_guard lock(lock_);
    finishedBefore = lanesFinished_;
  }
  for (auto& lane : lanes)
    lane->stopInput();
  auto timer = Task::trySpawn(
      [lanes, limit = platform_.cutOff](std::stop_token stop) {
        sleepFor(stop, limit);
        if (stop.stop_requested()) return;
        for (auto& lane : lanes)
          lane->forceEnd();
      },
      "cut-off");
  if (!timer) {
    // Without a timer nothing would bound the lanes' end: end them now.
    for (auto& lane : lanes)
      lane->forceEnd();
    return;
  }
  std::shared_ptr<Task> replaced;
  bool finished;
  {
    std::lock_guard lock(lock_);
    replaced = std::exchange(cutOffTimer_, timer);
    finished = lanesFinished_;
  }
  // Lanes that this stop ended may have finished, and the run looked for a
  // timer, before it was stored: then it is cancelled here. (A stop after
  // the run had ended keeps its timer, which ends lanes already ended.)
  if (finished && !finishedBefore) timer->cancel();
  // `replaced`, if any, is cancelled and joined here, outside the lock.
}

}  // namespace pelko::transcription
