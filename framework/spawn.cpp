/*
 * Starts a program found on PATH with the given arguments and the current environment, then leaves
 * a detached thread blocked in waitpid so the child's exit status is collected.
 */
#include "framework/spawn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace framework {

Result<> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error{"no program to start"};
  // The copy gives the mutable char pointers posix_spawnp's argument array takes; it lives until
  // the call returns.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args)
    pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ);
  if (err != 0) return Error{std::strerror(err)};
  std::thread([pid] {
    // Only an interruption by a signal retries the wait.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace framework
