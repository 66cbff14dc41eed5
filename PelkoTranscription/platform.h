// What a session uses of the platform: the support query, the preflight, the
// speech engine and the audio sources, plus its two durations. The entry
// points use linuxPlatform(); tests give scripted fakes and short durations.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

#include "PelkoTranscription/audio_source.h"
#include "PelkoTranscription/lane.h"
#include "PelkoTranscription/message.h"
#include "PelkoTranscription/preflight.h"
#include "PelkoTranscription/source_error.h"
#include "PelkoTranscription/speech.h"

namespace pelko::transcription {

// How long lanes may take to finish after a stop before they are forced to.
inline constexpr std::chrono::nanoseconds kCutOff = std::chrono::seconds(10);

using SourceOutcome = std::variant<std::unique_ptr<AudioSource>, SourceError>;

struct Platform {
  // Whether transcription can run on this system at all; false refuses every
  // start with "os_too_old".
  std::function<bool()> isSupported;
  std::shared_ptr<Preflight> preflight;
  std::shared_ptr<SpeechEngine> speech;
  // Creates the audio source of a speaker: the microphone for `me`, the
  // system audio for `others`. The microphone cannot fail; the system audio
  // can.
  std::function<SourceOutcome(Speaker, OnLost)> makeSource;

  std::chrono::nanoseconds cutOff = kCutOff;
  LaneTiming laneTiming;
};

// The platform of this build, as the entry points use it.
Platform linuxPlatform();

}  // namespace pelko::transcription
