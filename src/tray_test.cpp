/*
 * Tests the menu-bar status item, its refresh, menu clicks and the set_menu_bar_state command
 * against FakeApp, which records each framework call as a text request and can be told to refuse
 * requests by prefix. Most tests start from started_app, which runs setup and drops its requests.
 * They then put a payload into TrayState, through menu_bar.receive or set_menu_bar_state, and
 * compare app->requests() or with_prefix results with exact strings. Times are offsets from kNow
 * counted in kMinute units, so an event at 15 * kMinute shows as 15 minutes ahead. Menus are
 * compared in framework::describe's one-line form.
 */
#include "src/tray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "framework/fake/fake_app.h"
#include "src/app_menu.h"
#include "src/menu_bar_icon.h"
#include "src/shell.h"

namespace pelko {
namespace {

using framework::fake::FakeApp;

// The fixed clock every test passes as now; event times are built as offsets from it.
constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kMinute = 60'000;

// The program's builder on the fake, with on_menu as the menu handler and
// its setup run (the main window, the application menu and the status item).
std::unique_ptr<FakeApp> started_app() {
  framework::Builder builder;
  builder.manage(std::make_shared<TrayState>());
  builder.invoke_handler(dispatch_command);
  // Menu events reach on_menu with the same fixed kNow, so clicks made through the fake see the
  // tests' clock.
  builder.on_menu_event([](framework::App& app, const std::string& id) { on_menu(app, id, kNow); });
  builder.setup(setup);
  auto app = std::make_unique<FakeApp>(std::move(builder), app_context());
  EXPECT_TRUE(app->run_setup());
  // Setup's own requests are dropped so that each test compares only the requests its own steps
  // make.
  app->clear_requests();
  return app;
}

nlohmann::json words(const std::string& in = "") {
  // Starts from the embedded Japanese catalogue; `in` is replaced only when given, which changes
  // the title's minutes template and makes the words differ from the ones setup installed.
  nlohmann::json w = nlohmann::json::parse(japanese_words_document());
  if (!in.empty()) w["in"] = in;
  return w;
}

// An event starting `starts_in` after kNow and lasting 30 minutes, with the day ending 600 minutes
// after kNow; without `with_link` there is no joinUrl, which disables the join row.
nlohmann::json event(int64_t starts_in, bool with_link = true) {
  nlohmann::json e = {{"title", "Standup"},
                      {"startsAt", kNow + starts_in},
                      {"endsAt", kNow + starts_in + 30 * kMinute},
                      {"todayEndsAt", kNow + 600 * kMinute},
                      {"joinLabel", "Join"},
                      {"whenLabel", "10:00-10:30"},
                      {"timeLabel", "10:00"},
                      {"dateTimeLabel", "Mon 10:00"},
                      {"eventPath", "/app/events/7"}};
  if (with_link) e["joinUrl"] = "https://meet.example/abc";
  return e;
}

// Goes through read_payload as the program does, so every payload the tests use also passes its
// checks; a rejection fails the test with the reader's message.
Payload message(const nlohmann::json& json) {
  auto read = read_payload(json.dump());
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return *read;
}

Payload next(int64_t starts_in, bool with_link = true, const nlohmann::json& w = words()) {
  return message({{"kind", "next"},
                  {"event", event(starts_in, with_link)},
                  {"syncedLabel", "9:00"},
                  {"words", w}});
}

// rfind(prefix, 0) == 0 is a starts-with test: it can only match at position 0.
std::vector<std::string> with_prefix(const FakeApp& app, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& r : app.requests()) {
    if (r.rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

// The rows every status menu ends with, in describe's form id:label[accelerator], with - for a
// separator and | between rows.
const std::string kFooter =
    "open-app:pelko を開く | settings:設定…[CmdOrCtrl+,] | - | quit:pelko を終了[CmdOrCtrl+Q]";

// Setup alone, with no menu handler, makes exactly one status item, menu-bar, with an empty title,
// a template icon of menu_bar_icon's RGBA bytes at width 32 and a menu that opens on left click,
// and stores the initial rows.
TEST(StatusItem, IsMadeAtStartWithTheIconTheFooterAndNoTitle) {
  framework::Builder builder;
  builder.manage(std::make_shared<TrayState>());
  builder.setup(setup);
  FakeApp app(std::move(builder), app_context());
  ASSERT_TRUE(app.run_setup());
  EXPECT_EQ(with_prefix(app, "status_item"),
            std::vector<std::string>{"status_item menu-bar pelko: 次の予定はありません"});
  framework::StatusItem* item = app.status_item("menu-bar");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->title(), "");
  EXPECT_EQ(framework::describe(item->menu()), kFooter);
  EXPECT_TRUE(item->icon().template_image);
  EXPECT_TRUE(item->menu_on_left_click());
  MenuBarIcon icon = menu_bar_icon();
  EXPECT_EQ(item->icon().rgba, std::vector<uint8_t>(icon.begin(), icon.end()));
  EXPECT_EQ(item->icon().width, 32);
  auto tray = app.state<TrayState>().lock();
  EXPECT_EQ(tray->rows, MenuBar::initial().rows(kNow));
}

TEST(StatusItem, SetupEndsAtAMenuOrItemThatCannotBeMade) {
  // Refusing any one of these request prefixes makes run_setup report failure and leaves no status
  // item behind.
  for (std::string failing : {"app_menu", "status_item", "menu open-app"}) {
    framework::Builder builder;
    builder.manage(std::make_shared<TrayState>());
    builder.setup(setup);
    FakeApp app(std::move(builder), app_context());
    app.fail_requests(failing);
    EXPECT_FALSE(app.run_setup()) << failing;
    EXPECT_EQ(app.status_item("menu-bar"), nullptr) << failing;
  }
}

TEST(RefreshTray, SetsTitleAndTooltipEveryTimeAndTheMenuOnlyWhenRowsChange) {
  auto app = started_app();
  {
    auto tray = app->state<TrayState>().lock();
    tray->menu_bar.receive(next(15 * kMinute));
  }
  // The first refresh sets the title and tooltip, builds the menu from the new rows (the bare menu
  // request) and only then hands it to the item.
  refresh_tray(*app, kNow);
  const std::string event_menu =
      "text-0:次の予定(disabled) | text-1:Standup(disabled) | text-2:10:00-10:30(disabled) | "
      "join:Join | open-event:予定を開く | - | " +
      kFooter;
  EXPECT_EQ(app->requests(), (std::vector<std::string>{
                                 "menu-bar: title 15 分後 · Standup",
                                 "menu-bar: tooltip pelko: 15 分後 · Standup",
                                 "menu " + event_menu,
                                 "menu-bar: menu " + event_menu,
                             }));
  app->clear_requests();
  // A minute on: the same rows, so the menu is left alone.
  refresh_tray(*app, kNow + kMinute);
  // The countdown drops from 15 to 14 because the event is one kMinute nearer.
  EXPECT_EQ(app->requests(),
            (std::vector<std::string>{"menu-bar: title 14 分後 · Standup",
                                      "menu-bar: tooltip pelko: 14 分後 · Standup"}));
  app->clear_requests();
  refresh_tray(*app, kNow + kMinute);
  EXPECT_EQ(app->requests().size(), 2u) << "title and tooltip are set also when unchanged";
}

TEST(RefreshTray, AMenuThatCannotBeMadeIsReportedAndTriedAgain) {
  auto app = started_app();
  app->state<TrayState>().lock()->menu_bar.receive(next(15 * kMinute));
  // Refusing the menu's first row makes the build fail before anything is set on the item.
  app->fail_requests("menu text-0");
  ::testing::internal::CaptureStderr();
  refresh_tray(*app, kNow);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The report goes to stderr and starts with the framework's refusal text.
  EXPECT_EQ(
      err.rfind("pelko: the menu bar's menu couldn't be made: refused by the test: menu text-0", 0),
      0u)
      << err;
  // The stored rows stay the initial ones, so the next refresh sees a change and builds again.
  EXPECT_EQ(app->state<TrayState>().lock()->rows, MenuBar::initial().rows(kNow));
  EXPECT_TRUE(with_prefix(*app, "menu-bar: menu").empty());
  app->clear_requests();
  refresh_tray(*app, kNow);
  EXPECT_EQ(with_prefix(*app, "menu text-0").size(), 1u) << "tried again";
}

TEST(RefreshTray, ASetMenuErrorStillStoresTheRowsAndTitleErrorsAreIgnored) {
  auto app = started_app();
  app->state<TrayState>().lock()->menu_bar.receive(next(15 * kMinute));
  // Every request on the item fails: title, tooltip and setting the menu.
  app->fail_requests("menu-bar:");
  refresh_tray(*app, kNow);
  {
    auto tray = app->state<TrayState>().lock();
    // Unlike a build failure, a failed set still stores the rows.
    EXPECT_EQ(tray->rows, tray->menu_bar.rows(kNow));
  }
  EXPECT_EQ(with_prefix(*app, "menu-bar:").size(), 3u);  // title, tooltip, menu: all tried
  app->clear_requests();
  refresh_tray(*app, kNow);
  EXPECT_TRUE(with_prefix(*app, "menu-bar: menu").empty()) << "not retried until rows change";
}

TEST(RefreshTray, DoesNothingWithoutTheStatusItem) {
  framework::Builder builder;
  builder.manage(std::make_shared<TrayState>());
  // No setup runs, so there is no menu-bar item and refresh_tray has nothing to address.
  FakeApp app(std::move(builder));
  refresh_tray(app, kNow);
  EXPECT_TRUE(app.requests().empty());
}

TEST(RefreshTray, TheRefreshThreadCarriesEachRequestToTheMainThread) {
  auto app = started_app();
  app->state<TrayState>().lock()->menu_bar.receive(
      message({{"kind", "signedOut"}, {"words", words()}}));
  // Refreshes every 5 ms on its own thread, posting each request as a task for the main thread.
  start_refresh_thread(*app, std::chrono::milliseconds(5));
  // Nothing reaches the fake until its main thread runs the queued tasks.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Runs the queued tasks until a menu has been set, with a deadline so that a stuck thread fails
  // the test instead of hanging it.
  while (with_prefix(*app, "menu-bar: menu").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    app->run_main_thread_tasks();
    std::this_thread::yield();
  }
  auto titles = with_prefix(*app, "menu-bar: title");
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.front(), "menu-bar: title サインインが必要");
  EXPECT_EQ(with_prefix(*app, "menu-bar: menu")
                .front()
                .rfind("menu-bar: menu text-0:サインインしていません(disabled)", 0),
            0u);
  // Once the application has quit the thread sends nothing more.
  app->exit(0);
  app->clear_requests();
  // Ten refresh intervals: anything the thread still posted would appear when the queue is run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  app->run_main_thread_tasks();
  EXPECT_TRUE(app->requests().empty());
}

// Each id runs on a fresh app holding an event 15 minutes ahead with a join link. Open-event adds
// a navigate with the event path percent-encoded into `next`, open-app only brings the main window
// forward, and row texts and unknown ids do nothing.
TEST(OnMenu, ActsOnEachId) {
  struct Case {
    const char* id;
    std::vector<std::string> requests;
  };
  const std::string local = "pelko-app://localhost/index.html";
  const std::vector<Case> cases = {
      {"join", {"open_outside https://meet.example/abc"}},
      {"open-event",
       {"main: navigate " + local + "?next=%2Fapp%2Fevents%2F7", "main: unminimize", "main: show",
        "main: focus"}},
      {"open-app", {"main: unminimize", "main: show", "main: focus"}},
      {"settings",
       {"main: navigate " + local + "?next=%2Fapp%2Fsettings%2Fdisplay", "main: unminimize",
        "main: show", "main: focus"}},
      {"sign-in",
       {"main: navigate " + local + "?next=%2Fapp", "main: unminimize", "main: show",
        "main: focus"}},
      {"text-0", {}},
      {"unknown", {}},
      {"quit", {"exit 0"}},
  };
  for (const Case& c : cases) {
    auto app = started_app();
    set_menu_bar_state(*app, next(15 * kMinute), kNow);
    app->clear_requests();
    on_menu(*app, c.id, kNow);
    EXPECT_EQ(app->requests(), c.requests) << c.id;
  }
}

// Join needs a link and an event not yet ended; open-event needs only an event not yet ended and
// otherwise just brings the window forward.
TEST(OnMenu, JoinNeedsALiveEventWithALinkAndOpenEventALiveEvent) {
  const std::vector<std::string> bring_forward = {"main: unminimize", "main: show", "main: focus"};
  std::vector<std::string> to_event = bring_forward;
  to_event.insert(to_event.begin(),
                  "main: navigate pelko-app://localhost/index.html?next=%2Fapp%2Fevents%2F7");
  struct Case {
    const char* name;
    Payload message;
    int64_t now;
    std::vector<std::string> open_event;
  };
  const std::vector<Case> cases = {
      {"no link", next(15 * kMinute, false), kNow, to_event},
      {"event ended", next(15 * kMinute), kNow + 45 * kMinute, bring_forward},
      {"signed out", message({{"kind", "signedOut"}, {"words", words()}}), kNow, bring_forward},
  };
  for (const Case& c : cases) {
    auto app = started_app();
    set_menu_bar_state(*app, c.message, kNow);
    app->clear_requests();
    on_menu(*app, "join", c.now);
    EXPECT_TRUE(app->requests().empty()) << c.name;
    on_menu(*app, "open-event", c.now);
    EXPECT_EQ(app->requests(), c.open_event) << c.name;
  }
}

TEST(OnMenu, AJoinLinkTheOutsidePolicyRefusesIsNotOpened) {
  auto app = started_app();
  nlohmann::json e = event(15 * kMinute);
  // A link whose scheme the outside policy refuses.
  e["joinUrl"] = "javascript:alert(1)";
  set_menu_bar_state(
      *app, message({{"kind", "next"}, {"event", e}, {"syncedLabel", ""}, {"words", words()}}),
      kNow);
  app->clear_requests();
  on_menu(*app, "join", kNow);
  EXPECT_TRUE(app->requests().empty());
}

TEST(OnMenu, ClicksOnTheStatusMenuReachItOnlyForEnabledRows) {
  auto app = started_app();
  set_menu_bar_state(*app, next(15 * kMinute, false), kNow);
  app->clear_requests();
  auto* item = app->fake_status_item("menu-bar");
  item->fire_click("join");  // disabled: no link
  // Rows shown disabled, such as the event's text, never reach on_menu.
  item->fire_click("text-1");
  EXPECT_TRUE(app->requests().empty());
  item->fire_click("settings");
  EXPECT_EQ(app->requests().front(),
            "main: navigate pelko-app://localhost/index.html?next=%2Fapp%2Fsettings%2Fdisplay");
  app->clear_requests();
  // The application menu's settings item leads to the same navigation.
  app->on_app_menu_clicked("settings");
  EXPECT_EQ(app->requests().front(),
            "main: navigate pelko-app://localhost/index.html?next=%2Fapp%2Fsettings%2Fdisplay");
}

TEST(SetMenuBarState, RebuildsTheApplicationMenuOnlyWhenTheWordsChange) {
  auto app = started_app();
  // These are the words setup installed, so the application menu is not rebuilt.
  set_menu_bar_state(*app, next(15 * kMinute), kNow);
  EXPECT_TRUE(with_prefix(*app, "app_menu").empty()) << "same words as the installed menu";
  app->clear_requests();

  // Only `in` changes, which the application menu does not show: rebuilt once.
  set_menu_bar_state(*app, next(15 * kMinute, true, words("in {minutes} min")), kNow);
  EXPECT_EQ(with_prefix(*app, "app_menu").size(), 1u);
  // The new `in` template has {minutes} filled with 15.
  EXPECT_EQ(with_prefix(*app, "menu-bar: title"),
            std::vector<std::string>{"menu-bar: title in 15 min · Standup"});
  app->clear_requests();
  // The same words again now equal the stored menu_words, so nothing is rebuilt.
  set_menu_bar_state(*app, next(15 * kMinute, true, words("in {minutes} min")), kNow);
  EXPECT_TRUE(with_prefix(*app, "app_menu").empty());
  EXPECT_EQ(app->state<TrayState>().lock()->menu_words.in.str(), "in {minutes} min");
}

TEST(SetMenuBarState, TheApplicationMenuFollowsTheWordsAndKeepsItsFirstTitle) {
  auto app = started_app();
  nlohmann::json w = words();
  w["about"] = "About pelko";
  w["file"] = "File";
  w["settings"] = "Settings…";
  // Only about, file and settings differ from the defaults. The menu's first title stays pelko
  // while its items take the new words, and keys left at the defaults keep their Japanese labels.
  set_menu_bar_state(*app, message({{"kind", "signedOut"}, {"words", w}}), kNow);
  std::string installed = framework::describe(app->app_menu());
  EXPECT_EQ(
      installed.rfind("pelko{<About>:About pelko | - | settings:Settings…[CmdOrCtrl+,] | -", 0), 0u)
      << installed;
  EXPECT_NE(installed.find(" | File{<CloseWindow>:ウインドウを閉じる}"), std::string::npos)
      << installed;
}

TEST(SetMenuBarState, AMenuThatCannotBeMadeIsReportedTheItemStillRefreshedAndTriedAgain) {
  // Either one item of the application menu or the menu as a whole is refused.
  for (std::string failing : {"menu <About>", "app_menu"}) {
    auto app = started_app();
    app->fail_requests(failing);
    ::testing::internal::CaptureStderr();
    set_menu_bar_state(*app, next(15 * kMinute, true, words("in {minutes} min")), kNow);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        err.rfind("pelko: the app's menus couldn't be made again: refused by the test: " + failing,
                  0),
        0u)
        << err;
    // The status item is refreshed even though the menus failed.
    EXPECT_EQ(with_prefix(*app, "menu-bar: title"),
              std::vector<std::string>{"menu-bar: title in 15 min · Standup"});
    // menu_words stays at the defaults, so the next identical payload still differs from it and
    // the menus are tried again.
    EXPECT_EQ(app->state<TrayState>().lock()->menu_words, japanese_words()) << failing;
    app->clear_requests();
    ::testing::internal::CaptureStderr();
    set_menu_bar_state(*app, next(15 * kMinute, true, words("in {minutes} min")), kNow);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(with_prefix(*app, failing).size(), 1u) << "tried again: " << failing;
  }
}

TEST(SetMenuBarState, TheCommandResolvesAfterTheRefreshAndARejectedMessageRefreshesNothing) {
  auto app = started_app();
  nlohmann::json long_title = event(15 * kMinute);
  long_title["title"] = std::string(501, 'a');
  // The command is called from the main window at the base URL's app page.
  const std::string url = base_url().href() + "app";
  struct Case {
    std::string args;
    std::optional<std::string> error;
    size_t titles;
  };
  // A valid payload resolves with no error and sets one title. A 501-character title, over the
  // text limit, and a missing payload are rejected with the framework's argument error and set no
  // title.
  const std::vector<Case> cases = {
      {nlohmann::json{{"payload", {{"kind", "signedOut"}, {"words", words()}}}}.dump(),
       std::nullopt, 1},
      {nlohmann::json{
           {"payload",
            {{"kind", "next"}, {"event", long_title}, {"syncedLabel", ""}, {"words", words()}}}}
           .dump(),
       "invalid args `payload` for command `set_menu_bar_state`: text too long", 0},
      {"{}",
       "invalid args `payload` for command `set_menu_bar_state`: missing required key `payload`",
       0},
  };
  for (const Case& c : cases) {
    app->clear_requests();
    framework::fake::Reply reply = app->call("main", url, "set_menu_bar_state", c.args);
    ASSERT_TRUE(reply.answered);
    EXPECT_EQ(reply.error, c.error) << c.args.substr(0, 80);
    EXPECT_EQ(with_prefix(*app, "menu-bar: title").size(), c.titles) << c.args.substr(0, 80);
  }
  // Only the first case changed the state, so its signed-out title remains.
  EXPECT_EQ(app->status_item("menu-bar")->title(), "サインインが必要");
}

}  // namespace
}  // namespace pelko
