#include "src/transcription_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace pelko {
namespace {

// What a session's messages were, and on which thread each arrived.
struct Emitted {
  uint64_t session;
  std::string json;
  std::thread::id thread;
};
std::vector<Emitted>& emitted() {
  static std::vector<Emitted> all;
  return all;
}
void record(uint64_t session, const char* json) {
  emitted().push_back({session, json, std::this_thread::get_id()});
}

// A shared library that is not the module: the C++ runtime this test runs on.
std::string foreign_library() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&std::terminate), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

TEST(TranscriptionModule, AModuleThatCannotBeLoadedRefusesEverySessionAndSaysWhyOnce) {
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() /
      ("pelko-module-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(scratch);
  std::ofstream(scratch / "libpelko-transcription.so") << "not a shared object";
  const std::string foreign = foreign_library();
  ASSERT_FALSE(foreign.empty());

  const struct {
    const char* name;
    result::Result<std::string> located;
    std::string said;  // part of what stderr says
  } cases[] = {
      {"not found", result::Error{"the transcription module is in none of /a, /b"},
       "pelko: no transcription: the transcription module is in none of /a, /b\n"},
      {"not a shared object", (scratch / "libpelko-transcription.so").string(),
       (scratch / "libpelko-transcription.so").string()},
      {"gone since it was found", (scratch / "gone.so").string(), (scratch / "gone.so").string()},
      {"a library without the entry points", foreign, foreign + " lacks its entry points"},
  };
  for (const auto& c : cases) {
    emitted().clear();
    int located = 0;
    TranscriptionModule module([&] {
      ++located;
      return c.located;
    });
    // Nothing runs before a start, so a stop neither loads nor looks.
    module.stop();
    EXPECT_EQ(located, 0) << c.name;

    ::testing::internal::CaptureStderr();
    module.start(record, 7);
    module.start(record, 8);
    module.stop();
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(located, 1) << c.name;
    EXPECT_FALSE(module.loaded()) << c.name;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(said.find("no transcription"), said.rfind("no transcription"))
        << c.name << ", said more than once: " << said;
    // Each session ends with its refusal, on the thread that started it.
    ASSERT_EQ(emitted().size(), 2u) << c.name;
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(emitted()[k].session, 7u + k) << c.name;
      EXPECT_EQ(emitted()[k].json, R"({"type":"refused","reason":"speech_unavailable"})") << c.name;
      EXPECT_EQ(emitted()[k].thread, std::this_thread::get_id()) << c.name;
    }
  }
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace pelko
