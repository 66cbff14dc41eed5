// The module's two C entry points (include/pelko_transcription.h) guard one
// current session. This header lets tests give them another platform.
#pragma once

#include <memory>

#include "PelkoTranscription/platform.h"

namespace pelko::transcription {

// The platform the entry points build sessions with from now on;
// linuxPlatform() until this is called. Null restores that default.
void useEntryPointPlatform(std::shared_ptr<const Platform> platform);

}  // namespace pelko::transcription
