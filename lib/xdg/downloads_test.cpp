/*
 * Tests the downloads helpers. A table of HOME values and user-dirs.dirs texts drives
 * downloads_folder_from_text, and every folder it yields is checked against each hostile suggested
 * name. Files on disk show which configuration folder is read. Further tables cover component
 * comparison in is_directly_in, name reduction in safe_file_name, and numbering in unused_path,
 * both with an injected exists check and with the real file system.
 */
#include "lib/xdg/downloads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace xdg {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Names a server may propose, the hostile ones included.
const std::string_view kSuggested[] = {
    "report.pdf",  "../../.bashrc",    "a/b/", "..", "", "/", "x\\y.txt", "\n.profile", " .hidden",
    "/etc/passwd", "name\x7f\x01.txt",
};

TEST(DownloadsFolder, UserDirsTable) {
  const std::optional<std::string> u = "/home/u";
  const std::optional<std::string> fallback = "/home/u/Downloads";
  struct Case {
    const char* what;
    std::optional<std::string> home;
    std::optional<std::string> user_dirs;
    std::optional<std::string> folder;
  };
  // A std::nullopt text stands for a missing file and "" for an empty one; the NUL row uses a
  // std::string literal so the embedded NUL is not cut off at the C string's end.
  const Case cases[] = {
      {"no file", u, std::nullopt, fallback},
      {"empty file", u, "", fallback},
      {"missing line", u, "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", fallback},
      {"relative to $HOME", u,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Lataukset\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
       "/home/u/Lataukset"},
      {"absolute", u, "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
      {"shell-quoted characters", u, R"(XDG_DOWNLOAD_DIR="$HOME/My \"Files\" \$x \\ \`y\`")",
       R"(/home/u/My "Files" $x \ `y`)"},
      {"$HOME alone", u, "XDG_DOWNLOAD_DIR=\"$HOME\"\n", fallback},
      {"$HOME/", u, "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", fallback},
      {"home spelt another way", u, "XDG_DOWNLOAD_DIR=\"/home//u/./\"\n", fallback},
      {"commented out", u, "# XDG_DOWNLOAD_DIR=\"/commented\"\n  #XDG_DOWNLOAD_DIR=\"/x\"\n",
       fallback},
      {"$HOME/..", u, "XDG_DOWNLOAD_DIR=\"$HOME/../shared/dl\"\n", fallback},
      {"absolute with ..", u, "XDG_DOWNLOAD_DIR=\"/data/dl/../../etc\"\n", fallback},
      {"relative value", u, "XDG_DOWNLOAD_DIR=\"dl\"\n", fallback},
      {"unquoted value", u, "XDG_DOWNLOAD_DIR=/data/dl\n", fallback},
      {"no closing quote", u, "XDG_DOWNLOAD_DIR=\"/data/dl\n", fallback},
      {"${HOME} form", u, "XDG_DOWNLOAD_DIR=\"${HOME}/dl\"\n", fallback},
      {"$HOMEX is not $HOME", u, "XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\n", fallback},
      {"another name", u, "XDG_DOWNLOAD_DIRS=\"/data/dl\"\nMY_XDG_DOWNLOAD_DIR=\"/x\"\n", fallback},
      {"NUL in the value", u, "XDG_DOWNLOAD_DIR=\"/data/dl\0/x\"\n"s, fallback},
      {"last line counts", u, "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n",
       "/home/u/second"},
      {"an unusable last line", u, "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\n",
       fallback},
      {"blanks, CRLF, text after the quote", u, " \tXDG_DOWNLOAD_DIR = \"/data/dl\" # mine\r\n",
       "/data/dl"},
      {"normal form", u, "XDG_DOWNLOAD_DIR=\"$HOME//dl/./x/\"\n", "/home/u/dl/x"},
      {"the root folder", u, "XDG_DOWNLOAD_DIR=\"/\"\n", "/"},
      {"HOME with a trailing slash", "/home/u/", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", fallback},
      {"HOME the root folder", "/", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", "/dl"},
      {"HOME unset", std::nullopt, "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", std::nullopt},
      {"HOME empty", "", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", std::nullopt},
      {"HOME relative", "home/u", std::nullopt, std::nullopt},
      {"HOME with ..", "/home/v/../u", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags every failure inside the loop, the nested name checks included, with the
    // row's name.
    SCOPED_TRACE(c.what);
    std::optional<std::string> folder = downloads_folder_from_text(c.home, c.user_dirs);
    EXPECT_EQ(folder, c.folder);
    // Rows that expect no folder have nothing to place files in.
    if (!folder) continue;
    // Whatever the server proposes, the file lands directly in the folder.
    for (std::string_view suggested : kSuggested) {
      std::string destination = download_destination(*folder, suggested);
      // is_directly_in compares components, while rfind(folder, 0) == 0 tests a plain text prefix;
      // both hold only because the folder comes back in normal form, such as "/home/u/dl/x" with
      // no trailing slash.
      EXPECT_TRUE(is_directly_in(destination, *folder)) << destination;
      EXPECT_EQ(destination.rfind(*folder, 0), 0u) << destination;
    }
  }
}

TEST(DownloadsFolder, ReadsUserDirsFromTheConfigFolder) {
  // A per-process folder name keeps concurrent test runs apart.
  fs::path home = fs::temp_directory_path() / ("pelko-xdg-" + std::to_string(getpid()));
  fs::create_directories(home / ".config");
  fs::create_directories(home / "cfg");
  // The two files hold different values, so each result shows which one was read.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Standard\"\n";
  std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Moved\"\n";
  const std::string h = home.string();

  // Unset, empty and relative XDG_CONFIG_HOME values all fall back to HOME/.config.
  EXPECT_EQ(downloads_folder(h, std::nullopt), h + "/Standard");
  EXPECT_EQ(downloads_folder(h, ""), h + "/Standard");
  EXPECT_EQ(downloads_folder(h, "cfg"), h + "/Standard");  // relative: not a valid setting
  EXPECT_EQ(downloads_folder(h, (home / "cfg").string()), h + "/Moved");
  // An absolute configuration folder without the file gives HOME/Downloads; the HOME/.config file
  // is not read as a second choice.
  EXPECT_EQ(downloads_folder(h, (home / "none").string()), h + "/Downloads");
  // Without HOME there is no folder, even though the configuration file exists.
  EXPECT_EQ(downloads_folder(std::nullopt, (home / "cfg").string()), std::nullopt);
  // EXPECT_EQ does not stop the test, so cleanup is reached after failed checks too.
  fs::remove_all(home);
}

TEST(IsDirectlyIn, ComparesComponents) {
  struct Case {
    std::string_view path, folder;
    bool inside;
  };
  // A trailing slash on the path is dropped before its last part is popped, so
  // "/home/u//Downloads/./a.pdf/" still counts as inside.
  const Case cases[] = {
      {"/home/u/Downloads/a.pdf", "/home/u/Downloads", true},
      {"/home/u//Downloads/./a.pdf/", "/home/u/Downloads/", true},
      {"/a.pdf", "/", true},
      {"dl/a.pdf", "dl", true},
      {"/home/u/Downloads/sub/a.pdf", "/home/u/Downloads", false},
      {"/home/u/Downloads", "/home/u/Downloads", false},
      {"/home/u/Downloads/../a.pdf", "/home/u/Downloads", false},
      {"/home/u/Downloads/x/..", "/home/u/Downloads", false},
      {"home/u/Downloads/a.pdf", "/home/u/Downloads", false},
      {"/", "/", false},
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_directly_in(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(SafeFileName, OneComponentWithoutWhatCouldHarm) {
  struct Case {
    std::string_view suggested, name;
  };
  // The rows cover traversal, separators, control bytes, leading dots and spaces, UTF-8 text and
  // inputs that leave nothing.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"dir/sub/", "sub"},
      {"/etc/passwd", "passwd"},
      {"x\\..\\y.txt", "x..y.txt"},
      {"a\tb\nc\x7f.txt", "abc.txt"},
      {" . .hidden", "hidden"},
      {"日本語 レポート.pdf", "日本語 レポート.pdf"},
      {"name. ", "name. "},
      {"..", "download"},
      {"", "download"},
      {"/", "download"},
      {"///", "download"},
      {"\x01\x02", "download"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
}

TEST(UnusedPath, NumbersBeforeTheExtension) {
  struct Case {
    std::string_view name;
    std::set<std::string> taken;
    std::string path;
  };
  // "v1.2 notes" splits at its only dot, so the number lands inside the name, before ".2 notes".
  const Case cases[] = {
      {"a.pdf", {}, "/dl/a.pdf"},
      {"a.pdf", {"/dl/a.pdf"}, "/dl/a (1).pdf"},
      {"a.pdf", {"/dl/a.pdf", "/dl/a (1).pdf", "/dl/a (2).pdf"}, "/dl/a (3).pdf"},
      {"a.pdf", {"/dl/a (1).pdf"}, "/dl/a.pdf"},
      {"a.tar.gz", {"/dl/a.tar.gz"}, "/dl/a.tar (1).gz"},
      {"README", {"/dl/README"}, "/dl/README (1)"},
      {"v1.2 notes", {"/dl/v1.2 notes"}, "/dl/v1 (1).2 notes"},
  };
  for (const Case& c : cases) {
    // The lambda answers from the current row's set by exact string match.
    auto exists = [&](const std::string& p) { return c.taken.contains(p); };
    EXPECT_EQ(unused_path("/dl", c.name, exists), c.path) << c.name;
  }
}

TEST(UnusedPath, AsksTheFileSystemAndCountsDanglingLinks) {
  fs::path dir = fs::temp_directory_path() / ("pelko-unused-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  EXPECT_EQ(unused_path(d, "a.pdf"), d + "/a.pdf");
  std::ofstream(dir / "a.pdf") << "x";
  // lstat finds the dangling link and the directory as well as the file, so the next free name is
  // "a (3).pdf".
  fs::create_symlink(dir / "nowhere", dir / "a (1).pdf");
  fs::create_directory(dir / "a (2).pdf");
  EXPECT_EQ(unused_path(d, "a.pdf"), d + "/a (3).pdf");
  // "../a.pdf" is reduced to "a.pdf" and numbered in the same folder.
  EXPECT_EQ(download_destination(d, "../a.pdf"), d + "/a (3).pdf");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace xdg
