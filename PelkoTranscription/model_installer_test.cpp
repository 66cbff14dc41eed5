/*
 * Drives ModelInstaller against a local HttpServer serving archives built by the test helpers,
 * each test inside its own temporary root. It checks the outcome, the installed files, what is
 * left beside the destination, and the sequence of progress fractions.
 */
#include "PelkoTranscription/model_installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "PelkoTranscription/testing/http_server.h"
#include "PelkoTranscription/testing/model_archive.h"

namespace pelko::transcription {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;
using Type = ArchiveEntry::Type;

// Bytes that do not compress.
std::string noise(size_t size) {
  // A fixed seed gives the same bytes on every run; random bytes keep a compressed archive large,
  // so its download is served in many pieces.
  std::mt19937 random(5);
  std::string out(size, '\0');
  for (auto& c : out) c = char(random());
  return out;
}

class ModelInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelko-models-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    root = pattern;
    // The destination's parents do not exist yet, so install has to create them.
    destination = root / "pelko" / "models" / "ja-JP";
  }
  void TearDown() override { fs::remove_all(root); }

  // Given the served archive, the entry records its hash and size so both checks run; without it
  // neither is recorded.
  ModelEntry entry(const HttpServer& server, const std::string& archive = "") const {
    ModelEntry e{"ja-JP", EngineKind::kVosk, server.url(), "", 0, ""};
    if (!archive.empty()) {
      e.sha256 = sha256Hex(archive);
      e.size = archive.size();
    }
    return e;
  }
  InstallOutcome install(const ModelEntry& e, ModelInstaller::Limits limits = {}) {
    return ModelInstaller(limits).install(
        e, destination, [this](double f) { progress.push_back(f); }, stop.get_token());
  }
  // What is left beside the destination, the destination included.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(destination.parent_path(), error))
      names.push_back(e.path().filename().string());
    return names;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(destination / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root, destination;
  std::vector<double> progress;
  std::stop_source stop;
};

TEST_F(ModelInstallerTest, InstallsTheModelWithItsTopFolderStrippedAndReportsProgress) {
  // Each round starts from nothing: the model from the previous format is removed and the recorded
  // fractions are cleared.
  for (ArchiveFormat format : {ArchiveFormat::kZip, ArchiveFormat::kTarGz}) {
    fs::remove_all(destination);
    progress.clear();
    std::vector<ArchiveEntry> files = voskModelFiles("vosk-model-small-ja-0.22");
    files.push_back({"vosk-model-small-ja-0.22/big.bin", noise(300000), Type::kFile});
    const std::string archive = makeArchive(files, format);
    // 16384-byte pieces 2 ms apart make the transfer call back many times, which the progress
    // checks need.
    HttpServer server({.body = archive, .piece = 16384, .pause = 2ms});
    auto outcome = install(entry(server, archive));
    ASSERT_EQ(outcome.kind, InstallOutcome::Kind::kInstalled) << outcome.message;
    EXPECT_TRUE(isModelComplete(EngineKind::kVosk, destination));
    EXPECT_EQ(read("am/final.mdl"), "contents of am/final.mdl");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"ja-JP"}) << "no temporary files are left";
    // Every change of the fraction, rising to 1.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_GT(progress.front(), 0);
    // Strictly rising (sorted, with no two equal neighbours), because onTransferInfo reports only
    // changes and install adds 1.0 at most once.
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
  }
}

TEST_F(ModelInstallerTest, AnArchiveWithoutOneTopFolderIsTakenAsItIs) {
  const std::string archive = makeArchive(voskModelFiles(""));
  HttpServer server({.body = archive});
  // The download cap falls back to Limits::maxDownload, and only the model-file check can reject
  // the archive.
  ModelEntry e = entry(server);  // neither hash nor size recorded
  auto outcome = install(e);
  ASSERT_EQ(outcome.kind, InstallOutcome::Kind::kInstalled) << outcome.message;
  EXPECT_TRUE(isModelComplete(EngineKind::kVosk, destination));
}

TEST_F(ModelInstallerTest, AnIncompleteModelInPlaceIsReplaced) {
  fs::create_directories(destination / "am");
  std::ofstream(destination / "am" / "final.mdl") << "old";
  const std::string archive = makeArchive(voskModelFiles("top"));
  HttpServer server({.body = archive});
  ASSERT_EQ(install(entry(server, archive)).kind, InstallOutcome::Kind::kInstalled);
  EXPECT_EQ(read("am/final.mdl"), "contents of am/final.mdl");
  // The old model was set aside in a ".old-" folder, which is removed too.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"ja-JP"});
}

TEST_F(ModelInstallerTest, ABadDownloadOrArchiveInstallsNothingAndLeavesNothing) {
  const std::string good = makeArchive(voskModelFiles("top"));
  auto with = [](std::vector<ArchiveEntry> extra, ArchiveFormat format = ArchiveFormat::kZip) {
    auto files = voskModelFiles("top");
    files.insert(files.end(), extra.begin(), extra.end());
    return makeArchive(files, format);
  };
  struct Case {
    const char* name;
    HttpServer::Response response;
    // How the catalogue entry differs from the served archive's.
    std::function<void(ModelEntry&)> change;
    ModelInstaller::Limits limits;
  };
  // Cases that reach unpacking clear the hash and size so their failure comes from the archive
  // checks, not from the download checks.
  const Case cases[] = {
      {"a hash that does not match", {.body = good}, [](ModelEntry& e) { e.sha256[0] ^= 1; }},
      {"a size that does not match", {.body = good}, [](ModelEntry& e) { e.size -= 1; }},
      {"a truncated archive", {.body = good.substr(0, good.size() / 2)},
       [](ModelEntry& e) { e.sha256.clear(); e.size = 0; }},
      {"a server that drops the connection", {.body = good, .dropAfter = good.size() / 2}, {}},
      {"the same without a recorded size or hash", {.body = good, .dropAfter = good.size() / 2},
       [](ModelEntry& e) { e.sha256.clear(); e.size = 0; }},
      {"a server error", {.body = good, .status = 404}, {}},
      {"not an archive", {.body = std::string(5000, 'z')},
       [](ModelEntry& e) { e.sha256.clear(); e.size = 0; }},
      {"no model in the archive", {.body = makeArchive({{"top/README", "hi"}})},
       [](ModelEntry& e) { e.sha256.clear(); e.size = 0; }},
      {"a path that climbs out", {.body = with({{"top/../../evil", "x"}})},
       [](ModelEntry& e) { e.sha256.clear(); e.size = 0; }},
      {"an absolute path", {.body = with({{"/tmp/pelko-evil", "x"}})},
       [](ModelEntry& e) { e.sha256.clear(); e.size = 0; }},
      {"a symbolic link", {.body = with({{"top/link", "/etc", Type::kSymlink}})},
       [](ModelEntry& e) { e.sha256.clear(); e.size = 0; }},
      {"a hard link", {.body = with({{"top/hard", "top/README", Type::kHardlink}}, ArchiveFormat::kTarGz)},
       [](ModelEntry& e) { e.sha256.clear(); e.size = 0; }},
      {"more unpacked than allowed", {.body = with({{"top/big", std::string(200000, 'b')}})},
       [](ModelEntry& e) { e.sha256.clear(); e.size = 0; }, {.maxUnpacked = 100000}},
      {"a larger download than allowed", {.body = with({{"top/big", std::string(200000, 'b')}})},
       [](ModelEntry& e) { e.sha256.clear(); e.size = 0; }, {.maxDownload = 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(c.response);
    ModelEntry e = entry(server, good);
    if (c.change) c.change(e);
    auto outcome = install(e, c.limits);
    EXPECT_EQ(outcome.kind, InstallOutcome::Kind::kFailed) << outcome.message;
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // The absolute-path case must not have written outside the staging folder either.
    EXPECT_FALSE(fs::exists("/tmp/pelko-evil"));
  }
}

TEST_F(ModelInstallerTest, AStopDuringTheDownloadAbortsItAndLeavesNothing) {
  const std::string archive = makeArchive(
      [] {
        auto files = voskModelFiles("top");
        files.push_back({"top/big", std::string(2000000, 'q'), Type::kFile});
        return files;
      }(),
      ArchiveFormat::kTarGz);
  // Not an archive, so the stop has to end the run during the download, before any unpacking.
  std::string body(4000000, 'r');  // slow: 4 MB in 8 KiB pieces 5 ms apart
  HttpServer server({.body = body, .piece = 8192, .pause = 5ms});
  ModelEntry e = entry(server);
  // The recorded size sets the fraction's denominator: the stop comes once more than 40,000 bytes
  // (0.01) have arrived.
  e.size = body.size();
  auto outcome = ModelInstaller().install(
      e, destination,
      [&](double f) {
        progress.push_back(f);
        if (f > 0.01) stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(outcome.kind, InstallOutcome::Kind::kStopped);
  // Stopping well before half of the 4,000,000 bytes shows the transfer ended soon after the stop.
  EXPECT_LT(progress.back(), 0.5) << "the transfer ended soon after the stop";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(ModelInstallerTest, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://alphacephei.com/vosk/models/vosk-model-small-ja-0.22.zip", true},
      {"http://alphacephei.com/vosk/models/vosk-model-small-ja-0.22.zip", false},
      {"http://127.0.0.1:8080/m.zip", true},
      {"http://127.1.2.3/m.zip", true},
      {"http://localhost/m.zip", true},
      {"http://[::1]:99/m.zip", true},
      {"http://127.0.0.1.evil.example/m.zip", false},
      {"http://10.0.0.1/m.zip", false},
      {"ftp://127.0.0.1/m.zip", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelInstaller::isAllowedUrl(c.url), c.allowed) << c.url;

  // A plain-http address that is not loopback fails before any transfer starts, so no progress is
  // ever reported.
  ModelEntry e{"ja-JP", EngineKind::kVosk, "http://192.0.2.1/m.zip", "", 0, ""};
  EXPECT_EQ(install(e).kind, InstallOutcome::Kind::kFailed);
  EXPECT_TRUE(progress.empty());
}

}  // namespace
}  // namespace pelko::transcription
