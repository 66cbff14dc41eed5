/*
 * Table tests for the address helpers and for the navigation, own-file, outside-link and Downloads
 * rules, each case pairing a text with its expected result. Addresses are parsed through a helper
 * that records a parse failure and carries on with about:blank. The base has a path, query and
 * fragment that the rules should ignore. The Downloads tests write user-dirs.dirs files into a
 * per-process temporary home, and the open_outside tests use the framework's fake app, which
 * records each request as text or fails it on demand.
 */
#include "src/external_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/fake/fake_app.h"
#include "lib/xdg/downloads.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;

url::Url parse(std::string_view text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u) << text;
  // The fallback keeps the table running after a bad case; that case then also fails its own
  // expectation.
  return u ? *u : *url::Url::parse("about:blank");
}

const url::Url& base() {
  // Only the origin of this base is used, so its path, query and fragment show that the rules
  // ignore them.
  static const url::Url b = *url::Url::parse("http://localhost:5173/ignored/path?q#f");
  return b;
}

// An address a rule gave, against the one a case expects (nullopt: none).
void expect_address(const std::optional<url::Url>& got, std::optional<std::string_view> href,
                    std::string_view input) {
  if (href) {
    ASSERT_TRUE(got) << input;
    EXPECT_EQ(got->href(), *href) << input;
  } else {
    // The streamed message is built only when the check fails, that is, when got holds an address.
    // So got->href() is never reached on an empty result.
    EXPECT_FALSE(got) << input << " -> " << got->href();
  }
}

TEST(BaseOrigin, DropsDefaultPortAndPath) {
  EXPECT_EQ(base_origin(base()), "http://localhost:5173");
  // Scheme and host are lower-cased and the default port 443 is dropped; an IPv6 host keeps its
  // brackets and its non-default port.
  EXPECT_EQ(base_origin(parse("https://App.Example:443/x")), "https://app.example");
  EXPECT_EQ(base_origin(parse("http://[::1]:8080/")), "http://[::1]:8080");
}

TEST(WindowUrl, Table) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> href;
  };
  // Only single-slash paths resolve, and the parser percent-encodes a space in the fragment and
  // removes dot segments. A scheme-relative, backslashed, absolute or query-only input gives
  // nothing.
  const Case cases[] = {
      {"/app", "http://localhost:5173/app"},
      {"/", "http://localhost:5173/"},
      {"/app/settings/display", "http://localhost:5173/app/settings/display"},
      {"/signin#code=a&state=b", "http://localhost:5173/signin#code=a&state=b"},
      {"/app?x=1#frag ment", "http://localhost:5173/app?x=1#frag%20ment"},
      {"/a/../b", "http://localhost:5173/b"},
      {"", std::nullopt},
      {"app", std::nullopt},
      {"//evil.example/app", std::nullopt},
      {"/\\evil.example/app", std::nullopt},
      {"https://evil.example/", std::nullopt},
      {"?next=/app", std::nullopt},
  };
  for (const Case& c : cases)
    expect_address(window_url(base(), c.path), c.href, c.path);
}

TEST(LocalPage, AddressWithAndWithoutNext) {
  EXPECT_EQ(local_page_url().href(), "pelko-app://localhost/index.html");

  struct Case {
    std::string_view path;
    std::string_view href;
  };
  // The '#', '=' and '&' of a path are escaped too, so the whole path stays inside the one next
  // parameter.
  const Case cases[] = {
      {"/", "pelko-app://localhost/index.html?next=%2F"},
      {"/app", "pelko-app://localhost/index.html?next=%2Fapp"},
      {"/signin#code=a&state=b",
       "pelko-app://localhost/index.html?next=%2Fsignin%23code%3Da%26state%3Db"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(local_page_url(c.path).href(), c.href);
}

TEST(LocalPage, NextPathCarriesTheNormalisedPathOfAnAddress) {
  // A space in the fragment: the parser writes it as %20, and the next
  // parameter then carries the % itself encoded.
  auto address = window_url(base(), "/app#a b");
  ASSERT_TRUE(address);
  EXPECT_EQ(page_path_of(*address), "/app#a%20b");
  EXPECT_EQ(local_page_url(page_path_of(*address)).href(),
            "pelko-app://localhost/index.html?next=%2Fapp%23a%2520b");
  // An empty query and fragment are kept as the parser kept them.
  EXPECT_EQ(page_path_of(parse("http://localhost:5173/app?#")), "/app?#");
}

TEST(InitializationScript, SetsBothGlobals) {
  EXPECT_EQ(initialization_script(base(), "0.1.3"),
            "window.__PELKO_BASE__ = \"http://localhost:5173\"; "
            "window.__PELKO_APP_VERSION__ = \"0.1.3\";");
  // Whatever the version holds, it stays one string literal.
  EXPECT_EQ(initialization_script(base(), "1\"2\\3\n"),
            "window.__PELKO_BASE__ = \"http://localhost:5173\"; "
            "window.__PELKO_APP_VERSION__ = \"1\\\"2\\\\3\\u000a\";");
}

TEST(AllowedNavigation, Table) {
  struct Case {
    std::string_view address;
    bool allowed;
  };
  // Any https address passes, while other schemes pass only at the exact base origin. A blob
  // address there counts as the origin of its inner address. Data, about, file, javascript and
  // mailto are refused.
  const Case cases[] = {
      {"https://anything.example/x", true},
      {"https://localhost:5173/app", true},  // https anywhere, even the base host
      {"pelko-app://localhost/index.html?next=%2Fapp", true},
      {"http://localhost:5173/app?x#y", true},
      {"http://LOCALHOST:5173/", true},
      {"http://localhost:5174/app", false},  // another port
      {"http://127.0.0.1:5173/app", false},  // another host, same machine
      {"http://other.example/", false},
      {"mailto:someone@example.com", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"blob:http://localhost:5173/0c7e", true},  // a blob of the base origin
      {"blob:http://other.example/0c7e", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(allowed_navigation(parse(c.address), base()), c.allowed) << c.address;
}

// The base origin includes its scheme, so an https base gives no pass to http or wss at the same
// host.
TEST(AllowedNavigation, HttpsBaseOnlyOwnsItsOwnScheme) {
  const url::Url https_base = parse("https://app.example");
  EXPECT_TRUE(allowed_navigation(parse("https://app.example/app"), https_base));
  EXPECT_FALSE(allowed_navigation(parse("http://app.example/app"), https_base));
  EXPECT_FALSE(allowed_navigation(parse("wss://app.example/"), https_base));
}

TEST(IsOwnFile, Table) {
  struct Case {
    std::string_view address;
    bool own;
  };
  // An own file is exactly one non-empty segment under /api/files/ at the base origin. An encoded
  // slash stays inside that segment, a query or fragment is allowed, and dot segments are resolved
  // before the check.
  const Case cases[] = {
      {"http://localhost:5173/api/files/a", true},
      {"http://localhost:5173/api/files/a?x=1", true},
      {"http://localhost:5173/api/files/report.pdf#page=2", true},
      {"http://localhost:5173/api/files/%2F", true},  // an encoded slash is one segment
      {"http://localhost:5173/api/files/", false},
      {"http://localhost:5173/api/files", false},
      {"http://localhost:5173/api/files/a/b", false},
      {"http://localhost:5173/api/files/a/", false},
      {"http://localhost:5173/api/files//", false},
      {"http://localhost:5173/api/filesx/a", false},
      {"http://localhost:5173/API/files/a", false},
      {"http://localhost:5173/api/files/a/../b", true},  // the parser removes the dot segments
      {"http://localhost:5174/api/files/a", false},
      {"https://localhost:5173/api/files/a", false},
      {"https://other.example/api/files/a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_own_file(parse(c.address), base()), c.own) << c.address;
}

TEST(AllowedExternalUrl, Table) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> href;
  };
  // Text passes as an https address with a host or as any address at the base origin, and comes
  // back normalised. Texts starting with '-', C0 and C1 control characters, and near misses of the
  // settings links are refused; U+00A0 is percent-encoded instead.
  const Case cases[] = {
      {"https://meet.example/j/123", "https://meet.example/j/123"},
      {"https://meet.example", "https://meet.example/"},  // normalised
      {"HTTPS://Meet.Example/a b", "https://meet.example/a%20b"},
      {"http://localhost:5173/app/help", "http://localhost:5173/app/help"},
      {"http://localhost:5173/api/files/a", "http://localhost:5173/api/files/a"},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture"},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Camera", std::nullopt},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone ", std::nullopt},
      {"x-apple.systempreferences:com.apple.preference.security?privacy_microphone", std::nullopt},
      {"-https://meet.example/", std::nullopt},
      {"--help", std::nullopt},
      {"https://meet.example/\ta", std::nullopt},
      {"https://meet.example/\na", std::nullopt},
      {"https://meet.example/\x7f", std::nullopt},
      {"https://meet.example/\xc2\x85", std::nullopt},                   // U+0085
      {"https://meet.example/\xc2\x9f", std::nullopt},                   // U+009F
      {"https://meet.example/\xc2\xa0", "https://meet.example/%C2%A0"},  // U+00A0 is not one
      {"http://meet.example/", std::nullopt},
      {"http://localhost:5174/", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"/app", std::nullopt},  // relative: no base here
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    expect_address(allowed_external_url(c.text, base()), c.href, c.text);
}

TEST(AllowedExternalUrl, LeadingSpaceIsTrimmedByTheParser) {
  // U+0020 is not a control character; the URL parser strips leading spaces.
  auto got = allowed_external_url(" https://meet.example/", base());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->href(), "https://meet.example/");
}

TEST(DownloadsFolder, XdgDirectoryOrHomeDownloads) {
  // The process id in the folder name keeps concurrent test runs from sharing a folder.
  fs::path dir = fs::temp_directory_path() / ("pelko-dl-" + std::to_string(getpid()));
  fs::create_directories(dir / ".config");
  const std::string home = dir.string();
  auto write_dirs = [&](const std::string& text) {
    std::ofstream(dir / ".config" / "user-dirs.dirs") << text;
  };

  // With no home, or an empty one, there is no folder. With a home and no user-dirs.dirs, the
  // answer is $HOME/Downloads.
  EXPECT_EQ(downloads_folder(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(downloads_folder(std::string(), std::nullopt), std::nullopt);
  EXPECT_EQ(downloads_folder(home, std::nullopt), home + "/Downloads");

  // Only XDG_DOWNLOAD_DIR counts; the comment and other keys are skipped, and $HOME is expanded.
  write_dirs(
      "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Lataukset\"\n");
  EXPECT_EQ(downloads_folder(home, std::nullopt), home + "/Lataukset");
  write_dirs("XDG_DOWNLOAD_DIR=\"/data/dl\"\n");
  EXPECT_EQ(downloads_folder(home, std::nullopt), "/data/dl");
  // "$HOME/" alone means the user has switched the folder off.
  write_dirs("XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(downloads_folder(home, std::nullopt), home + "/Downloads");
  // A relative value is not valid in that file.
  write_dirs("XDG_DOWNLOAD_DIR=\"dl\"\n");
  EXPECT_EQ(downloads_folder(home, std::nullopt), home + "/Downloads");

  // XDG_CONFIG_HOME moves the file.
  fs::create_directories(dir / "cfg");
  // With XDG_CONFIG_HOME set, the file is read from that folder instead of $HOME/.config.
  std::ofstream(dir / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Elsewhere\"\n";
  EXPECT_EQ(downloads_folder(home, (dir / "cfg").string()), home + "/Elsewhere");
  fs::remove_all(dir);
}

// The destination proposed for a download (lib/xdg) is one the download rule
// accepts, whatever the user's folder settings and the server's file name.
TEST(DownloadsFolder, ProposedDestinationIsInDownloads) {
  fs::path dir = fs::temp_directory_path() / ("pelko-dl-proposal-" + std::to_string(getpid()));
  fs::create_directories(dir / ".config");
  const std::string home = dir.string();
  // Odd folder values (a doubled slash, the home itself, a parent step, the root) combined with
  // hostile names must still give a destination directly in the folder.
  for (std::string dirs :
       {"XDG_DOWNLOAD_DIR=\"$HOME//Lataukset/\"\n", "XDG_DOWNLOAD_DIR=\"$HOME\"\n",
        "XDG_DOWNLOAD_DIR=\"$HOME/../elsewhere\"\n", "XDG_DOWNLOAD_DIR=\"/\"\n"}) {
    std::ofstream(dir / ".config" / "user-dirs.dirs") << dirs;
    std::optional<std::string> folder = downloads_folder(home, std::nullopt);
    ASSERT_TRUE(folder) << dirs;
    for (std::string_view name : {"report.pdf", "../../x", "a/b/", ".."}) {
      std::string proposed = xdg::download_destination(*folder, name);
      EXPECT_TRUE(is_in_downloads(proposed, folder)) << dirs << proposed;
    }
  }
  fs::remove_all(dir);
}

TEST(IsInDownloads, Table) {
  // Components are compared exactly, after empty and "." components and a trailing slash are
  // ignored. The cases refuse any '..' after the folder, the folder itself, a subfolder, a
  // relative path and a missing folder.
  const std::optional<std::string> dl = "/home/u/Downloads";
  struct Case {
    std::string_view path;
    std::optional<std::string> downloads;
    bool inside;
  };
  const Case cases[] = {
      {"/home/u/Downloads/report.pdf", dl, true},
      {"/home/u//Downloads/./report.pdf", dl, true},
      {"/home/u/Downloads/report.pdf/", dl, true},
      {"/home/u/Downloads/report.pdf", std::string("/home/u/Downloads/"), true},
      {"/home/u/Downloads/report.pdf", std::string("/home//u/./Downloads"), true},
      {"/home/u/Downloads/sub/report.pdf", dl, false},
      {"/home/u/Desktop/report.pdf", dl, false},
      {"/home/u/report.pdf", dl, false},
      {"/home/u/downloads/report.pdf", dl, false},  // components compare exactly
      {"home/u/Downloads/report.pdf", dl, false},   // relative is not the same folder
      {"/home/u/Downloads/../report.pdf", dl, false},
      {"/home/u/Downloads/x/..", dl, false},
      {"/home/u/Downloads/..", dl, false},
      {"/home/u/Downloads", dl, false},
      {"/", dl, false},
      {"", dl, false},
      {"/home/u/Downloads/report.pdf", std::nullopt, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_in_downloads(c.path, c.downloads), c.inside) << c.path;
}

// open_outside hands the address to the framework, which starts the
// desktop's handler (framework/spawn_test.cpp tests the start itself).
TEST(OpenOutside, HandsTheNormalisedAddressToTheFramework) {
  framework::fake::FakeApp app;
  // The parser normalises the address before the fake app records it as "open_outside" followed by
  // its href.
  open_outside(app, parse("HTTPS://Meet.Example?x=a b"));
  EXPECT_EQ(app.requests(), std::vector<std::string>{"open_outside https://meet.example/?x=a%20b"});
}

// The settings links pass the outside-link rule, but there is no such
// settings pane on Linux: nothing is started for them; a near miss is an
// ordinary address.
TEST(OpenOutside, StartsNothingForTheSystemSettingsLinks) {
  // Only the two exact settings links are skipped; another settings pane is handed on like any
  // address.
  const struct {
    std::string address;
    bool started;
  } cases[] = {
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", false},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture", false},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Camera", true},
      {"https://meet.example/", true},
  };
  for (const auto& c : cases) {
    framework::fake::FakeApp app;
    open_outside(app, parse(c.address));
    EXPECT_EQ(app.requests().size(), c.started ? 1u : 0u) << c.address;
  }
}

TEST(OpenOutside, ReportsAHandlerThatCannotStartOnOneLine) {
  framework::fake::FakeApp app;
  // This fake app fails every open_outside request, so the failure message goes to standard error,
  // which is captured here.
  app.fail_requests("open_outside");
  ::testing::internal::CaptureStderr();
  open_outside(app, parse("https://meet.example/"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::StartsWith("pelko: could not open a link outside: "));
  // The framework's error text must add no line breaks, so the whole report holds exactly one
  // newline.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace pelko
