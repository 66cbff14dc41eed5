// The build-time settings as compiled in: each literal the build writes holds
// exactly the bytes of its value.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>

#include "pelko/config.h"
#include "pelko/literal_samples.h"

namespace pelko::config {
namespace {

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

TEST(Config, LiteralsHoldTheBytesOfTheirValues) {
  for (const samples::Sample& s : samples::kSamples)
    EXPECT_EQ(s.literal, from_hex(s.hex)) << s.hex;
  // The sample set covers what needs escaping.
  EXPECT_EQ(std::string(samples::kSamples[0].literal).find("\xC3\xBC"), 8u);  // ü
  EXPECT_EQ(std::string_view(samples::kSamples[2].literal), R"(a"b\c\"d)");
}

TEST(Config, BaseUrlIsTheConfiguredValue) {
  const samples::Sample& configured = *std::prev(std::end(samples::kSamples));
  EXPECT_EQ(kAppBaseUrl, from_hex(configured.hex));
}

}  // namespace
}  // namespace pelko::config
