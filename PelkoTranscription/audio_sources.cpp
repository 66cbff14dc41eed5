/*
 * Makes the microphone source for Speaker::kMe and the system-audio source for any other speaker.
 * The factory's variant result becomes a SourceOutcome that holds either its error or the source
 * as an AudioSource.
 */
#include "PelkoTranscription/audio_sources.h"

#include "PelkoTranscription/microphone_source.h"
#include "PelkoTranscription/system_audio_source.h"

namespace pelko::transcription {
namespace {

template <typename Made>
SourceOutcome outcome(Made made) {
  if (auto* error = std::get_if<SourceError>(&made)) return *error;
  return std::unique_ptr<AudioSource>(std::move(std::get<0>(made)));
}

}  // namespace

SourceOutcome makeAudioSource(Speaker speaker, OnLost onLost) {
  if (speaker == Speaker::kMe) return outcome(MicrophoneSource::create(std::move(onLost)));
  return outcome(SystemAudioSource::create(std::move(onLost)));
}

}  // namespace pelko::transcription
