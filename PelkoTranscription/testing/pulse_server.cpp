/*
 * Runs a private PulseAudio daemon and its client tools as child processes for tests. spawn starts
 * a program with its standard streams redirected, waitFor reaps it, and runProgram joins the two.
 * The PulseServer constructor writes a start-up script and client settings into a fresh temporary
 * folder, points this process's environment at them so later pactl and paplay runs reach only this
 * server, then polls until it answers. Tones are written as 16-bit WAV files into the same folder
 * before paplay plays them.
 */
#include "PelkoTranscription/testing/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>

extern char** environ;

namespace pelko::transcription::testing {
namespace {

// Starts `program` with `args`; its standard output goes to `output` (a
// file it creates), or nowhere when empty, and its errors nowhere.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& output = {}) {
  // argv points into the strings of `all`, so `all` must live until posix_spawnp returns; argv[0]
  // is the program name and a null ends the list.
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp looks the program up in PATH and passes the current environment, including the
  // PULSE_ variables the constructor set.
  int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn yields -1, the value every caller treats as no process.
  return failed != 0 ? -1 : pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  // The wait is retried when a signal interrupts it; any other wait error, or a child ended by a
  // signal, gives -1, so only a normal exit reports its status.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the low `bytes` bytes of value, least significant first; e.g. 0x1234 with 2 bytes writes
// 0x34 then 0x12.
void putLittle(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

int runProgram(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = spawn(program, args);
  return pid < 0 ? -1 : waitFor(pid);
}

PulseServer::PulseServer(const std::vector<std::string>& script) {
  char name[] = "/tmp/pelko-pulse-XXXXXX";
  // Without a folder the object stays unstarted, with an empty folder and no process.
  if (!mkdtemp(name)) return;
  folder_ = name;
  const std::string socket = folder_ + "/native";
  {
    std::ofstream out(folder_ + "/server.pa");
    out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n";
    for (auto& line : script)
      out << line << "\n";
  }
  {
    std::ofstream out(folder_ + "/client.conf");
    out << "autospawn = no\n";
  }
  // The whole process (and the tools it runs) speaks to this server only.
  setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (folder_ + "/runtime").c_str(), 1);
  setenv("PULSE_STATE_PATH", (folder_ + "/state").c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", (folder_ + "/client.conf").c_str(), 1);
  setenv("PULSE_COOKIE", (folder_ + "/cookie").c_str(), 1);
  // The socket named here is the one server.pa loads, so clients connect to it instead of looking
  // for another server.
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);

  // -n skips the default script so only server.pa is loaded, and --daemonize=no keeps the server a
  // child this process can wait on and kill.
  pid_ = spawn("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                              "--disallow-exit", "--log-target=file:" + folder_ + "/server.log",
                              "-F", folder_ + "/server.pa"});
  if (pid_ < 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // A non-blocking check that also reaps a server that already exited; pid_ becomes -1 so the
    // destructor has nothing to kill.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;  // the server ended: its script failed
    }
    // pactl info succeeds only once the socket accepts clients, so its exit status marks
    // readiness; after 30 seconds without it the server keeps running but started() stays false.
    if (runProgram("pactl", {"info"}) == 0) {
      started_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The server is killed first so it no longer uses the folder when the folder is removed; removal
// errors are ignored.
PulseServer::~PulseServer() {
  kill();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void PulseServer::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  // Reaping after SIGKILL leaves no zombie and ensures the process is gone when kill returns.
  waitFor(pid_);
  pid_ = -1;
}

bool PulseServer::pactl(const std::vector<std::string>& args) const {
  return runProgram("pactl", args) == 0;
}

std::optional<std::string> PulseServer::pactlOutput(const std::vector<std::string>& args) const {
  // Every call writes the same file, truncated by spawn, and reads it back only after pactl has
  // exited.
  const std::string path = folder_ + "/pactl.out";
  pid_t pid = spawn("pactl", args, path);
  if (pid < 0 || waitFor(pid) != 0) return std::nullopt;
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PulseServer::writeTone(const Tone& tone) const {
  // A counter shared by all servers gives each tone its own file, so a tone still playing from
  // startPlaying is not overwritten by the next one.
  static int count = 0;
  std::string path = folder_ + "/tone" + std::to_string(++count) + ".wav";
  std::ofstream out(path, std::ios::binary);
  // The frame count is truncated: 2 seconds at 48000 Hz gives 96000 frames, and two channels of
  // two bytes make a 384000-byte data chunk.
  const auto frames = static_cast<uint32_t>(tone.seconds * tone.rate);
  const uint32_t dataBytes = frames * tone.channels * 2;
  out.write("RIFF", 4);
  // The RIFF size counts all that follows its own field: "WAVE", the 24-byte fmt chunk and the
  // 8-byte data header make 36, plus the samples.
  putLittle(out, 36 + dataBytes, 4);
  out.write("WAVEfmt ", 8);
  putLittle(out, 16, 4);
  putLittle(out, 1, 2);  // integer PCM
  putLittle(out, tone.channels, 2);
  putLittle(out, tone.rate, 4);
  // Byte rate and block align for 16-bit samples: 48000 × 2 × 2 = 192000 bytes a second, and 4
  // bytes a frame.
  putLittle(out, tone.rate * tone.channels * 2, 4);
  putLittle(out, tone.channels * 2, 2);
  putLittle(out, 16, 2);
  out.write("data", 4);
  putLittle(out, dataBytes, 4);
  for (uint32_t f = 0; f < frames; ++f) {
    double v = tone.amplitude * std::sin(2 * std::numbers::pi * tone.hz * f / tone.rate);
    // Amplitude 0.5 peaks near 16384; the same sample goes to every channel, written as its 16-bit
    // pattern.
    auto sample = static_cast<int16_t>(std::lround(v * 32767));
    for (uint32_t c = 0; c < tone.channels; ++c)
      putLittle(out, static_cast<uint16_t>(sample), 2);
  }
  return path;
}

bool PulseServer::play(const std::string& sink, const Tone& tone) const {
  return runProgram("paplay", {"--device=" + sink, writeTone(tone)}) == 0;
}

pid_t PulseServer::startPlaying(const std::string& sink, const Tone& tone) const {
  return spawn("paplay", {"--device=" + sink, writeTone(tone)});
}

void PulseServer::stopPlaying(pid_t player) {
  if (player < 0) return;
  ::kill(player, SIGTERM);
  waitFor(player);
}

}  // namespace pelko::transcription::testing
