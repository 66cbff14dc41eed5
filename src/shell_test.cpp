/*
 * Runs the shell's setup, window hooks, run events and command table on the recording fake, and
 * checks the exact requests they make. Each test builds a fresh FakeApp through make_app, or
 * through started_app when setup must already have run. The fake records each desktop request as a
 * string such as "main: show" and can be told to fail chosen requests. It answers page calls with
 * the error text they would get.
 */
#include "src/shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/fake/fake_app.h"
#include "pelko/config.h"
#include "src/external_url.h"
#include "src/menu_bar.h"

namespace pelko {
namespace {

using framework::fake::FakeApp;
using framework::fake::FakeWindow;

// The base origin as text, used to build same-origin addresses and the expected init script.
std::string base() {
  return base_origin(base_url());
}

// The program's builder and context, on the fake.
std::unique_ptr<FakeApp> make_app() {
  // Wired like the program: managed tray state, dispatch_command as the invoke handler, setup to
  // run first, and the real app_context.
  framework::Builder builder;
  builder.manage(std::make_shared<TrayState>());
  builder.invoke_handler(dispatch_command);
  builder.setup(setup);
  return std::make_unique<FakeApp>(std::move(builder), app_context());
}

std::unique_ptr<FakeApp> started_app() {
  auto app = make_app();
  // Setup's own requests are cleared so each test sees only what it causes.
  EXPECT_TRUE(app->run_setup());
  app->clear_requests();
  return app;
}

TEST(Setup, AddsTheCapabilityTheMenuTheMainWindowThenTheStatusItem) {
  auto app = make_app();
  ASSERT_TRUE(app->run_setup());
  std::vector<std::string> kinds;
  // Keeps only the first word of each request, its kind.
  for (const std::string& r : app->requests())
    kinds.push_back(r.substr(0, r.find(' ')));
  // Four submenus and the menu bar are made, then installed.
  EXPECT_EQ(kinds, (std::vector<std::string>{"capability", "menu", "menu", "menu", "menu", "menu",
                                             "app_menu", "create", "menu", "status_item"}));
  // Counting from zero, the window creation is eighth, after capability, five menu requests and
  // app_menu.
  EXPECT_EQ(app->requests()[7], "create main");

  FakeWindow* main = app->fake_window("main");
  ASSERT_NE(main, nullptr);
  const framework::WindowSpec& options = main->options();
  EXPECT_EQ(options.title, "pelko");
  EXPECT_EQ(options.size, (framework::Size{1280, 820}));
  EXPECT_EQ(options.min_size, (framework::Size{375, 480}));
  EXPECT_EQ(options.url, "pelko-app://localhost/index.html");
  EXPECT_EQ(options.init_script, "window.__PELKO_BASE__ = \"" + base() +
                                     "\"; window.__PELKO_APP_VERSION__ = \"" + config::kVersion +
                                     "\";");
}

TEST(Setup, StopsAtTheFirstFailure) {
  // Each named request fails in its own fresh app. The last recorded request must start with the
  // failing one, so nothing after it was asked for.
  for (std::string failing : {"capability", "app_menu", "create main", "status_item"}) {
    auto app = make_app();
    app->fail_requests(failing);
    auto result = app->run_setup();
    ASSERT_FALSE(result) << failing;
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(app->requests().back().rfind(failing, 0), 0u) << failing;
  }
}

TEST(MainWindow, ClosingHidesItAndKeepsIt) {
  auto app = started_app();
  FakeWindow* main = app->fake_window("main");
  // The close hook hides and declines: one hide request is made, and the same window is still
  // found under "main".
  main->fire_close_requested();
  EXPECT_FALSE(main->destroyed());
  EXPECT_FALSE(main->visible());
  EXPECT_EQ(app->requests(), (std::vector<std::string>{"main: hide"}));
  EXPECT_EQ(app->window("main"), main);
}

TEST(MainWindow, FollowsTheDocumentTitle) {
  auto app = started_app();
  FakeWindow* main = app->fake_window("main");
  main->fire_title_changed("Calendar");
  EXPECT_EQ(main->title(), "Calendar");
}

TEST(MainWindow, NavigationRule) {
  auto app = started_app();
  FakeWindow* main = app->fake_window("main");
  url::Url b = base_url();
  // https passes for any host, and the shell's own scheme passes with any query. Plain http
  // elsewhere, mailto and data match neither and differ from the base origin, so they are refused.
  const struct {
    std::string address;
    bool allowed;
  } cases[] = {
      {base() + "/app/settings", true},
      {"https://elsewhere.example/page", true},
      {"pelko-app://localhost/index.html?next=%2Fapp", true},
      {"http://elsewhere.example/", false},
      {"mailto:someone@example.com", false},
      {"data:text/html,hi", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(main->fire_navigation(c.address), c.allowed) << c.address;
  }
}

TEST(ShowWindow, BringsTheMainWindowForwardThroughTheLocalPage) {
  // Accepted paths travel percent-encoded as the local page's next parameter. "/signin#a b"
  // becomes next=%2Fsignin%23a%2520b, which decodes to "/signin#a%20b", so the space was encoded
  // once before the whole path was. Protocol-relative, backslash, relative and empty paths cause
  // no navigation, yet the window is still brought forward.
  const struct {
    std::optional<std::string> path;
    std::optional<std::string> navigated;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"/", "pelko-app://localhost/index.html?next=%2F"},
      {"/app/settings/display",
       "pelko-app://localhost/index.html?next=%2Fapp%2Fsettings%2Fdisplay"},
      {"/signin#a b", "pelko-app://localhost/index.html?next=%2Fsignin%23a%2520b"},
      {"//elsewhere.example/x", std::nullopt},
      {"/\\elsewhere.example", std::nullopt},
      {"app", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh app per case keeps requests from piling up across cases.
    auto app = started_app();
    show_window(*app, c.path);
    std::vector<std::string> expected;
    if (c.navigated) expected.push_back("main: navigate " + *c.navigated);
    expected.insert(expected.end(), {"main: unminimize", "main: show", "main: focus"});
    EXPECT_EQ(app->requests(), expected) << c.path.value_or("(none)");
  }
}

TEST(ShowWindow, GoesOnWhenRequestsFailAndDoesNothingWithoutAMainWindow) {
  auto app = started_app();
  // Failing navigate and unminimize does not stop the sequence: all four requests are still made,
  // ending with focus.
  app->fail_requests("main: navigate");
  app->fail_requests("main: unminimize");
  show_window(*app, "/app");
  EXPECT_EQ(app->requests().size(), 4u);
  EXPECT_EQ(app->requests().back(), "main: focus");

  // A FakeApp without setup has no main window, so show_window returns before any request.
  FakeApp empty;
  show_window(empty, "/app");
  EXPECT_TRUE(empty.requests().empty());
}

TEST(RunEvent, SignInLinksAndReactivation) {
  using Kind = framework::RunEvent::Kind;
  const std::string local = "pelko-app://localhost/index.html?next=";
  // A signed-in link's query becomes the fragment of /signin: code=a&state=b arrives as
  // next=%2Fsignin%23code%3Da%26state%3Db. Other hosts, text that does not parse, the mixed-case
  // host "Signed-In", other schemes and an empty link list produce no request. Ready and
  // ExitRequested produce none either.
  const struct {
    framework::RunEvent event;
    std::vector<std::string> requests;
  } cases[] = {
      {{Kind::Opened, {"pelko://signed-in?code=a&state=b"}},
       {"main: navigate " + local + "%2Fsignin%23code%3Da%26state%3Db", "main: unminimize",
        "main: show", "main: focus"}},
      // Only the first qualifying link of one request counts.
      {{Kind::Opened,
        {"pelko://other?code=x", "not a url", "pelko://signed-in?error=e",
         "pelko://signed-in?code=late"}},
       {"main: navigate " + local + "%2Fsignin%23error%3De", "main: unminimize", "main: show",
        "main: focus"}},
      {{Kind::Opened, {"pelko://Signed-In?code=a", "https://example.com/"}}, {}},
      {{Kind::Opened, {}}, {}},
      {{Kind::Reopen, {}}, {"main: unminimize", "main: show", "main: focus"}},
      {{Kind::Ready, {}}, {}},
      {{Kind::ExitRequested, {}}, {}},
  };
  for (const auto& c : cases) {
    auto app = started_app();
    on_run_event(*app, c.event);
    EXPECT_EQ(app->requests(), c.requests)
        << (c.event.urls.empty() ? std::string("(no links)") : c.event.urls.front());
  }
}

// Who may call the commands, as one table of callers.
TEST(Commands, PermissionsByCaller) {
  auto app = started_app();
  url::Url b = base_url();
  // Same scheme and host with the port one above the base's, or 81 when it has none, so the origin
  // differs.
  std::string other_port =
      b.scheme() + "://" + b.hostname() + ":" + std::to_string(b.port_number().value_or(80) + 1);
  // A payload the command accepts: kind signedOut with the built-in Japanese words.
  const std::string valid_payload = std::string(R"({"payload": {"kind": "signedOut", "words": )") +
                                    std::string(japanese_words_document()) + "}}";
  // Only the main window may call, with a frame at the base origin or on the local page. Other
  // origins, another port, about:, data:, an empty frame, a file window even at the base origin,
  // and any other window label are refused.
  const struct {
    std::string window;
    std::string frame;
    bool allowed;
  } callers[] = {
      {"main", base() + "/app?x=1#frag", true},
      {"main", base() + "/", true},
      {"main", "pelko-app://localhost/index.html?next=%2Fapp", true},
      {"main", "https://elsewhere.example/app", false},
      {"main", other_port + "/app", false},
      {"main", "about:blank", false},
      {"main", "about:srcdoc", false},
      {"main", "data:text/html,<p>x</p>", false},
      {"main", "", false},
      {"file-1700000000000", base() + "/api/files/report.pdf", false},
      {"settings", base() + "/app", false},
  };
  const struct {
    std::string command;
    std::string args;
  } commands[] = {
      {"set_menu_bar_state", valid_payload},
      {"start_transcription", R"({"channel": {"__pelkoChannel": 1}})"},
      {"stop_transcription", "{}"},
  };
  for (const auto& caller : callers) {
    for (const auto& command : commands) {
      framework::fake::Reply reply =
          app->call(caller.window, caller.frame, command.command, command.args);
      // An ACL refusal still answers the call, with an error naming the command.
      ASSERT_TRUE(reply.answered);
      if (caller.allowed && command.command == "start_transcription") {
        // Past the permission check the command itself answers: the main
        // window still shows the local page, which may not transcribe.
        EXPECT_EQ(reply.error, "not_app_page") << caller.frame;
      } else if (caller.allowed) {
        EXPECT_EQ(reply.error, std::nullopt) << caller.frame << " " << command.command;
      } else {
        EXPECT_EQ(reply.error, "Command " + command.command + " not allowed by ACL")
            << caller.window << " " << caller.frame;
      }
    }
    // open_window is refused for every caller, including allowed ones.
    EXPECT_EQ(app->call(caller.window, caller.frame, "open_window").error,
              "Command open_window not allowed by ACL");
  }
}

TEST(Commands, ArgumentErrors) {
  auto app = started_app();
  std::string page = base() + "/app";
  // Each error names the argument and the command, then the reason. The reason is a missing key, a
  // channel not made with __PELKO__.Channel, or an unknown kind listed with the accepted ones.
  const struct {
    std::string command;
    std::string args;
    std::string error;
  } cases[] = {
      {"set_menu_bar_state", "{}",
       "invalid args `payload` for command `set_menu_bar_state`: missing required key `payload`"},
      {"start_transcription", "{}",
       "invalid args `channel` for command `start_transcription`: missing required key "
       "`channel`"},
      {"start_transcription", R"({"channel": "1"})",
       "invalid args `channel` for command `start_transcription`: expected a channel made with "
       "new __PELKO__.Channel(...)"},
      {"set_menu_bar_state", R"({"payload": {"kind": "later"}})",
       "invalid args `payload` for command `set_menu_bar_state`: unknown variant `later`, "
       "expected one of `next`, `none`, `signedOut`, `offline`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app->call("main", page, c.command, c.args).error, c.error) << c.args;
  }
  // stop_transcription takes no arguments and ignores any.
  EXPECT_EQ(app->call("main", page, "stop_transcription", R"({"x": 1})").error, std::nullopt);
}

TEST(Context, DeclaresNoCapabilityAndServesTheLocalPage) {
  // Built as the program builds it, on the large-stack thread. Capabilities stay empty because
  // setup adds "remote" at run time, and the two served files keep their declared order.
  framework::Context context = app_context_on_large_stack();
  EXPECT_EQ(context.config.identifier, "app.pelko.desktop");
  EXPECT_EQ(context.config.product_name, "pelko");
  EXPECT_TRUE(context.capabilities.empty());
  EXPECT_EQ(context.assets.scheme, "pelko-app");
  ASSERT_EQ(context.assets.files.size(), 2u);
  EXPECT_EQ(context.assets.files[0].path, "index.html");
  EXPECT_EQ(context.assets.files[1].path, "next-path.js");
  // Six entries, all from permission_list().
  EXPECT_EQ(context.permissions.size(), 6u);
}

}  // namespace
}  // namespace pelko
