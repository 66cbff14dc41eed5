/*
 * Loads the recorded speech test set, then scores and stages it. readWave pulls 16-bit PCM samples
 * out of a RIFF file, librivox pairs each listed recording with its reference words, and wordEdits
 * counts the word-level edit distance behind an error rate. addNoise, speechStream and asCapture
 * turn samples into noisier, concatenated or device-shaped input. asCapture runs the audio through
 * the module's FormatConverter and cuts the result into buffers of a fixed frame count.
 */
#include "PelkoTranscription/testing/recordings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "PelkoTranscription/format_converter.h"

namespace pelko::transcription::testing {

std::optional<std::vector<int16_t>> readWave(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(&bytes[8], "WAVE", 4))
    return std::nullopt;
  bool pcm16 = false;
  // Walks the chunks after the 12-byte RIFF header; each has a 4-byte id and a 4-byte size, read
  // here in host byte order, then its body.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, &bytes[at + 4], 4);
    const size_t body = at + 8;
    // Comparing with the bytes left after the header rejects a chunk reaching past the end without
    // computing body + size.
    if (size > bytes.size() - body) return std::nullopt;
    if (!std::memcmp(&bytes[at], "fmt ", 4) && size >= 16) {
      uint16_t format, bits;
      std::memcpy(&format, &bytes[body], 2);
      std::memcpy(&bits, &bytes[body + 14], 2);
      // The last fmt chunk before the data decides; format 1 is integer PCM, and bits per sample
      // sit 14 bytes into its body.
      pcm16 = format == 1 && bits == 16;
    } else if (!std::memcmp(&bytes[at], "data", 4)) {
      if (!pcm16) return std::nullopt;
      // An odd data size drops its final byte; samples are copied in host byte order.
      std::vector<int16_t> samples(size / 2);
      std::memcpy(samples.data(), &bytes[body], samples.size() * 2);
      return samples;
    }
    // Chunks are padded to an even length, so a 5-byte body moves on by 6.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

std::vector<std::string> wordsOf(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    if (word != "<s>" && word != "</s>") words.push_back(word);
  return words;
}

std::vector<Recording> librivox(const std::string& dir) {
  std::ifstream list(dir + "/transcription");
  std::vector<Recording> recordings;
  for (std::string line; std::getline(list, line);) {
    // "<s> words </s> (id)"
    const size_t open = line.rfind('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    Recording r;
    r.id = line.substr(open + 1, close - open - 1);
    r.reference = wordsOf(line.substr(0, open));
    auto samples = readWave(dir + "/" + r.id + ".wav");
    if (!samples) continue;
    r.samples = std::move(*samples);
    recordings.push_back(std::move(r));
  }
  return recordings;
}

size_t wordEdits(const std::vector<std::string>& reference,
                 const std::vector<std::string>& hypothesis) {
  // One row of the edit table: row[j] is the cost of turning the first i reference words into the
  // first j hypothesis words, starting as j insertions.
  std::vector<size_t> row(hypothesis.size() + 1);
  for (size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= reference.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= hypothesis.size(); ++j) {
      const size_t above = row[j];
      // Deletion from above, insertion from the left, substitution or match from the previous
      // row's j−1 saved in diagonal; reference "a b c" against "a c" gives 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[hypothesis.size()];
}

void addNoise(std::vector<int16_t>& samples, double levelDbfs, uint32_t seed) {
  std::mt19937 random(seed);
  // The standard deviation is the level as a fraction of full scale: -20 dBFS gives 32768 × 0.1 ≈
  // 3277. A fixed seed repeats the same noise, and sums are clamped to 16 bits.
  std::normal_distribution<double> gauss(0, 32768.0 * std::pow(10, levelDbfs / 20));
  for (auto& s : samples)
    s = int16_t(std::clamp(std::round(double(s) + gauss(random)), -32768.0, 32767.0));
}

SpeechStream speechStream(const std::vector<Recording>& recordings, double gapSeconds) {
  SpeechStream stream;
  // The gap in samples at 16 kHz: 0.5 seconds gives 8000 zeros, before each recording and once
  // more at the end.
  const size_t gap = size_t(gapSeconds * 16000);
  for (size_t i = 0; i < recordings.size(); ++i) {
    stream.samples.insert(stream.samples.end(), gap, 0);
    const double start = stream.seconds();
    stream.samples.insert(stream.samples.end(), recordings[i].samples.begin(),
                          recordings[i].samples.end());
    // Times are stream seconds: with a 1 s gap and two 3 s recordings, the first spans 1 to 4 and
    // the second 5 to 8.
    stream.placed.push_back({i, start, stream.seconds()});
    stream.reference.insert(stream.reference.end(), recordings[i].reference.begin(),
                            recordings[i].reference.end());
  }
  stream.samples.insert(stream.samples.end(), gap, 0);
  return stream;
}

std::vector<PcmBuffer> asCapture(const std::vector<int16_t>& samples, const AudioFormat& format,
                                 uint32_t frames) {
  const AudioFormat from{16000, 1, SampleType::kInt16};
  auto converter = FormatConverter::create(from, format);
  std::vector<PcmBuffer> out;
  if (!converter) return out;
  // Room for the converted audio: the sample count scaled to the target rate, plus 4096 frames of
  // slack.
  PcmBuffer all(format, uint32_t(double(samples.size()) * format.sampleRate / 16000 + 4096));
  PcmView view{from, uint32_t(samples.size()), reinterpret_cast<const std::byte*>(samples.data())};
  if (!converter->convert(view, all)) return out;
  uint32_t length = all.frameLength();
  PcmBuffer rest(format, 4096);
  // Frames the converter still holds are appended after the converted ones; these copies, like the
  // ones below, take frames as contiguous from channelData(0).
  if (converter->flush(rest)) {
    std::memcpy(all.channelData(0) + size_t(length) * format.bytesPerFrame(), rest.channelData(0),
                size_t(rest.frameLength()) * format.bytesPerFrame());
    length += rest.frameLength();
  }
  // The last buffer may be short: 1000 frames cut by 256 give three buffers of 256 and one of 232.
  for (uint32_t at = 0; at < length; at += frames) {
    const uint32_t n = std::min(frames, length - at);
    PcmBuffer buffer(format, n);
    std::memcpy(buffer.channelData(0), all.channelData(0) + size_t(at) * format.bytesPerFrame(),
                size_t(n) * format.bytesPerFrame());
    buffer.setFrameLength(n);
    out.push_back(std::move(buffer));
  }
  return out;
}

}  // namespace pelko::transcription::testing
