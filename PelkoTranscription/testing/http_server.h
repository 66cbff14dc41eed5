// A small HTTP server on a loopback port of its own, for the model
// installer's tests: every request gets the one scripted response.
//
//   HttpServer server({.body = archive});
//   installer.install(entry_with(server.url("/model.zip")), ...);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace pelko::transcription::testing {

class HttpServer {
 public:
  struct Response {
    std::string body;
    int status = 200;
    // Bytes of body sent before the connection is closed (all by default):
    // a server that drops the connection part-way.
    std::optional<size_t> dropAfter = std::nullopt;
    // The body goes out in pieces of this many bytes, with a pause after
    // each (0: at once).
    size_t piece = 0;
    std::chrono::milliseconds pause{0};
  };

  explicit HttpServer(Response response);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string url(const std::string& path = "/model.zip") const;
  int requests() const { return requests_.load(); }
  // Whether a client went away before the whole body was sent.
  bool clientLeftEarly() const { return leftEarly_.load(); }

 private:
  void serve();
  void answer(int client);

  Response response_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> leftEarly_{false};
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace pelko::transcription::testing
