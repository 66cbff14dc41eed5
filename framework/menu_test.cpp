/*
 * Tests the menu value types, then status items and the application menu through fake::FakeApp.
 * Accelerator tests run table cases through parse_accelerator; Menu tests check that append keeps
 * ids unique and leaves a refused menu as it was. The fixture builds a FakeApp whose menu handler
 * records each click, and its tests compare the backend requests the fake recorded with what each
 * call should send, including when those requests are made to fail.
 */
#include "framework/menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/fake/fake_app.h"

namespace framework {
namespace {

TEST(Accelerator, ReadsModifiersAndKeys) {
  struct Case {
    const char* text;
    bool control, shift, alt;
    const char* key;
  };
  // Each row lists the control, shift and alt flags, then the key; any Ctrl or Cmd spelling sets
  // control, and a letter key is upper-cased.
  const Case cases[] = {
      {"CmdOrCtrl+,", true, false, false, ","},
      {"CmdOrCtrl+Q", true, false, false, "Q"},
      {"cmdorctrl+q", true, false, false, "Q"},
      {"Shift+CmdOrCtrl+Z", true, true, false, "Z"},
      {"Ctrl+Alt+Delete", true, false, true, "Delete"},
      {"F11", false, false, false, "F11"},
      {"CmdOrCtrl++", true, false, false, "+"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, (Accelerator{c.control, c.shift, c.alt, c.key})) << c.text;
  }
}

TEST(Accelerator, RefusesWhatIsNotOne) {
  // Covers an empty key, an unknown or repeated modifier, a function number out of range or with a
  // leading zero, a modifier after the key, a key of several words, and a key that is not one
  // printable ASCII byte.
  for (const char* text : {"", "CmdOrCtrl+", "Hyper+Q", "CmdOrCtrl+Ctrl+Q", "F0", "F25", "F01",
                           "Q+CmdOrCtrl", "CmdOrCtrl+Return Key", "CmdOrCtrl+\xc3\xa9"}) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "`" + std::string(text) + "` is not an accelerator");
  }
}

// Builds the inner Menu through append so its rules apply, failing the test if any entry is
// refused.
Submenu submenu(std::string title, std::vector<MenuEntry> entries) {
  auto inner = std::make_shared<Menu>();
  for (auto& e : entries)
    EXPECT_TRUE(inner->append(std::move(e)));
  return Submenu{std::move(title), true, inner};
}

TEST(Menu, AppendsInOrderAndDescribesItself) {
  Menu menu;
  ASSERT_TRUE(menu.append(MenuItem{"text-0", "Next", false, std::nullopt}));
  ASSERT_TRUE(menu.append(MenuSeparator{}));
  ASSERT_TRUE(menu.append(MenuItem{"settings", "Settings", true, "CmdOrCtrl+,"}));
  ASSERT_TRUE(menu.append(submenu("Edit", {StandardMenuItem{StandardItem::Copy, "Copy"}})));
  EXPECT_EQ(describe(menu),
            "text-0:Next(disabled) | - | settings:Settings[CmdOrCtrl+,] | Edit{<Copy>:Copy}");
  ASSERT_NE(menu.find("settings"), nullptr);
  EXPECT_EQ(menu.find("settings")->text, "Settings");
  EXPECT_EQ(menu.find("nothing"), nullptr);
}

TEST(Menu, RefusesEntriesThatBreakItsRulesAndStaysAsItWas) {
  struct Case {
    const char* name;
    MenuEntry entry;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no id", MenuItem{"", "x", true, std::nullopt}, "a menu item needs an id"},
      {"taken id", MenuItem{"quit", "x", true, std::nullopt},
       "the menu already has an item with the id `quit`"},
      {"id taken inside a submenu", MenuItem{"settings", "x", true, std::nullopt},
       "the menu already has an item with the id `settings`"},
      {"submenu repeating an id",
       submenu("Other",
               {MenuItem{"a", "a", true, std::nullopt}, MenuItem{"quit", "b", true, std::nullopt}}),
       "the menu already has an item with the id `quit`"},
      {"bad accelerator", MenuItem{"new", "x", true, "Hyper+N"}, "`Hyper+N` is not an accelerator"},
  };
  // Each case starts from a fresh menu holding quit at the top and settings inside the App
  // submenu, so a clash can be with either level. The submenu case holds a new id a, then quit,
  // and the error names quit.
  for (const Case& c : cases) {
    Menu menu;
    ASSERT_TRUE(menu.append(MenuItem{"quit", "Quit", true, "CmdOrCtrl+Q"}));
    ASSERT_TRUE(
        menu.append(submenu("App", {MenuItem{"settings", "Settings", true, std::nullopt}})));
    // Compared after the refusal; Submenu equality follows the menus pointed to.
    Menu before = menu;
    auto r = menu.append(c.entry);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(menu, before) << c.name;
  }
}

class StatusItemTest : public ::testing::Test {
 protected:
  // clicks is declared before app, so it already exists when app is built with a handler that
  // pushes each clicked id onto it.
  StatusItemTest() : app(builder()) {}

  Builder builder() {
    Builder b;
    b.on_menu_event([this](App&, const std::string& id) { clicks.push_back(id); });
    return b;
  }

  // Two items: open-app enabled and join disabled, for the click tests.
  StatusItemSpec spec(std::string id = "menu-bar") {
    StatusItemSpec s;
    s.id = std::move(id);
    s.icon = {2, 1, std::vector<uint8_t>(8, 0), true, "", ""};
    s.tooltip = "label";
    EXPECT_TRUE(s.menu.append(MenuItem{"open-app", "Open", true, std::nullopt}));
    EXPECT_TRUE(s.menu.append(MenuItem{"join", "Join", false, std::nullopt}));
    return s;
  }

  std::vector<std::string> clicks;
  fake::FakeApp app;
};

TEST_F(StatusItemTest, IsMadeOnceByIdAndFoundAgain) {
  auto made = app.create_status_item(spec());
  ASSERT_TRUE(made);
  EXPECT_EQ(app.status_item("menu-bar"), *made);
  EXPECT_EQ(app.status_item("other"), nullptr);
  auto again = app.create_status_item(spec());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a status item with the id `menu-bar` already exists");
  // Only the first creation reached the backend; the refused second made no request.
  EXPECT_EQ(app.requests(), std::vector<std::string>{"status_item menu-bar label"});
}

TEST_F(StatusItemTest, RefusesAnIconWhosePixelsDoNotMatchItsSize) {
  StatusItemSpec s = spec();
  // One byte short in the pixel buffer: the fake refuses it before any backend request.
  s.icon.rgba.pop_back();
  auto made = app.create_status_item(std::move(s));
  ASSERT_FALSE(made);
  EXPECT_EQ(app.status_item("menu-bar"), nullptr);
  EXPECT_TRUE(app.requests().empty());
}

TEST_F(StatusItemTest, ABackendFailureMakesNoItem) {
  app.fail_requests("status_item");
  EXPECT_FALSE(app.create_status_item(spec()));
  EXPECT_EQ(app.status_item("menu-bar"), nullptr);
}

TEST_F(StatusItemTest, RecordsItsRequestsAndKeepsOnlyWhatWasDone) {
  ASSERT_TRUE(app.create_status_item(spec()));
  StatusItem* item = app.status_item("menu-bar");
  // Earlier requests are dropped so only the three setters' requests are compared; the menu
  // request carries describe()'s text.
  app.clear_requests();
  ASSERT_TRUE(item->set_title("15 min"));
  ASSERT_TRUE(item->set_tooltip("in 15 minutes"));
  Menu other;
  ASSERT_TRUE(other.append(MenuItem{"quit", "Quit", true, "CmdOrCtrl+Q"}));
  ASSERT_TRUE(item->set_menu(other));
  EXPECT_EQ(app.requests(),
            (std::vector<std::string>{"menu-bar: title 15 min", "menu-bar: tooltip in 15 minutes",
                                      "menu-bar: menu quit:Quit[CmdOrCtrl+Q]"}));
  EXPECT_EQ(item->title(), "15 min");
  EXPECT_EQ(item->menu(), other);

  // From here every setter's request fails, and the item keeps the title, tooltip and menu it had.
  app.fail_requests("menu-bar:");
  EXPECT_FALSE(item->set_title("later"));
  EXPECT_FALSE(item->set_tooltip("later"));
  EXPECT_FALSE(item->set_menu(Menu{}));
  EXPECT_EQ(item->title(), "15 min");
  EXPECT_EQ(item->tooltip(), "in 15 minutes");
  EXPECT_EQ(item->menu(), other);
}

TEST_F(StatusItemTest, ClicksReachTheHandlerOnlyForEnabledItemsOfTheShownMenu) {
  ASSERT_TRUE(app.create_status_item(spec()));
  auto* item = app.fake_status_item("menu-bar");
  item->fire_click("open-app");
  item->fire_click("join");      // disabled
  item->fire_click("settings");  // not in this menu
  // An empty id reaches the handler no more than an unknown one.
  item->fire_click("");
  EXPECT_EQ(clicks, std::vector<std::string>{"open-app"});
  Menu other;
  ASSERT_TRUE(other.append(MenuItem{"join", "Join", true, std::nullopt}));
  // Now only the new menu's ids count: join is enabled here and open-app is gone.
  ASSERT_TRUE(item->set_menu(other));
  item->fire_click("join");
  item->fire_click("open-app");  // gone with the old menu
  EXPECT_EQ(clicks, (std::vector<std::string>{"open-app", "join"}));
}

TEST_F(StatusItemTest, ApplicationMenuHoldsSubmenusAndPassesEnabledItemsOn) {
  Menu bar;
  ASSERT_TRUE(bar.append(submenu("pelko", {MenuItem{"settings", "Settings", true, "CmdOrCtrl+,"},
                                           MenuItem{"off", "Off", false, std::nullopt},
                                           StandardMenuItem{StandardItem::Quit, "Quit"}})));
  // make_menu records one request with describe()'s text of the bar, and set_app_menu records a
  // second.
  auto made = app.make_menu(bar);
  ASSERT_TRUE(made);
  ASSERT_TRUE(app.set_app_menu(*made));
  EXPECT_EQ(
      app.requests(),
      (std::vector<std::string>{
          "menu pelko{settings:Settings[CmdOrCtrl+,] | off:Off(disabled) | <Quit>:Quit}",
          "app_menu pelko{settings:Settings[CmdOrCtrl+,] | off:Off(disabled) | <Quit>:Quit}"}));
  app.on_app_menu_clicked("settings");
  app.on_app_menu_clicked("off");
  app.on_app_menu_clicked("join");
  EXPECT_EQ(clicks, std::vector<std::string>{"settings"});

  Menu flat;
  ASSERT_TRUE(flat.append(MenuItem{"x", "x", true, std::nullopt}));
  // A top level holding a plain item is refused, and the application menu stays bar.
  auto refused = app.set_app_menu(flat);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the application's menu holds submenus only");
  EXPECT_EQ(app.app_menu(), bar);

  // With the menu request failing, make_menu gives no menu; with the app_menu request failing,
  // even an empty bar is not set, so bar stays.
  app.fail_requests("menu ");
  EXPECT_FALSE(app.make_menu(bar));
  app.fail_requests("app_menu");
  Menu empty_bar;
  EXPECT_FALSE(app.set_app_menu(empty_bar));
  EXPECT_EQ(app.app_menu(), bar);
}

}  // namespace
}  // namespace framework
