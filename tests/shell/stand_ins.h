// What whole-program tests put around pelko in place of the desktop: folders
// of their own, environment settings, and an `xdg-open` that notes its calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelko::testing {

// The harness's run folder ($PELKO_HARNESS_DIR).
std::string harness_dir();
// A fresh folder in the harness's run folder.
std::string fresh_dir(const std::string& name);

// Sets an environment variable (or unsets it, with nothing) while it lives.
class EnvSetting {
 public:
  EnvSetting(const char* name, std::optional<std::string> value);
  ~EnvSetting();
  EnvSetting(const EnvSetting&) = delete;
  EnvSetting& operator=(const EnvSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An `xdg-open` first on PATH, for the programs started while it lives, that
// writes one line per call: each argument in brackets.
class Opener {
 public:
  Opener();
  std::vector<std::string> calls() const;
  bool has(const std::string& line) const;

 private:
  std::string dir_;
  std::string log_;
  EnvSetting path_;
};

}  // namespace pelko::testing
