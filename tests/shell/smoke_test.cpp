// The whole-program smoke test, run on both display servers: shell.Smoke on Xvfb
// with openbox, shell.Smoke.wayland on weston's headless backend with no X server
// (tests/harness/with-display --wayland). pelko starts, probes the server from the
// local page, shows the application page, draws it on the screen the compositor
// shows, answers one command and delivers one channel message, all on the display
// server the harness named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/shell/pelko_process.h"

namespace pelko::testing {
namespace {

std::string harness_display() {
  const char* name = std::getenv("PELKO_HARNESS_DISPLAY");
  return name ? name : "";
}

// The variables pelko runs with, "NAME=value" each.
std::vector<std::string> environment_of(pid_t pid) {
  std::string all = read_file("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> entries;
  std::istringstream in(all);
  for (std::string entry; std::getline(in, entry, '\0');)
    entries.push_back(entry);
  return entries;
}

bool has_variable(const std::vector<std::string>& environment, const std::string& name) {
  for (const std::string& entry : environment) {
    if (entry.rfind(name + "=", 0) == 0) return true;
  }
  return false;
}

struct Screen {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

// The next number of a PPM header, past whitespace and "#" comments.
std::optional<int> header_number(std::istream& in) {
  for (int c = in.peek(); c != EOF; c = in.peek()) {
    if (c == '#') {
      in.ignore(1 << 20, '\n');
    } else if (std::isspace(c)) {
      in.get();
    } else {
      break;
    }
  }
  int value = -1;
  if (!(in >> value)) return std::nullopt;
  return value;
}

// The whole screen as the display server shows it (tests/harness/screenshot), read
// from the binary PPM that ImageMagick writes; nothing when it could not be taken.
std::optional<Screen> screenshot() {
  const char* folder = std::getenv("PELKO_HARNESS_DIR");
  if (!folder) return std::nullopt;
  std::string file = std::string(folder) + "/smoke-screen.ppm";
  std::remove(file.c_str());
  std::string command = std::string(PELKO_SOURCE_DIR) + "/tests/harness/screenshot '" + file + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::istringstream in(read_file(file));
  char magic[2] = {};
  in.read(magic, 2);
  std::optional<int> width = header_number(in), height = header_number(in),
                     maximum = header_number(in);
  in.get();  // the one whitespace before the pixels
  if (!in || magic[0] != 'P' || magic[1] != '6' || !width || !height || maximum != 255 ||
      *width <= 0 || *height <= 0)
    return std::nullopt;
  Screen screen;
  screen.width = *width;
  screen.height = *height;
  screen.rgb.resize(size_t(screen.width) * screen.height * 3);
  in.read(reinterpret_cast<char*>(screen.rgb.data()), std::streamsize(screen.rgb.size()));
  if (in.gcount() != std::streamsize(screen.rgb.size())) return std::nullopt;
  return screen;
}

// Where the pixels of one colour lie: their bounding box and how many there are.
struct Area {
  int left = 0, top = 0, width = 0, height = 0;
  size_t pixels = 0;
};

Area area_of(const Screen& screen, uint32_t rgb) {
  int left = screen.width, top = screen.height, right = -1, bottom = -1;
  size_t pixels = 0;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const uint8_t* p = &screen.rgb[(size_t(y) * screen.width + x) * 3];
      if ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != rgb) continue;
      ++pixels;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  if (pixels == 0) return {};
  return {left, top, right - left + 1, bottom - top + 1, pixels};
}

std::string describe(const Area& area) {
  return std::to_string(area.pixels) + " pixels in " + std::to_string(area.width) + "x" +
         std::to_string(area.height) + " at " + std::to_string(area.left) + "," +
         std::to_string(area.top);
}

TEST(Smoke, StartsDrawsAndTalksOnTheHarnessDisplayServer) {
  const std::string server = harness_display();
  ASSERT_TRUE(server == "x11" || server == "wayland") << "run under tests/harness/with-display";

  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app")) << pelko.url();
  // Through the local page, which probed the server and replaced itself.
  EXPECT_NE(demo_log().find("\"GET /api/health HTTP/1.1\""), std::string::npos);
  EXPECT_EQ(pelko.eval("main", std::string(kWhenParsed) + "return history.length"), 1);
  EXPECT_TRUE(pelko.window("main")["visible"].get<bool>());

  // GTK drew on the display server the harness made, and could reach no other.
  nlohmann::json display = pelko.display();
  std::printf("pelko's display: %s\n", display.dump().c_str());
  std::vector<std::string> environment = environment_of(pelko.pid());
  if (server == "wayland") {
    EXPECT_EQ(display["type"], "GdkWaylandDisplay") << display;
    EXPECT_FALSE(has_variable(environment, "DISPLAY"));
    EXPECT_TRUE(has_variable(environment, "WAYLAND_DISPLAY"));
  } else {
    EXPECT_EQ(display["type"], "GdkX11Display") << display;
    EXPECT_FALSE(has_variable(environment, "WAYLAND_DISPLAY"));
  }
  EXPECT_NE(display["renderer"], "") << display;

  // The web process draws, GTK shows its frames, and the compositor shows GTK's
  // window: the page's whole view, filled with a colour chosen here, appears on
  // the screen as one rectangle of the view's size.
  const uint32_t colour = 0x2d8a5f;
  nlohmann::json view = pelko.eval("main",
                                   "const cover = document.createElement('div');"
                                   "cover.style.cssText = 'position:fixed;inset:0;"
                                   "z-index:2147483647;background:#2d8a5f';"
                                   "document.documentElement.style.overflow = 'hidden';"
                                   "document.body.append(cover);"
                                   "await new Promise((done) => requestAnimationFrame("
                                   "() => requestAnimationFrame(done)));"
                                   "return [innerWidth, innerHeight, devicePixelRatio]");
  ASSERT_TRUE(view.is_array() && view.size() == 3) << view;
  ASSERT_EQ(view[2], 1) << "the screen is expected at scale 1";
  const int width = view[0], height = view[1];
  ASSERT_GT(width, 200);
  ASSERT_GT(height, 200);
  Area seen;
  std::string failure = "no screenshot";
  bool drawn = eventually([&] {
    std::optional<Screen> screen = screenshot();
    if (!screen) return false;
    seen = area_of(*screen, colour);
    failure = describe(seen);
    return seen.width == width && seen.height == height &&
           seen.pixels == size_t(width) * size_t(height);
  });
  EXPECT_TRUE(drawn) << "expected a " << width << "x" << height << " rectangle of #2d8a5f; saw "
                     << failure;

  // One command, from the application page, answered through the bridge.
  nlohmann::json called = pelko.eval(
      "main",
      "window.__smokeMessages = [];"
      "const channel = new window.__PELKO__.Channel((m) => window.__smokeMessages.push(m));"
      "const calendar = window.demoCalendar;"
      "const payload = calendar.payload('next', calendar.language());"
      "try {"
      "  const reply = await window.__PELKO__.invoke('set_menu_bar_state', { payload });"
      "  return { outcome: 'resolved', reply, channel: channel.id };"
      "} catch (error) { return { outcome: 'rejected: ' + error, channel: channel.id }; }");
  ASSERT_TRUE(called.is_object()) << called;
  EXPECT_EQ(called["outcome"], "resolved") << called;
  EXPECT_TRUE(called["reply"].is_null()) << called;

  // One channel message, to the page that called, sent from another thread.
  const std::string message = R"({"smoke":"ü ✓ \"quoted\"","n":1})";
  EXPECT_TRUE(pelko.channel_send("main", called["channel"].get<uint64_t>(), message));
  nlohmann::json received;
  EXPECT_TRUE(eventually([&] {
    received = pelko.eval("main", "return window.__smokeMessages");
    return received.is_array() && !received.empty();
  })) << received;
  EXPECT_EQ(received, nlohmann::json::array({nlohmann::json::parse(message)}));
}

}  // namespace
}  // namespace pelko::testing
