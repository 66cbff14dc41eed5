// What whole-program tests put around pelko in place of the desktop: folders
// of their own, environment settings, and an `xdg-open` that notes its calls.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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

// A service of the test's own on the session bus, on a connection and a
// thread of its own: it owns `name` and serves the first interface of `xml`
// at `path`, handing each method call to `on_call` (which answers it) and,
// when given, each signal sent on the bus to `on_signal`; both run on the
// service's thread. Construction fails with an exception when the name is
// taken. Its end closes the connection, which gives the name up, as a
// desktop service that ends does.
class BusService {
 public:
  using MethodCall = std::function<void(const std::string& method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation)>;
  using SignalSeen = std::function<void(const char* sender, const char* interface,
                                        const char* member, GVariant* parameters)>;

  BusService(std::string name, std::string path, const char* xml, MethodCall on_call,
             SignalSeen on_signal = {});
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

 private:
  void run(std::atomic<int>& ready);

  std::string name_;
  std::string path_;
  const char* xml_;
  MethodCall on_call_;
  SignalSeen on_signal_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  std::atomic<bool> stop_{false};
};

}  // namespace pelko::testing
