// Recorded English speech with reference transcripts (Debian's
// pocketsphinx-testdata, its "librivox" folder), and the word error rate,
// for the tests and measurements of the real speech engines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelkoTranscription/audio_format.h"

namespace pelko::transcription::testing {

inline constexpr const char* kLibrivoxDir = "/usr/share/pocketsphinx/test/data/librivox";

struct Recording {
  std::string id;
  std::vector<int16_t> samples;  // 16 kHz mono
  std::vector<std::string> reference;
};

// The samples of a 16-bit PCM WAVE file, or nothing when it is not one.
std::optional<std::vector<int16_t>> readWave(const std::string& path);

// The recordings of `dir` with their transcripts, in the order of its
// "transcription" file; empty when the folder is missing.
std::vector<Recording> librivox(const std::string& dir = kLibrivoxDir);

// The words of a text, split at white space, without sentence marks.
std::vector<std::string> wordsOf(std::string_view text);

// Word-level edit distance (substitutions, insertions, deletions).
size_t wordEdits(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis);

// Deterministic Gaussian noise at `levelDbfs` (its RMS), added to `samples`.
void addNoise(std::vector<int16_t>& samples, double levelDbfs, uint32_t seed = 1);

// Recordings one after another, each after `gapSeconds` of silence and with
// the same silence at the end, as a stream of 16 kHz mono audio; where each
// recording's audio lies in it.
struct Placed {
  size_t recording;
  double startSeconds;
  double endSeconds;
};
struct SpeechStream {
  std::vector<int16_t> samples;
  std::vector<Placed> placed;
  std::vector<std::string> reference;  // every recording's words, in order
  double seconds() const { return double(samples.size()) / 16000; }
};
SpeechStream speechStream(const std::vector<Recording>& recordings, double gapSeconds);

// 16 kHz mono audio as a source would deliver it: in `format` (through the
// module's own converter), cut into buffers of `frames` frames.
std::vector<PcmBuffer> asCapture(const std::vector<int16_t>& samples, const AudioFormat& format,
                                 uint32_t frames);

}  // namespace pelko::transcription::testing
