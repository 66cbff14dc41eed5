// The check a session makes before it sets up any audio: microphone
// permission, on-device transcription for the session's locale, and its
// speech model (downloaded, with "downloading" messages, when missing).
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "PelkoTranscription/message.h"

namespace pelko::transcription {

class Preflight {
 public:
  virtual ~Preflight() = default;

  // Nothing when everything is in place, otherwise "microphone_denied" or
  // "speech_unavailable". Runs on the session's task and may take long (a
  // permission prompt, a download); `stop` is requested when the session is
  // stopped meanwhile, and a failure caused by that gives nothing. The
  // emitter is used only for "downloading" messages.
  virtual std::optional<std::string> check(const Emitter& emitter, std::stop_token stop) = 0;
};

}  // namespace pelko::transcription
