/*
 * Tests the menu description by printing it as text. line() renders one entry and outline() one
 * string per submenu, so each test compares whole menus as lists of strings. The cases cover a
 * Japanese catalogue, a catalogue whose every field holds its own key, an empty catalogue, and the
 * Settings item's equality with the status menu's row.
 */
#include "src/app_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelko {
namespace {

// Each entry as one line of text: "About=<text>", "settings=<text> [CmdOrCtrl+,]", "---".
std::string line(const AppMenuEntry& entry) {
  if (std::holds_alternative<MenuSeparator>(entry)) return "---";
  if (const MenuItem* item = std::get_if<MenuItem>(&entry)) {
    return item->id + "=" + item->text + (item->enabled ? "" : " (off)") +
           (item->accelerator ? " [" + *item->accelerator + "]" : "");
  }
  const StandardMenuItem& s = std::get<StandardMenuItem>(entry);
  // The names follow the StandardItem order because the enum value indexes this array; a new
  // enumerator needs a name here.
  static const char* const kNames[] = {
      "About", "Hide", "HideOthers", "ShowAll", "Quit",      "CloseWindow", "Undo",
      "Redo",  "Cut",  "Copy",       "Paste",   "SelectAll", "Minimize",    "FullScreen"};
  return std::string(kNames[static_cast<int>(s.kind)]) + "=" + s.text;
}

// The menu as "title: line | line | ..." per submenu.
std::vector<std::string> outline(const AppMenu& menu) {
  std::vector<std::string> out;
  for (const Submenu& sub : menu.submenus) {
    // A disabled submenu is marked " (off)", and each entry ends with " |".
    std::string s = sub.title + (sub.enabled ? "" : " (off)") + ":";
    for (const AppMenuEntry& e : sub.items)
      s += " " + line(e) + " |";
    out.push_back(s);
  }
  return out;
}

TEST(AppMenuTest, JapaneseMenu) {
  const std::vector<std::string> expected = {
      "pelko: About=pelko について | --- | settings=設定… [CmdOrCtrl+,] | --- | Hide=pelko を隠す "
      "| "
      "HideOthers=ほかを隠す | ShowAll=すべてを表示 | --- | Quit=pelko を終了 |",
      "ファイル: CloseWindow=ウインドウを閉じる |",
      "編集: Undo=取り消す | Redo=やり直す | --- | Cut=カット | Copy=コピー | Paste=ペースト | "
      "SelectAll=すべてを選択 |",
      "ウインドウ: Minimize=しまう | FullScreen=フルスクリーンにする |",
  };
  EXPECT_EQ(outline(describe_app_menu(japanese_words())), expected);
}

TEST(AppMenuTest, EachItemTakesItsOwnWord) {
  Words w;
  // Every field is set to its own key in angle brackets, so an item that takes the wrong word
  // prints the wrong key.
  for (const WordsKey& k : kWordsKeys)
    w.*k.field = *Text::from("<" + std::string(k.key) + ">");
  const std::vector<std::string> expected = {
      "pelko: About=<about> | --- | settings=<settings> [CmdOrCtrl+,] | --- | Hide=<hide> | "
      "HideOthers=<hideOthers> | ShowAll=<showAll> | --- | Quit=<quit> |",
      "<file>: CloseWindow=<closeWindow> |",
      "<edit>: Undo=<undo> | Redo=<redo> | --- | Cut=<cut> | Copy=<copy> | Paste=<paste> | "
      "SelectAll=<selectAll> |",
      "<window>: Minimize=<minimize> | FullScreen=<fullscreen> |",
  };
  EXPECT_EQ(outline(describe_app_menu(w)), expected);
}

TEST(AppMenuTest, EmptyWordsGiveEmptyTextsButTheFirstTitleStaysPelko) {
  // Words{} leaves every text empty, yet the first title comes from the fixed literal in
  // describe_app_menu.
  const AppMenu menu = describe_app_menu(Words{});
  ASSERT_EQ(menu.submenus.size(), 4u);
  EXPECT_EQ(menu.submenus[0].title, "pelko");
  EXPECT_EQ(menu.submenus[1].title, "");
  EXPECT_EQ(line(menu.submenus[0].items[0]), "About=");
  EXPECT_EQ(line(menu.submenus[0].items[2]), "settings= [CmdOrCtrl+,]");
}

TEST(AppMenuTest, SettingsIsTheSameItemAsTheStatusMenuRow) {
  const Words ja = japanese_words();
  const AppMenu menu = describe_app_menu(ja);
  // The comparison below expects four entries from the initial status menu's first rows, with the
  // Settings row second.
  std::vector<MenuEntry> status = menu_entries(MenuBar::initial().rows(0));
  ASSERT_EQ(status.size(), 4u);
  EXPECT_EQ(std::get<MenuItem>(menu.submenus[0].items[2]), std::get<MenuItem>(status[1]));
}

}  // namespace
}  // namespace pelko
