#include "PelkoTranscription/line_output.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pelko::transcription {

double wallClockSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

int64_t roundedMillis(double seconds) {
  double ms = std::round(seconds * 1000.0);  // halves away from zero
  if (std::isnan(ms)) return 0;
  if (ms >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

namespace {

bool isWhiteSpaceOrNewline(char32_t c) {
  // Unicode White_Space: the separators (Zs, Zl, Zp) and the controls
  // U+0009 to U+000D and U+0085.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence at text[i] (0 length when it is not valid).
char32_t decodeAt(std::string_view text, size_t i, size_t& length) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  length = 0;
  if (n == 0 || i + n > text.size()) return 0;
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  length = n;
  return c;
}

// Start of the UTF-8 sequence that ends just before text[end].
size_t sequenceStartBefore(std::string_view text, size_t end) {
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
    --i;
  return i;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 0;
    char32_t c = decodeAt(text, begin, length);
    if (length == 0 || !isWhiteSpaceOrNewline(c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = sequenceStartBefore(text, end);
    size_t length = 0;
    char32_t c = decodeAt(text, start, length);
    if (length == 0 || start + length != end || !isWhiteSpaceOrNewline(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

int64_t LineOutput::takeSeq() {
  std::lock_guard lock(lock_);
  return ++lastSeq_;
}

}  // namespace pelko::transcription
