/*
 * Tests LinuxPreflight with a scripted permission, a local HTTP server that serves a Vosk model
 * archive, and a fresh temporary folder for each test. parts() points the model directory at
 * root/pelko/models/<locale> and defaults to an authorized permission. progressOf() reads the
 * downloading fractions back from the log. The cases cover the order of refusals, one download
 * with rising progress, a dropped connection, and a stop during the download.
 */
#include "PelkoTranscription/linux_preflight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <nlohmann/json.hpp>
#include <thread>

#include "PelkoTranscription/testing/http_server.h"
#include "PelkoTranscription/testing/message_log.h"
#include "PelkoTranscription/testing/model_archive.h"

namespace pelko::transcription {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

// Reports its given status until request() is called. That call counts the request and switches to
// authorized or denied according to grants, like a user who answers once.
class ScriptedPermission final : public MicrophonePermission {
 public:
  ScriptedPermission(Status status, bool grants) : status_(status), grants_(grants) {}
  Status status() override { return status_; }
  bool request() override {
    ++requests;
    status_ = grants_ ? Status::kAuthorized : Status::kDenied;
    return grants_;
  }
  std::atomic<int> requests{0};

 private:
  Status status_;
  bool grants_;
};

class LinuxPreflightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelko-preflight-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and returns null on failure, so on success the pattern
    // string becomes the new folder's path.
    ASSERT_TRUE(mkdtemp(pattern.data()));
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  PreflightParts parts(const std::string& url,
                       std::shared_ptr<MicrophonePermission> permission = nullptr) {
    PreflightParts p;
    p.permission = permission ? permission
                              : std::make_shared<ScriptedPermission>(
                                    MicrophonePermission::Status::kAuthorized, true);
    p.engineAvailable = [] { return true; };
    p.model = ModelEntry{"ja-JP", EngineKind::kVosk, url, "", 0, ""};
    p.modelDirectory = [this](const ModelEntry& e) -> std::optional<fs::path> {
      return root / "pelko" / "models" / e.locale;
    };
    return p;
  }
  static std::vector<double> progressOf(const MessageLog& log) {
    std::vector<double> values;
    for (const auto& text : log.texts()) {
      auto m = nlohmann::json::parse(text);
      // Every logged message in these tests must be a downloading state; any other message fails
      // here.
      EXPECT_EQ(m["state"], "downloading") << text;
      values.push_back(m["progress"]);
    }
    return values;
  }

  fs::path root;
  // The archive is built per test, so a test may replace it before it starts its server.
  std::string archive = makeArchive(voskModelFiles("vosk-model-small-ja-0.22"));
};

TEST_F(LinuxPreflightTest, ThePermissionComesFirst) {
  using Status = MicrophonePermission::Status;
  struct Case {
    const char* name;
    Status status;
    bool grants;
    std::optional<std::string> reason;
    int requests;
  };
  // Denied and restricted refuse even though grants is true, because request() is never called for
  // them; only the undecided status asks.
  const Case cases[] = {
      {"authorized", Status::kAuthorized, true, std::nullopt, 0},
      {"not decided, then granted", Status::kNotDetermined, true, std::nullopt, 1},
      {"not decided, then refused", Status::kNotDetermined, false, "microphone_denied", 1},
      {"denied", Status::kDenied, true, "microphone_denied", 0},
      {"restricted", Status::kRestricted, true, "microphone_denied", 0},
  };
  HttpServer server({.body = archive});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without an installed model, since a granted case leaves one behind.
    fs::remove_all(root / "pelko");
    auto permission = std::make_shared<ScriptedPermission>(c.status, c.grants);
    LinuxPreflight preflight(parts(server.url(), permission));
    MessageLog log;
    EXPECT_EQ(preflight.check(log.emitter(), {}), c.reason);
    EXPECT_EQ(permission->requests, c.requests);
    // A refusal comes before anything is downloaded.
    if (c.reason) {
      EXPECT_TRUE(log.texts().empty());
    }
  }
}

TEST_F(LinuxPreflightTest, NoEngineOrNoCatalogueEntryIsSpeechUnavailable) {
  HttpServer server({.body = archive});
  struct Case {
    const char* name;
    std::function<void(PreflightParts&)> change;
  };
  // Each case breaks one part of otherwise working parts. All four must refuse before any message
  // is sent, and the server must see no request across them.
  const Case cases[] = {
      {"the engine's library does not load", [](PreflightParts& p) { p.engineAvailable = [] { return false; }; }},
      {"the locale is not in the catalogue", [](PreflightParts& p) { p.model.reset(); }},
      {"no data folder", [](PreflightParts& p) { p.modelDirectory = [](const ModelEntry&) { return std::optional<fs::path>(); }; }},
      {"a system model that is missing", [](PreflightParts& p) { p.model->url.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreflightParts p = parts(server.url());
    c.change(p);
    LinuxPreflight preflight(std::move(p));
    MessageLog log;
    EXPECT_EQ(preflight.check(log.emitter(), {}), "speech_unavailable");
    EXPECT_TRUE(log.texts().empty());
  }
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(LinuxPreflightTest, AMissingModelIsDownloadedOnceWithProgress) {
  // A model of 200 kB that does not compress, sent in 16 kB pieces.
  auto files = voskModelFiles("top");
  // A fixed seed makes the random bytes the same on every run.
  std::mt19937 random(9);
  std::string big(200000, '\0');
  for (auto& c : big) c = char(random());
  files.push_back({"top/big", big});
  archive = makeArchive(files);
  // With 16384-byte pieces and a 3 ms pause, about a dozen pieces arrive separately, which gives
  // the installer several chances to report progress.
  HttpServer server({.body = archive, .piece = 16384, .pause = 3ms});
  LinuxPreflight preflight(parts(server.url()));
  MessageLog first;
  EXPECT_EQ(preflight.check(first.emitter(), {}), std::nullopt);
  auto progress = progressOf(first);
  // At least three values are expected: the first 0.0, some fraction in between, and the final
  // 1.0.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_TRUE(isModelComplete(EngineKind::kVosk, root / "pelko/models/ja-JP"));

  // The next session finds it installed: no download, no message.
  MessageLog second;
  EXPECT_EQ(preflight.check(second.emitter(), {}), std::nullopt);
  EXPECT_TRUE(second.texts().empty());
  // One request in total, because the second check found the model complete.
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(LinuxPreflightTest, AFailedDownloadIsSpeechUnavailableAfterItsMessages) {
  // The server drops the connection after half the archive, so the install fails after some
  // progress was already sent.
  HttpServer server({.body = archive, .dropAfter = archive.size() / 2});
  LinuxPreflight preflight(parts(server.url()));
  MessageLog log;
  EXPECT_EQ(preflight.check(log.emitter(), {}), "speech_unavailable");
  auto progress = progressOf(log);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0.0);
  // A partly received model must leave no folder behind.
  EXPECT_FALSE(fs::exists(root / "pelko/models/ja-JP"));
}

TEST_F(LinuxPreflightTest, AStopDuringTheDownloadGivesNoReason) {
  // A 3 MB body sent 8 kB every 5 ms keeps the download running long enough for the stop to land
  // in the middle; the body is never finished, so it need not be a valid archive.
  std::string body(3000000, 'r');
  HttpServer server({.body = body, .piece = 8192, .pause = 5ms});
  LinuxPreflight preflight(parts(server.url()));
  MessageLog log;
  std::stop_source stop;
  std::thread stopper([&] {
    // Stops once three messages have arrived, the first 0.0 and two later fractions, so the
    // download is underway.
    log.waitUntil([](const std::vector<std::string>& texts) { return texts.size() >= 3; });
    stop.request_stop();
  });
  EXPECT_EQ(preflight.check(log.emitter(), stop.get_token()), std::nullopt);
  stopper.join();
  EXPECT_FALSE(fs::exists(root / "pelko/models/ja-JP"));
  // The models folder itself may remain, but it must be empty.
  EXPECT_TRUE(fs::is_empty(root / "pelko/models")) << "nothing is left behind";
}

}  // namespace
}  // namespace pelko::transcription
