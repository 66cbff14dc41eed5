/*
 * Tests spawn_detached with a shell script written into a temporary directory that becomes the
 * whole PATH. The script writes each argument on its own line to a temporary file, then moves it
 * to "args", so the test sees the file only once it is complete. wait_for_args checks for it every
 * 10 ms, up to 500 times (5 seconds).
 */
#include "framework/spawn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace framework {
namespace {

namespace fs = std::filesystem;

// The tests put a recording "pelko-recorder" program first on PATH.
class Spawn : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pelko-spawn-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    // mv is named by its full path in the script because PATH now holds only this directory.
    setenv("PATH", dir_.c_str(), 1);
    fs::path script = dir_ / "pelko-recorder";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                          << (dir_ / "args.tmp") << "\n/bin/mv " << (dir_ / "args.tmp") << " "
                          << (dir_ / "args") << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::optional<std::string> wait_for_args() {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(dir_ / "args");
      if (in) {
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  fs::path dir_;
  std::string old_path_;
};

TEST_F(Spawn, PassesEachArgumentAsItIsWithoutAShell) {
  // Shell substitutions, separators, an option-like argument and an empty argument arrive
  // unchanged; the empty one gives the final blank line.
  ASSERT_TRUE(spawn_detached({"pelko-recorder", "https://a.example/?x=$(id)&y=`id`;z", "-R", ""}));
  EXPECT_EQ(wait_for_args(), "https://a.example/?x=$(id)&y=`id`;z\n-R\n\n");
}

// The recorder processes whose parent is this one, zombies included, read
// from /proc without reaping any of them.
int recorder_children() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // The process name sits between the first '(' and the last ')'; skipping ") " leaves the state
    // letter and then the parent pid.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    // Zombies still show here with this process as parent, so a count of 0 means the reaper has
    // collected the child.
    rest >> state >> ppid;
    // The kernel keeps the first 15 characters of a command's name.
    if (ppid == getpid() && stat.substr(open + 1, close - open - 1) == "pelko-recorder") ++count;
  }
  return count;
}

TEST_F(Spawn, LeavesNoZombieBehind) {
  ASSERT_EQ(recorder_children(), 0);
  ASSERT_TRUE(spawn_detached({"pelko-recorder", "x"}));
  ASSERT_TRUE(wait_for_args());
  int left = 1;
  // The reaper thread runs on its own, so the check retries for up to 5 seconds.
  for (int i = 0; i < 500 && left != 0; ++i) {
    left = recorder_children();
    if (left != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(left, 0);
}

TEST_F(Spawn, AProgramThatCannotStartIsAnError) {
  auto started = spawn_detached({"pelko-no-such-program", "x"});
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
  // An empty argument list is refused before anything is started.
  EXPECT_FALSE(spawn_detached({}));
}

}  // namespace
}  // namespace framework
