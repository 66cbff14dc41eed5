// Whole-program tests of the main window's navigation rule where it matters
// most: a navigation the rule refuses sends nothing. A server of the test's own,
// on an address the rule refuses (plain http at 127.0.0.1, another origin than
// the application's localhost), notes every request it receives; a page that
// tries every way of moving the main window there must leave it with none,
// and stay as it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pelko/config.h"
#include "tests/shell/pelko_process.h"

namespace pelko::testing {
namespace {

// An http server on 127.0.0.1 and a port of its own that answers every
// request with a small page and notes its request line.
class CountingServer {
 public:
  CountingServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("the counting server could not listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      answer(connection);
      close(connection);
    }
  }
  // Reads the request's head (what a request sends first, data of a form
  // included in its line or soon after) and answers it.
  void answer(int connection) {
    std::string head;
    char buffer[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (head.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      pollfd wait{connection, POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      ssize_t got = read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, got);
    }
    if (head.empty()) return;  // a connection that asked nothing
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head.substr(0, head.find("\r\n")));
    }
    std::string body = "<!doctype html><title>counted</title><p>counted</p>";
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!write(connection, reply.data(), reply.size());
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  return text;
}

TEST(RefusedNavigation, SendsNothingAndLeavesThePageAsItWas) {
  CountingServer refused;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  pelko.eval("main", std::string(kWhenParsed) + "window.__marker = 'kept'; return null");
  int loads = pelko.window("main")["pageLoads"];

  const std::string target = refused.origin() + "/secret?token=abc";
  const std::string redirect = base_origin() + "/test/redirect?to=" +
                               "http%3A%2F%2F127.0.0.1%3A" +
                               refused.origin().substr(refused.origin().rfind(':') + 1) +
                               "%2Fsecret%3Fvia%3Dredirect";
  const struct {
    std::string name;
    std::string script;  // run in the application's page
  } ways[] = {
      {"a link click",
       "const a = document.createElement('a'); a.href = " + js(target) +
           "; document.body.append(a); a.click(); a.remove();"},
      {"a form posted",
       "const f = document.createElement('form'); f.method = 'post'; f.action = " + js(target) +
           "; const i = document.createElement('input'); i.name = 'password'; "
           "i.value = 'hunter2'; f.append(i); document.body.append(f); f.submit();"},
      {"a location assignment", "location.href = " + js(target) + ";"},
      {"the same assignment again", "location.href = " + js(target) + ";"},
      {"location.replace", "location.replace(" + js(target + "&replace") + ");"},
      {"a redirect from the application's origin", "location.href = " + js(redirect) + ";"},
      {"window.open in this window", "window.open(" + js(target + "&self") + ", '_self');"},
      {"a meta refresh",
       "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; "
       "m.content = '0; url=" + target + "&refresh'; document.head.append(m);"},
      {"a frame of the page moving the top",
       "const f = document.createElement('iframe'); f.srcdoc = '<script>top.location = ' + "
       "JSON.stringify(" + js(target + "&frame") + ") + '</' + 'script>'; "
       "document.body.append(f);"},
      {"about:blank", "location.href = 'about:blank';"},
      {"about:blank again", "location.href = 'about:blank';"},
      {"a link to about:blank",
       "const a = document.createElement('a'); a.href = 'about:blank'; "
       "document.body.append(a); a.click(); a.remove();"},
      {"a data: page", "location.href = 'data:text/html,<title>data</title>';"},
  };
  for (const auto& way : ways) {
    pelko.eval("main", way.script + " return null");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(joined(refused.requests()), "") << way.name;
    EXPECT_EQ(pelko.url(), base_origin() + "/app") << way.name;
    EXPECT_EQ(pelko.eval("main", "return window.__marker ?? null"), "kept") << way.name;
    EXPECT_EQ(pelko.window("main")["pageLoads"], loads) << way.name;
  }
  // WebKit's view of the window agrees: no load is left under way.
  EXPECT_EQ(pelko.window("main")["url"], base_origin() + "/app");

  // A frame inside the page is not asked: it loads from the refused address.
  pelko.eval("main",
             "const f = document.createElement('iframe'); f.id = 'outside'; f.src = " +
                 js(refused.origin() + "/framed") + "; document.body.append(f); return null");
  EXPECT_TRUE(eventually([&] { return refused.requests().size() == 1; }))
      << joined(refused.requests());
  EXPECT_EQ(joined(refused.requests()), "GET /framed HTTP/1.1\n");
  EXPECT_EQ(pelko.url(), base_origin() + "/app");
}

TEST(RefusedNavigation, HttpsOfAnotherHostAndTheApplicationStillLoad) {
  HttpsServer https;
  CountingServer refused;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  // An iframe of another origin inside the application's page loads.
  pelko.eval("main",
             std::string(kWhenParsed) + "const f = document.createElement('iframe'); f.src = " +
                 js(https.origin() + "/invoke?cmd=stop_transcription") +
                 "; document.body.append(f); window.__frame = f; return null");
  EXPECT_TRUE(eventually([&] {
    return pelko.eval("main",
                      "try { return window.__frame.contentWindow.location.href; } "
                      "catch (e) { return 'cross-origin'; }") == "cross-origin";
  }));
  // A link to an https page of another host loads in the main window, and a
  // redirect from it back to the application too.
  std::string page = https.origin() + "/invoke?cmd=stop_transcription";
  pelko.eval("main", "location.href = " + js(page) + "; return null");
  EXPECT_TRUE(pelko.wait_for_url(page)) << pelko.url();
  pelko.eval("main", "location.href = " + js(base_origin() + "/test/redirect?to=%2Fapp") +
                         "; return null");
  EXPECT_TRUE(pelko.wait_for_url(base_origin() + "/app")) << pelko.url();
  EXPECT_EQ(joined(refused.requests()), "");
}

// A pelko that finds no navigation extension (a copy of the program away
// from its build tree, in a build whose installed folder holds none) would
// let refused navigations send their requests: it does not start.
TEST(RefusedNavigation, WithoutItsExtensionPelkoDoesNotStart) {
  if (std::filesystem::exists(std::string(config::kWebExtensionsDir) + "/libpelko-navigation.so"))
    GTEST_SKIP() << "pelko is installed on this machine: " << config::kWebExtensionsDir;
  std::string dir = std::string(std::getenv("PELKO_HARNESS_DIR")) + "/lone-pelko";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(pelko_binary(), dir + "/pelko",
                             std::filesystem::copy_options::overwrite_existing);
  std::string log = dir + "/log";
  pid_t pid = start_process({dir + "/pelko"}, log);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(log).rfind("pelko couldn't start: the navigation extension "
                                 "libpelko-navigation.so is in none of " + dir + "/web-extensions, ", 0),
            0u)
      << read_file(log);
}

}  // namespace
}  // namespace pelko::testing
