// Whole-program tests: the real pelko under Xvfb with openbox and a private
// session bus (tests/harness/with-display), against the demo server on the
// test build's base URL, observed through the inspection interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "pelko/config.h"
#include "tests/shell/pelko_process.h"

namespace pelko::testing {
namespace {

const std::string kLocalPage = "pelko-app://localhost/index.html";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

std::string host_and_port() {
  return base_origin().substr(base_origin().find("://") + 3);
}

TEST(StartUp, LocalPageProbesAndMovesOnToTheApplication) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app")) << pelko.url();
  nlohmann::json main = pelko.window("main");
  EXPECT_TRUE(main["visible"].get<bool>());
  // The window's title follows the document's, which passes through "" as
  // the new document starts.
  nlohmann::json page_title;
  EXPECT_TRUE(eventually([&] {
    page_title = pelko.eval("main", "return document.title");
    return page_title.is_string() && page_title != "" && page_title != "pelko" &&
           pelko.window("main")["title"] == page_title;
  })) << page_title << " " << pelko.window("main")["title"];
  EXPECT_GE(count(demo_log(), "\"GET /api/health HTTP/1.1\""), 1u);
  // The local page replaced itself: it is not in the history.
  EXPECT_EQ(pelko.eval("main", "return history.length"), 1);
  // The application page saw the globals when its script ran.
  EXPECT_EQ(pelko.eval("main", "return document.getElementById('base').textContent"),
            base_origin());
}

TEST(StartUp, GlobalsAreThereBeforeThePagesOwnScript) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  pelko.eval("main", "location.href = '/test/echo'; return null");
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/test/echo"));
  nlohmann::json seen;
  ASSERT_TRUE(eventually([&] {
    seen = pelko.eval("main", "return window.__pelkoSeenAtStart ?? null");
    return !seen.is_null();
  }));
  EXPECT_EQ(seen["base"], base_origin());
  EXPECT_EQ(seen["version"], "0.1.3");
  EXPECT_EQ(seen["bridge"], true);
}

TEST(LocalPage, ServerDownShowsTheFailureAndRetryProbesAgain) {
  Health down("healthDrop=1");
  Pelko pelko;
  auto failed_shown = [&] {
    return pelko.eval("main",
                      "const failed = document.getElementById('failed');"
                      "return !!failed && !failed.hidden && "
                      "document.getElementById('checking').hidden") == true;
  };
  ASSERT_TRUE(eventually(failed_shown));
  EXPECT_EQ(pelko.url(), kLocalPage);
  EXPECT_EQ(pelko.eval("main", "return document.activeElement && document.activeElement.id"),
            "title");
  std::string body = pelko.eval("main", "return document.getElementById('body').textContent");
  EXPECT_NE(body.find(host_and_port()), std::string::npos) << body;

  // Still down: retry shows the progress line, then the failure again.
  size_t probes = count(demo_log(), "GET /api/health");
  pelko.eval("main", "document.getElementById('retry').click(); return null");
  EXPECT_TRUE(eventually([&] { return count(demo_log(), "GET /api/health") > probes; }));
  ASSERT_TRUE(eventually(failed_shown));
  EXPECT_EQ(pelko.eval("main", "return document.activeElement.id"), "title");

  // Up again: retry moves on.
  http_get("/test/control?healthDrop=0");
  pelko.eval("main", "document.getElementById('retry').click(); return null");
  EXPECT_TRUE(pelko.wait_for_url(base_origin() + "/app")) << pelko.url();
}

TEST(LocalPage, AnErrorStatusCountsAsAnswering) {
  Health failing("healthStatus=500");
  Pelko pelko;
  EXPECT_TRUE(pelko.wait_for_url(base_origin() + "/app")) << pelko.url();
}

TEST(Permissions, WhoMayCallTheCommands) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  const std::string commands[] = {"set_menu_bar_state", "start_transcription",
                                  "stop_transcription"};
  auto open = [&](const std::string& path) {
    pelko.eval("main", "location.href = " + nlohmann::json(path).dump() + "; return null");
    return pelko.wait_for_url(base_origin() + path);
  };
  for (const std::string& command : commands) {
    std::string refused = "Command " + command + " not allowed by ACL";
    // Past the permission check, start_transcription answers for itself: these
    // test pages are not the application's page.
    std::string allowed = command == "start_transcription" ? "rejected: not_app_page" : "resolved";
    // A page of the base origin with a query and a fragment.
    ASSERT_TRUE(open("/test/invoke?cmd=" + command + "&x=1#fragment"));
    EXPECT_EQ(outcome(pelko), allowed) << command;

    // Frames of other origins, and frames without an address of their own.
    for (const std::string frame : {"other-port", "other-host", "about-blank", "srcdoc", "data"}) {
      ASSERT_TRUE(open("/test/frame?frame=" + frame + "&cmd=" + command));
      EXPECT_EQ(outcome(pelko), "frame: rejected: " + refused) << frame << " " << command;
    }
    // A frame of the base origin inside the application page may call.
    ASSERT_TRUE(open("/test/frame?frame=same&cmd=" + command));
    EXPECT_EQ(outcome(pelko), "frame: " + allowed) << command;
  }
  // An unknown command, and a missing argument.
  ASSERT_TRUE(open("/test/invoke?cmd=open_settings&args=%7B%7D"));
  EXPECT_EQ(outcome(pelko), "rejected: Command open_settings not allowed by ACL");
  ASSERT_TRUE(open("/test/invoke?cmd=set_menu_bar_state&args=%7B%7D"));
  EXPECT_EQ(outcome(pelko),
            "rejected: invalid args `payload` for command `set_menu_bar_state`: missing "
            "required key `payload`");

  // A window not labelled "main", at the base origin.
  pelko.open_window("second", base_origin() + "/test/invoke?cmd=stop_transcription");
  EXPECT_EQ(outcome(pelko, "second"), "rejected: Command stop_transcription not allowed by ACL");
}

TEST(SignIn, ALinkOpenedWhileRunningReachesTheSignInPage) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  size_t probes = count(demo_log(), "GET /api/health");
  EXPECT_EQ(Pelko::launch({"pelko://signed-in?code=a&state=b"}), 0);
  EXPECT_TRUE(pelko.wait_for_url(base_origin() + "/signin#code=a&state=b")) << pelko.url();
  // It went through the local page, which probed the server again.
  EXPECT_GT(count(demo_log(), "GET /api/health"), probes);
  EXPECT_TRUE(pelko.window("main")["visible"].get<bool>());
  EXPECT_EQ(pelko.windows().size(), 1u);

  // A link of another form changes nothing.
  EXPECT_EQ(Pelko::launch({"pelko://elsewhere?code=x"}), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(pelko.url(), base_origin() + "/signin#code=a&state=b");
}

TEST(CommandLine, OptionsAreAnsweredByTheNewProcessAloneWhileLinksReachTheRunningOne) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  pelko.eval("main", "window.__marker = 'untouched'; return null");
  // Hidden: anything handed to the running pelko (a re-activation, a link)
  // would show the window again.
  pelko.close("main");
  ASSERT_TRUE(eventually([&] { return pelko.window("main")["visible"] == false; }));
  const std::string version = std::string("pelko ") + config::kVersion + "\n";
  const std::string try_help = "Try 'pelko --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // "Usage: ...": begins with it
    std::string err;
  } cases[] = {
      {{"--version"}, 0, version, ""},
      {{"--help"}, 0, "Usage: pelko ", ""},
      {{"-h"}, 0, "Usage: pelko ", ""},
      // A link beside an option is not handed on either.
      {{"pelko://signed-in?code=v&state=w", "--version"}, 0, version, ""},
      {{"--bogus"}, 2, "", "pelko: unrecognized option '--bogus'\n" + try_help},
      {{"pelko://signed-in?code=v&state=w", "--gapplication-service"}, 2, "",
       "pelko: unrecognized option '--gapplication-service'\n" + try_help},
  };
  for (const auto& c : cases) {
    const std::string shown = nlohmann::json(c.args).dump();
    Pelko::Launched launched = Pelko::launch_captured(c.args);
    EXPECT_EQ(launched.status, c.status) << shown;
    if (c.out.starts_with("Usage: ")) {
      EXPECT_TRUE(launched.out.starts_with(c.out)) << shown << ": " << launched.out;
      EXPECT_NE(launched.out.find("--version"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(launched.out, c.out) << shown;
    }
    EXPECT_EQ(launched.err, c.err) << shown;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(pelko.running());
  EXPECT_EQ(pelko.window("main")["visible"], false);
  EXPECT_EQ(pelko.url(), base_origin() + "/app");
  EXPECT_EQ(pelko.eval("main", "return window.__marker"), "untouched");
  EXPECT_EQ(pelko.windows().size(), 1u);

  // A link alone still reaches the running pelko, which shows its page.
  Pelko::Launched link = Pelko::launch_captured({"pelko://signed-in?code=a&state=b"});
  EXPECT_EQ(link.status, 0);
  EXPECT_EQ(link.out, "");
  EXPECT_TRUE(pelko.wait_for_url(base_origin() + "/signin#code=a&state=b")) << pelko.url();
  EXPECT_TRUE(eventually([&] { return pelko.window("main")["visible"] == true; }));
}

TEST(Lifecycle, ClosingHidesAndLaunchingAgainShowsTheSamePage) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  pelko.eval("main", "window.__marker = 'still here'; return null");
  pelko.close("main");
  ASSERT_TRUE(eventually([&] { return pelko.window("main")["visible"] == false; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(pelko.running());

  EXPECT_EQ(Pelko::launch({}), 0);
  ASSERT_TRUE(eventually([&] { return pelko.window("main")["visible"] == true; }));
  EXPECT_EQ(pelko.url(), base_origin() + "/app");
  EXPECT_EQ(pelko.eval("main", "return window.__marker"), "still here");

  pelko.minimize("main");
  ASSERT_TRUE(eventually([&] { return pelko.window("main")["minimized"] == true; }));
  EXPECT_EQ(Pelko::launch({}), 0);
  EXPECT_TRUE(eventually([&] { return pelko.window("main")["minimized"] == false; }));
  EXPECT_EQ(pelko.eval("main", "return window.__marker"), "still here");
}

TEST(Channels, ArriveInOrderAndFailOnceThePageIsGone) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  pelko.eval("main", "location.href = '/test/invoke?cmd=start_transcription'; return null");
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/test/invoke?cmd=start_transcription"));
  // Not the application's page, so no session starts; the channel the call
  // named is the document's all the same.
  ASSERT_EQ(outcome(pelko), "rejected: not_app_page");

  for (int i = 1; i <= 20; ++i) {
    EXPECT_TRUE(pelko.channel_send("main", 1, R"({"n":)" + std::to_string(i) + "}"));
  }
  nlohmann::json messages;
  ASSERT_TRUE(eventually([&] {
    messages = pelko.eval("main", "return window.__pelkoTest.messages");
    return messages.size() >= 20;
  })) << messages.dump();
  ASSERT_EQ(messages.size(), 20u);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(messages[i]["n"], i + 1);

  // A fragment change keeps the document and the channel.
  pelko.eval("main", "location.hash = 'x'; return null");
  EXPECT_TRUE(pelko.channel_send("main", 1, R"({"n":21})"));

  pelko.eval("main", "location.href = '/app/settings/display'; return null");
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app/settings/display"));
  EXPECT_FALSE(pelko.channel_send("main", 1, R"({"n":22})"));
}

TEST(Navigation, TheMainWindowLoadsOnlyItsOwnOriginAndHttps) {
  HttpsServer https;
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  pelko.eval("main", "window.__marker = 'kept'; return null");

  // Refused addresses are cancelled: the page stays, no error page takes its
  // place, and no new document starts (the page-load hook does not run). An
  // own file is a download, which the main window refuses: the same.
  int loads = pelko.window("main")["pageLoads"];
  std::string other = "http://127.0.0.1:" + std::string(std::getenv("PELKO_DEMO_PORT"));
  for (std::string refused :
       {other + "/test/echo",  // plain http at another origin
        std::string("mailto:someone@example.com"), std::string("unknown-scheme:x"),
        base_origin() + "/api/files/notes.txt"}) {
    pelko.eval("main", "location.href = '" + refused + "'; return null");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(pelko.url(), base_origin() + "/app") << refused;
    EXPECT_EQ(pelko.eval("main", "return window.__marker"), "kept") << refused;
  }
  EXPECT_EQ(pelko.window("main")["pageLoads"], loads);

  // https of any origin loads, and may call no command.
  for (std::string command : {"set_menu_bar_state", "start_transcription", "stop_transcription"}) {
    std::string page = https.origin() + "/invoke?cmd=" + command;
    pelko.eval("main", "location.href = '" + page + "'; return null");
    ASSERT_TRUE(pelko.wait_for_url(page)) << pelko.url();
    EXPECT_EQ(outcome(pelko), "rejected: Command " + command + " not allowed by ACL");
    EXPECT_EQ(pelko.window("main")["pageLoads"], ++loads) << page;
  }
}

}  // namespace
}  // namespace pelko::testing
