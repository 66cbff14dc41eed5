// The one locale of transcription, fixed when the module is built.
#pragma once

#include <string_view>

#include "pelko/config.h"

namespace pelko::transcription {

inline constexpr std::string_view kTranscriptionLocale = pelko::config::kTranscriptionLocale;

}  // namespace pelko::transcription
