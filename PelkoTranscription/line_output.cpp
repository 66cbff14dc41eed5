#include "PelkoTranscription/line_output.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/utf8/utf8.h"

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

}  // namespace

std::string_view trimmed(std::string_view text) {
  // The first and the last character that is not white space; an ill-formed
  // sequence counts as such a character and so is kept.
  size_t begin = text.size();
  size_t end = text.size();
  for (size_t i = 0; i < text.size();) {
    utf8::Step step = utf8::decode(text, i);
    if (!step.valid || !isWhiteSpaceOrNewline(step.code_point)) {
      if (begin == text.size()) begin = i;
      end = i + step.length;
    }
    i += step.length;
  }
  return text.substr(begin, end - begin);
}

int64_t LineOutput::takeSeq() {
  std::lock_guard lock(lock_);
  return ++lastSeq_;
}

}  // namespace pelko::transcription
