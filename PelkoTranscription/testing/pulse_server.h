// A private PulseAudio server for tests: started in a folder of its own, with
// its socket there, and known to this process (and the programs it starts)
// only through the environment (PULSE_SERVER, XDG_RUNTIME_DIR and the
// client's settings, autospawn off), so it never meets a server of the
// desktop or of another test.
//
// The server runs with --exit-idle-time=-1 and no default script: only the
// native protocol and the test's own lines are loaded. Without
// module-suspend-on-idle its sinks never suspend, so a recording of a monitor
// loses nothing of what is played next (a suspended sink takes up to two
// seconds to wake). As root it runs with a warning on its log.
//
//   PulseServer server({"load-module module-null-sink sink_name=speaker",
//                       "set-default-sink speaker"});
//   ASSERT_TRUE(server.started());
//   server.play("speaker", tone);        // paplay, another process
//   server.pactl({"set-default-sink", "other"});
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelko::transcription::testing {

// A WAV file of a sine in every channel.
struct Tone {
  double hz = 440;
  double amplitude = 0.5;  // of full scale
  double seconds = 2;
  uint32_t rate = 48000;
  uint32_t channels = 2;
};

class PulseServer {
 public:
  // Starts a server whose start-up script is the native protocol on the
  // private socket followed by `script`, and waits until it answers.
  explicit PulseServer(const std::vector<std::string>& script);
  // Stops the server (if running) and removes its folder.
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool started() const { return started_; }
  const std::string& folder() const { return folder_; }

  // Runs pactl with `args` against this server; true when it succeeded.
  bool pactl(const std::vector<std::string>& args) const;
  // The same, with what pactl printed; nothing when it failed.
  std::optional<std::string> pactlOutput(const std::vector<std::string>& args) const;
  // Plays `tone` into `sink` with paplay and waits for it to end.
  bool play(const std::string& sink, const Tone& tone) const;
  // Starts playing `tone` into `sink` without waiting; kill the player with
  // stopPlaying.
  pid_t startPlaying(const std::string& sink, const Tone& tone) const;
  static void stopPlaying(pid_t player);
  // Ends the server now (SIGKILL), as when it goes away under its clients.
  void kill();

 private:
  std::string writeTone(const Tone& tone) const;

  std::string folder_;
  pid_t pid_ = -1;
  bool started_ = false;
};

// Runs `program` (looked up in PATH) with `args`; its exit status, or -1.
int runProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace pelko::transcription::testing
