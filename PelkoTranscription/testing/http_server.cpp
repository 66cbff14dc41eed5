/*
 * Loopback HTTP server for tests. The constructor binds a listener and starts one thread, which
 * accepts clients one at a time, answers each with the same scripted response and closes it. A
 * pipe wakes that thread: the destructor sets closing_ and writes to the pipe, so a blocked poll,
 * or a pause between body pieces, ends before the join.
 */
#include "PelkoTranscription/testing/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace pelko::transcription::testing {

HttpServer::HttpServer(Response response) : response_(std::move(response)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address has port 0, so the system picks a free port, which getsockname then reads
  // back into port_.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      listen(listener_, 8) ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) ||
      pipe2(wake_, O_CLOEXEC))
    throw std::runtime_error("no loopback HTTP server");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  closing_ = true;
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::serve() {
  while (!closing_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // A byte on the wake pipe ends the loop. It is never read, so every later poll sees it too.
    if (fds[1].revents) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    close(client);
  }
}

void HttpServer::answer(int client) {
  // The request: read up to the blank line.
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the header; no request body is read. A client that closes
  // first gets no answer and is not counted in requests_.
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, size_t(n));
  }
  ++requests_;
  const std::string& body = response_.body;
  std::string head = "HTTP/1.1 " + std::to_string(response_.status) +
                     (response_.status == 200 ? " OK" : " Error") +
                     "\r\nContent-Type: application/zip\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (send(client, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
  // Example: a 1000-byte body with dropAfter 300 and piece 100 goes out as three sends of 100.
  // These follow a Content-Length of 1000, and then the connection closes short.
  const size_t total = std::min(body.size(), response_.dropAfter.value_or(body.size()));
  const size_t piece = response_.piece ? response_.piece : total;
  for (size_t at = 0; at < total && !closing_;) {
    const size_t n = std::min(piece, total - at);
    if (send(client, body.data() + at, n, MSG_NOSIGNAL) < 0) {
      leftEarly_ = true;
      return;
    }
    at += n;
    // There is no pause after the last piece. During a pause, data from the client ends the wait
    // early and is discarded; only a read of zero marks a client that left.
    if (response_.pause.count() > 0 && at < total) {
      pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // A client that closes its end shows as readable (end of stream).
      if (poll(fds, 2, int(response_.pause.count())) > 0) {
        if (fds[1].revents) return;
        if (recv(client, buffer, sizeof buffer, MSG_DONTWAIT) == 0) {
          leftEarly_ = true;
          return;
        }
      }
    }
  }
}

}  // namespace pelko::transcription::testing
