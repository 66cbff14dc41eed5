/*
 * Tests file windows, new-window routing and the download hook against a fake app that records
 * each request as a string, so expectations compare request lists. Opened opens one file window
 * through open_new_window with a fixed clock of 1234 ms, which gives the label "file-1234". It
 * then clears the recorded requests so each test sees only what its own events cause. Table tests
 * cover navigation, new-window requests from both the main window and a file window, and the
 * download checks. Single tests cover label collisions, toolkit failure, revealing a saved file,
 * and the failure word with its escaping.
 */
#include "src/file_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/fake/fake_app.h"
#include "src/external_url.h"
#include "src/menu_bar.h"
#include "src/shell.h"

namespace pelko {
namespace {

using framework::DownloadFinished;
using framework::DownloadRequested;
using framework::fake::FakeApp;
using framework::fake::FakeWindow;

// Fixed Downloads folder handed to the hook through folder(), so no test depends on the real home
// directory.
const std::string kDownloads = "/home/u/Downloads";

std::string base() {
  return base_origin(base_url());
}

// A failed parse records a test failure but returns about:blank, so the rest of the test still
// runs.
url::Url parse(const std::string& text) {
  auto parsed = url::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : *url::Url::parse("about:blank");
}

// TrayState is managed because the download hook's failure path reads its words from it.
std::unique_ptr<FakeApp> make_app() {
  framework::Builder builder;
  builder.manage(std::make_shared<TrayState>());
  return std::make_unique<FakeApp>(std::move(builder));
}

// A clock frozen at `ms`, which makes window labels predictable.
Clock at(int64_t ms) {
  return [ms] { return ms; };
}

// A Downloads lookup that always answers `path`; nullopt stands for having no folder.
DownloadsFolder folder(std::optional<std::string> path) {
  return [path] { return path; };
}

// A file window of an app on the fake, made through open_new_window at 1234 ms.
struct Opened {
  // Default member initializers run before the constructor body, so the app exists when the window
  // is opened.
  std::unique_ptr<FakeApp> app = make_app();
  FakeWindow* window = nullptr;

  explicit Opened(std::optional<std::string> downloads = kDownloads) {
    open_new_window(*app, parse(base() + "/api/files/report.pdf"), base_url(), at(1234),
                    folder(std::move(downloads)));
    // at(1234) fixes the label to "file-1234".
    window = app->fake_window("file-1234");
    EXPECT_NE(window, nullptr);
    // Drops the create request so later expectations list only what the test itself causes.
    app->clear_requests();
  }
  bool request(const std::string& url, const std::string& destination) {
    // Returns the hook's verdict: true means the download may go ahead.
    return window->fire_download(DownloadRequested{url, destination});
  }
  void finish(bool success, std::optional<std::string> path = std::nullopt) {
    // The URL is always the same file; only the outcome and the reported path vary.
    window->fire_download(DownloadFinished{base() + "/api/files/report.pdf", path, success});
  }
};

TEST(FileWindow, IsMadeAsAFileWindow) {
  // 1700000000123 ms becomes the label "file-1700000000123", and the query and percent-encoding of
  // the address reach the spec's url unchanged.
  framework::WindowSpec options =
      file_window(parse(base() + "/api/files/a%20b.pdf?v=2"), base_url(), at(1700000000123));
  EXPECT_EQ(options.label, "file-1700000000123");
  EXPECT_EQ(options.title, "pelko");
  EXPECT_EQ(options.size, (framework::Size{960, 720}));
  EXPECT_EQ(options.min_size, std::nullopt);
  EXPECT_EQ(options.url, base() + "/api/files/a%20b.pdf?v=2");
  EXPECT_EQ(options.init_script, "");
  EXPECT_FALSE(options.hooks.page_load_started);
  EXPECT_FALSE(options.hooks.close_requested);  // closing destroys it
  EXPECT_TRUE(options.hooks.download);
}

TEST(FileWindow, LoadsOnlyOwnFilesFollowsTitlesAndClosesForGood) {
  Opened opened;
  // A query or fragment is still an own file, but a bare "/api/files/" or a nested path is not;
  // other origins and schemes are refused.
  const struct {
    std::string address;
    bool allowed;
  } cases[] = {
      {base() + "/api/files/other.txt", true},
      {base() + "/api/files/other.txt?x=1#y", true},
      {base() + "/app", false},
      {base() + "/api/files/", false},
      {base() + "/api/files/a/b", false},
      {"https://elsewhere.example/api/files/a", false},
      {"pelko-app://localhost/index.html", false},
      {"about:blank", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(opened.window->fire_navigation(c.address), c.allowed) << c.address;

  opened.window->fire_title_changed("report.pdf");
  EXPECT_EQ(opened.window->title(), "report.pdf");

  // With no close hook, a close request destroys the window and the app no longer lists it.
  opened.window->fire_close_requested();
  EXPECT_TRUE(opened.window->destroyed());
  EXPECT_EQ(opened.app->window("file-1234"), nullptr);
}

// What a page's new-window request leads to, from the main window and from a
// file window alike.
TEST(OpenNewWindow, FileWindowOutsideOrNothing) {
  // Each case expects the exact request list; an empty list means the address is dropped without
  // any request.
  const struct {
    std::string address;
    std::vector<std::string> requests;
  } cases[] = {
      {base() + "/api/files/report.pdf", {"create file-1234"}},
      {base() + "/api/files/report.pdf?download=1#x", {"create file-1234"}},
      {base() + "/app/events/1", {"open_outside " + base() + "/app/events/1"}},
      {base() + "/api/files/", {"open_outside " + base() + "/api/files/"}},
      {base() + "/api/files/a/b", {"open_outside " + base() + "/api/files/a/b"}},
      {"https://meet.example", {"open_outside https://meet.example/"}},
      {"HTTPS://Meet.Example/a b", {"open_outside https://meet.example/a%20b"}},
      {"https://meet.example/api/files/x", {"open_outside https://meet.example/api/files/x"}},
      {"http://elsewhere.example/", {}},
      {"mailto:someone@example.com", {}},
      {"data:text/html,hi", {}},
      {"file:///etc/passwd", {}},
      {"javascript:alert(1)", {}},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", {}},
  };
  for (const auto& c : cases) {
    for (const char* from : {"main", "file"}) {
      // A fresh app per case and per starting window keeps recorded requests and labels from
      // mixing.
      auto app = make_app();
      framework::WindowSpec spec =
          std::string(from) == "main"
              ? main_window(base_url(), "0.1.3")
              : file_window(parse(base() + "/api/files/first.txt"), base_url(), at(1));
      ASSERT_TRUE(app->create_window(std::move(spec)));
      FakeWindow* window = app->fake_window(std::string(from) == "main" ? "main" : "file-1");
      app->clear_requests();
      // The hooks use the wall clock; the same table through the explicit one.
      open_new_window(*app, parse(c.address), base_url(), at(1234));
      EXPECT_EQ(app->requests(), c.requests) << c.address << " from " << from;
      app->clear_requests();
      // The fired hook uses the wall clock, so for file windows only the "create file-" prefix is
      // compared below.
      window->fire_new_window(c.address);
      ASSERT_EQ(app->requests().size(), c.requests.size()) << c.address << " from " << from;
      if (!c.requests.empty() && c.requests[0].starts_with("create file-")) {
        EXPECT_TRUE(app->requests()[0].starts_with("create file-")) << c.address;
      } else {
        EXPECT_EQ(app->requests(), c.requests) << c.address << " from " << from;
      }
    }
  }
}

TEST(OpenNewWindow, TwoFilesInTheSameMillisecondOpenOneWindowAndSayWhy) {
  auto app = make_app();
  // Both calls use 77 ms, so both windows would be labelled "file-77".
  open_new_window(*app, parse(base() + "/api/files/a.txt"), base_url(), at(77));
  ::testing::internal::CaptureStderr();
  open_new_window(*app, parse(base() + "/api/files/b.txt"), base_url(), at(77));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The second create fails and gives one stderr line naming the clashing label, while the first
  // window stays with its own address.
  EXPECT_THAT(err, ::testing::StartsWith("pelko: could not open a file: "));
  EXPECT_THAT(err, ::testing::HasSubstr("file-77"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  ASSERT_NE(app->fake_window("file-77"), nullptr);
  EXPECT_EQ(app->fake_window("file-77")->options().url, base() + "/api/files/a.txt");
  EXPECT_EQ(app->windows().size(), 1u);
}

TEST(OpenNewWindow, AWindowTheToolkitCannotMakeIsOneLine) {
  auto app = make_app();
  // Every create request fails, so no window exists and only the error line remains.
  app->fail_requests("create");
  ::testing::internal::CaptureStderr();
  open_new_window(*app, parse(base() + "/api/files/a.txt"), base_url(), at(5));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::StartsWith("pelko: could not open a file: "));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(app->windows().empty());
}

TEST(DownloadHook, AllowsOnlyOwnFilesDirectlyInDownloads) {
  const std::string file = base() + "/api/files/report.pdf";
  const struct {
    std::string url;
    std::string destination;
    std::optional<std::string> downloads;
    bool allowed;
  } cases[] = {
      {file, kDownloads + "/report.pdf", kDownloads, true},
      {file, kDownloads + "//report (1).pdf", kDownloads, true},
      {file + "?v=1", kDownloads + "/report.pdf", kDownloads, true},
      {file, kDownloads + "/sub/report.pdf", kDownloads, false},
      {file, "/home/u/Desktop/report.pdf", kDownloads, false},
      {file, kDownloads + "/../report.pdf", kDownloads, false},
      {file, kDownloads, kDownloads, false},
      {file, "", kDownloads, false},
      {file, kDownloads + "/report.pdf", std::nullopt, false},  // no HOME
      {base() + "/app", kDownloads + "/report.pdf", kDownloads, false},
      {base() + "/api/files/a/b", kDownloads + "/b", kDownloads, false},
      {"https://elsewhere.example/api/files/report.pdf", kDownloads + "/report.pdf", kDownloads,
       false},
      {"not a url", kDownloads + "/report.pdf", kDownloads, false},
  };
  for (const auto& c : cases) {
    Opened opened(c.downloads);
    EXPECT_EQ(opened.request(c.url, c.destination), c.allowed) << c.url << " -> " << c.destination;
    // The app records no request for a refusal.
    EXPECT_TRUE(opened.app->requests().empty()) << c.url;  // a refusal reports nothing
  }
}

TEST(DownloadHook, ASavedFileIsShownAndItsWindowCloses) {
  Opened opened;
  ASSERT_TRUE(opened.request(base() + "/api/files/report.pdf", kDownloads + "/old.pdf"));
  // A second allowed request replaces the first: the later one is shown.
  ASSERT_TRUE(opened.request(base() + "/api/files/report.pdf", kDownloads + "/report (1).pdf"));
  opened.finish(true, kDownloads + "/report (1).pdf");
  // Reveal comes before close, and the close destroys the window.
  EXPECT_EQ(
      opened.app->requests(),
      (std::vector<std::string>{"reveal " + kDownloads + "/report (1).pdf", "file-1234: close"}));
  EXPECT_TRUE(opened.window->destroyed());
}

TEST(DownloadHook, AFileManagerThatFailsIsOneLineAndTheWindowStillCloses) {
  Opened opened;
  // Makes reveal fail, so the hook logs one line and still closes.
  opened.app->fail_requests("reveal");
  ASSERT_TRUE(opened.request(base() + "/api/files/report.pdf", kDownloads + "/report.pdf"));
  ::testing::internal::CaptureStderr();
  opened.finish(true, kDownloads + "/report.pdf");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::StartsWith("pelko: could not show a download: "));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(opened.window->destroyed());
}

// Every end that is not a success of an allowed download shows the failure
// word, and leaves the window open.
TEST(DownloadHook, FailuresShowTheWordAsTitleAndPlainText) {
  const std::string word_default = download_failed_default().str();
  const std::string tricky = "He said \"no\" \\ then\nleft </script>";
  const struct {
    std::string name;
    bool allow_first;
    bool success;
    std::optional<std::string> page_word;
    std::string script_literal;
  } cases[] = {
      {"failed", true, false, std::nullopt, "\"" + word_default + "\""},
      {"succeeded but nothing allowed", false, true, std::nullopt, "\"" + word_default + "\""},
      {"failed with the page's word", true, false, tricky,
       "\"He said \\\"no\\\" \\\\ then\\u000aleft </script>\""},
  };
  for (const auto& c : cases) {
    Opened opened;
    if (c.page_word) {
      auto text = Text::from(*c.page_word);
      ASSERT_TRUE(text);
      // Sets the failure word where the hook reads it, in the app's TrayState.
      opened.app->state<TrayState>().lock()->menu_bar.words.download_failed = *text;
    }
    if (c.allow_first) {
      ASSERT_TRUE(opened.request(base() + "/api/files/report.pdf", kDownloads + "/report.pdf"));
    } else {
      // A refused request stores nothing, so even a reported success ends as a failure.
      EXPECT_FALSE(opened.request(base() + "/app", kDownloads + "/report.pdf"));
    }
    ::testing::internal::CaptureStderr();
    opened.finish(c.success, kDownloads + "/report.pdf");
    std::string err = ::testing::internal::GetCapturedStderr();
    // Each failure writes exactly this one line to stderr.
    EXPECT_EQ(err, "pelko: a file couldn't be saved to Downloads\n") << c.name;
    std::string word = c.page_word.value_or(word_default);
    EXPECT_EQ(opened.app->requests(),
              (std::vector<std::string>{
                  "file-1234: set_title " + word,
                  "file-1234: run_script document.body.textContent = " + c.script_literal + ";"}))
        << c.name;
    EXPECT_FALSE(opened.window->destroyed()) << c.name;
    EXPECT_EQ(opened.window->title(), word) << c.name;

    // The slot was emptied: a success reported now has nothing to show.
    opened.app->clear_requests();
    ::testing::internal::CaptureStderr();
    opened.finish(true, kDownloads + "/report.pdf");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "pelko: a file couldn't be saved to Downloads\n")
        << c.name;
  }
}

}  // namespace
}  // namespace pelko
