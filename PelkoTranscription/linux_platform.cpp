/*
 * Builds the Linux platform: always supported, with its preflight and engine taken from one
 * linuxSpeech() result and its sources made by makeAudioSource.
 */
#include "PelkoTranscription/audio_sources.h"
#include "PelkoTranscription/linux_speech.h"
#include "PelkoTranscription/platform.h"

namespace pelko::transcription {

Platform linuxPlatform() {
  Platform platform;
  platform.isSupported = [] { return true; };
  LinuxSpeech speech = linuxSpeech();
  platform.preflight = speech.preflight;
  platform.speech = speech.engine;
  platform.makeSource = makeAudioSource;
  return platform;
}

}  // namespace pelko::transcription
