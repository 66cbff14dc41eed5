#include "PelkoTranscription/platform.h"

#include "PelkoTranscription/audio_sources.h"

namespace pelko::transcription {
namespace {

// Until a speech engine and its models are installed here, on-device
// transcription is unavailable, and the preflight says so.
class SpeechUnavailable final : public Preflight {
 public:
  std::optional<std::string> check(const Emitter&, std::stop_token) override {
    return "speech_unavailable";
  }
};

}  // namespace

Platform linuxPlatform() {
  Platform platform;
  platform.isSupported = [] { return true; };
  platform.preflight = std::make_shared<SpeechUnavailable>();
  platform.makeSource = makeAudioSource;
  return platform;
}

}  // namespace pelko::transcription
