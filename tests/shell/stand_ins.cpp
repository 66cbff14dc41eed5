#include "tests/shell/stand_ins.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pelko::testing {

std::string harness_dir() {
  const char* dir = std::getenv("PELKO_HARNESS_DIR");
  if (!dir) throw std::runtime_error("PELKO_HARNESS_DIR is not set");
  return dir;
}

std::string fresh_dir(const std::string& name) {
  static int made = 0;
  std::string dir = harness_dir() + "/" + name + "-" + std::to_string(++made);
  std::filesystem::create_directories(dir);
  return dir;
}

EnvSetting::EnvSetting(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

EnvSetting::~EnvSetting() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

Opener::Opener()
    : dir_(fresh_dir("opener")),
      log_(dir_ + "/calls"),
      path_("PATH", dir_ + ":" + std::string(std::getenv("PATH"))) {
  std::ofstream script(dir_ + "/xdg-open");
  script << "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
         << "printf '%s\\n' \"$line\" >> '" << log_ << "'\n";
  script.close();
  chmod((dir_ + "/xdg-open").c_str(), 0755);
}

std::vector<std::string> Opener::calls() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

bool Opener::has(const std::string& line) const {
  for (const auto& l : calls())
    if (l == line) return true;
  return false;
}

}  // namespace pelko::testing
