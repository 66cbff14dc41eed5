// Starting a program outside pelko without waiting for it.
//
//   Result<> r = spawn_detached({"xdg-open", "https://meet.example/"});
//
// The program is looked up on PATH and run with exactly these arguments, with
// no shell in between. Nobody waits for it, yet it leaves no zombie behind: a
// reaper thread collects its exit status.
#pragma once

#include <string>
#include <vector>

#include "framework/result.h"

namespace framework {

Result<> spawn_detached(const std::vector<std::string>& argv);

}  // namespace framework
