// The audio sources of this build: the microphone for `me`, the sound other
// applications play for `others`, both through the sound server
// (PulseAudio, or PipeWire serving its protocol).
#pragma once

#include "PelkoTranscription/message.h"
#include "PelkoTranscription/platform.h"

namespace pelko::transcription {

// A new source for `speaker`, reporting a breakdown through `onLost`; or the
// error that kept it from being made.
SourceOutcome makeAudioSource(Speaker speaker, OnLost onLost);

}  // namespace pelko::transcription
