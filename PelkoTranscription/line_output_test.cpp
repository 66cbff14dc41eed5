/*
 * Tests the line-output helpers: trimming white space at both ends of a text, turning seconds into
 * rounded and clamped whole milliseconds, and taking sequence numbers from two threads at once.
 */
#include "PelkoTranscription/line_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace pelko::transcription {
namespace {

TEST(Trimmed, RemovesUnicodeWhiteSpaceAndLineBreaksAtBothEndsOnly) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"  hello world \n", "hello world"},
      {"\t\r\n", ""},
      {"", ""},
      {"\u3000こんにちは\u3000世界\u3000", "こんにちは\u3000世界"},  // ideographic space
      {"\u00a0\u2028x\u2029\u0085\u202f", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"x\xff ", "x\xff"},                 // a broken sequence is kept as it is
  };
  // Each case is checked on its own, and its input is streamed into the failure message so a
  // failing row can be found.
  for (auto& c : cases)
    EXPECT_EQ(trimmed(c.in), c.out) << c.in;
}

// Halves round away from zero, so 0.1875 s is 187.5 ms and becomes 188, while 0.0624 s is 62.4 ms
// and becomes 62. Values beyond the int64 range clamp to its ends, and NaN gives 0.
TEST(RoundedMillis, RoundsHalvesAwayFromZeroAndSaturates) {
  struct {
    double seconds;
    int64_t ms;
  } const cases[] = {
      {0.25, 250},
      {1.0, 1000},
      {0.0625, 63},  // 62.5
      {-0.0625, -63},
      {0.1875, 188},
      {0.0624, 62},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-INFINITY, std::numeric_limits<int64_t>::min()},
      {NAN, 0},
  };
  for (auto& c : cases)
    EXPECT_EQ(roundedMillis(c.seconds), c.ms) << c.seconds;
}

// Two threads take 2000 numbers each from one output. Sorted together, the 4000 numbers must be
// exactly 1 to 4000: none repeats, none is skipped, and numbering starts at 1.
TEST(LineOutput, NumbersAreUniqueAndWithoutGapsAcrossThreads) {
  LineOutput output(Emitter{}, 0);
  std::vector<int64_t> a, b;
  std::thread ta([&] {
    for (int i = 0; i < 2000; ++i)
      a.push_back(output.takeSeq());
  });
  std::thread tb([&] {
    for (int i = 0; i < 2000; ++i)
      b.push_back(output.takeSeq());
  });
  ta.join();
  tb.join();
  std::vector<int64_t> all(a);
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  for (size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(all[i], int64_t(i) + 1);
  // The two threads' numbers interleave, yet the numbers one thread takes only grow.
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
}

}  // namespace
}  // namespace pelko::transcription
