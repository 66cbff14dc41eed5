// The Vosk adapter against a stand-in library with the same C functions and
// scripted results (every run), the real libvosk.so loading, and the real
// engine with a real model when one is installed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "PelkoTranscription/linux_preflight.h"
#include "PelkoTranscription/model_catalogue.h"
#include "PelkoTranscription/testing/message_log.h"
#include "PelkoTranscription/vosk_engine.h"

namespace pelko::transcription {
namespace {

using namespace testing;

using Script = void (*)(const char* const*, int, const char* const*, int, int);

// Silence, then "speech" (loud noise that rises and falls by 10 dB every
// 100 ms, as speech does: a level steady for a second is taken for the noise
// floor) from 1 s to 2 s, then silence, in 100 ms buffers of the engine's
// format.
std::vector<PcmBuffer> utteranceAudio() {
  // Seed 2 gives the same noise on every run, so the detected onset and the expected times below
  // stay fixed.
  std::mt19937 random(2);
  std::normal_distribution<double> gauss(0, 3000);
  std::vector<PcmBuffer> buffers;
  // 30 buffers of 1600 frames: 3 s, with buffers 10 to 19 (1 s to 2 s) carrying noise and the rest
  // zeros.
  for (int b = 0; b < 30; ++b) {
    PcmBuffer buffer(kEngineFormat, 1600);
    auto* samples = reinterpret_cast<int16_t*>(buffer.channelData(0));
    // Odd buffers are scaled by 0.3, about 10 dB lower (20·log10 0.3 ≈ −10.5), which makes the
    // level rise and fall every buffer.
    for (int i = 0; i < 1600; ++i) samples[i] = (b >= 10 && b < 20) ? int16_t(gauss(random) * (b % 2 ? 0.3 : 1.0)) : 0;
    buffer.setFrameLength(1600);
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

// `failure` holds the message from a failed start or a failed results stream, and stays empty when
// both succeed.
struct Analysis {
  std::vector<TranscriptionResult> results;
  std::optional<std::string> failure;
};

// One full run: start the analyzer, feed every buffer, finish the input, finalize through its end,
// then drain the transcriber; a failed start returns before any audio with no results.
Analysis analyze(VoskEngine& engine) {
  auto transcriber = engine.makeTranscriber(TranscriberSettings{"ja-JP"});
  auto analyzer = engine.makeAnalyzer(transcriber);
  auto input = std::make_shared<InputQueue>();
  Analysis run;
  if (auto error = analyzer->start(input)) {
    run.failure = error->message;
    return run;
  }
  for (auto& buffer : utteranceAudio()) input->put(AnalyzerInput{std::move(buffer)});
  input->finish();
  analyzer->finalizeAndFinishThroughEndOfInput();
  while (true) {
    // The loop ends at the first value that is not a TranscriptionResult; only a ResultsFailed
    // sets `failure`.
    NextResult next = transcriber->nextResult({});
    if (auto* r = std::get_if<TranscriptionResult>(&next)) {
      run.results.push_back(*r);
      continue;
    }
    if (auto* f = std::get_if<ResultsFailed>(&next)) run.failure = f->message;
    return run;
  }
}

class VoskStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = dlopen(VOSK_STANDIN, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    script = reinterpret_cast<Script>(dlsym(handle, "vosk_standin_script"));
    alive = reinterpret_cast<int (*)()>(dlsym(handle, "vosk_standin_recognizers_alive"));
    ASSERT_TRUE(script && alive);
  }
  void TearDown() override { dlclose(handle); }
  void* handle = nullptr;
  Script script = nullptr;
  int (*alive)() = nullptr;
};

TEST_F(VoskStandIn, ResultsBecomePartialsAndLinesWithJapaneseWordsJoined) {
  struct Case {
    const char* name;
    std::vector<const char*> partials, finals;
    int endpointAfterCalls;
    // Expected: partial texts, then finals as text and range.
    std::vector<std::string> partialTexts;
    // Start and end in seconds rounded to hundredths: 今日 at 0.3 s becomes 0.72 + 0.3 = 1.02, は
    // ending at 0.9 becomes 1.62, and the joined text drops the space; in the endpoint case both
    // utterances' words are expected to count from 0.72 too.
    std::vector<std::tuple<std::string, double, double>> lines;
    // When set, only the failure is checked and the partial and line checks are skipped.
    bool fails;
  };
  // The utterance opens 300 ms before the onset the detector finds 20 ms
  // into the speech: word times count from 0.72 s.
  const Case cases[] = {
      {"words with times",
       {R"({"partial":"今日"})", R"({"partial":"今日 は"})"},
       {R"({"result":[{"conf":1,"start":0.3,"end":0.62,"word":"今日"},{"conf":1,"start":0.62,"end":0.9,"word":"は"}],"text":"今日 は"})"},
       0, {"今日", "今日は"}, {{"今日は", 1.02, 1.62}}, false},
      {"an empty final (the whole utterance, silence after it included)", {}, {R"({"text":""})"}, 0, {}, {{"", 0.72, 2.3}}, false},
      {"the engine ends an utterance itself",
       {}, {R"({"result":[{"start":0.1,"end":0.4,"word":"はい"}],"text":"はい"})",
            R"({"result":[{"start":0.5,"end":0.9,"word":"そう"},{"start":0.9,"end":1.0,"word":"です"}],"text":"そう です"})"},
       2, {}, {{"はい", 0.82, 1.12}, {"そうです", 1.22, 1.72}}, false},
      {"a result that is not JSON", {}, {"not json {"}, 0, {}, {}, true},
      {"a partial that is not JSON", {"[1,"}, {}, 0, {}, {}, true},
      {"a word without text", {}, {R"({"result":[{"start":0.1,"end":0.4}]})"}, 0, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.partials.data(), int(c.partials.size()), c.finals.data(), int(c.finals.size()),
           c.endpointAfterCalls);
    VoskEngine engine(VOSK_STANDIN, "/models/ja-JP", "ja-JP");
    Analysis run = analyze(engine);
    EXPECT_EQ(run.failure.has_value(), c.fails) << run.failure.value_or("");
    if (c.fails) continue;
    std::vector<std::string> partials;
    std::vector<std::tuple<std::string, double, double>> lines;
    for (const auto& r : run.results) {
      if (!r.isFinal) partials.push_back(r.text);
      else lines.emplace_back(r.text, std::round(r.startSeconds * 100) / 100,
                              std::round((r.startSeconds + r.durationSeconds) * 100) / 100);
    }
    EXPECT_EQ(partials, c.partialTexts);
    EXPECT_EQ(lines, c.lines);
    // Reached only by passing cases, since failing ones continue before it.
    EXPECT_EQ(alive(), 0) << "every recognizer is freed";
  }
}

TEST_F(VoskStandIn, AModelThatDoesNotLoadFailsTheStart) {
  VoskEngine engine(VOSK_STANDIN, "/models/missing", "ja-JP");
  Analysis run = analyze(engine);
  ASSERT_TRUE(run.failure);
  EXPECT_NE(run.failure->find("could not be loaded"), std::string::npos);
}

TEST(VoskLibraryLoading, TheRealLibraryLoadsAndAMissingOneDoesNot) {
  EXPECT_TRUE(VoskEngine::isAvailable(VOSK_LIBRARY)) << VOSK_LIBRARY << " (scripts/setup installs it)";
  EXPECT_FALSE(VoskEngine::isAvailable("/nonexistent/libvosk.so"));
  // A library without Vosk's functions is not taken for it.
  EXPECT_FALSE(VoskEngine::isAvailable("libm.so.6"));
}

TEST(VoskLibraryLoading, WithoutAModelThePreflightTriesTheCatalogueAndSaysUnavailable) {
  // The build's ja-JP entry (a loopback address in test builds: no test
  // reaches the network) and an empty data folder.
  const ModelEntry* entry = findModel("ja-JP");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(ModelInstaller::isAllowedUrl(entry->url));
  if (entry->url.find("://127.0.0.1") == std::string::npos)
    GTEST_SKIP() << "this build downloads from " << entry->url << "; only test builds are checked";
  char dir[] = "/tmp/pelko-vosk-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  PreflightParts parts;
  parts.permission = systemMicrophonePermission();
  parts.engineAvailable = [] { return VoskEngine::isAvailable(VOSK_LIBRARY); };
  parts.model = *entry;
  // The model folder lies inside the temporary directory, so the preflight reads and writes
  // nothing outside it.
  parts.modelDirectory = [&](const ModelEntry& e) {
    return std::optional(std::filesystem::path(dir) / "pelko/models" / e.locale);
  };
  LinuxPreflight preflight(std::move(parts));
  MessageLog log;
  // Expected: the first message reports downloading at progress 0, the check ends with
  // speech_unavailable, and no ja-JP folder is left behind.
  EXPECT_EQ(preflight.check(log.emitter(), {}), "speech_unavailable");
  ASSERT_FALSE(log.texts().empty()) << "it tried to download";
  EXPECT_EQ(log.texts().front(), R"({"type":"state","state":"downloading","progress":0.0})");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "pelko/models/ja-JP"));
  std::filesystem::remove_all(dir);
}

TEST(VoskRealModel, RecognizesWithAnInstalledModel) {
  const ModelEntry* entry = findModel("ja-JP");
  ASSERT_NE(entry, nullptr);
  auto dir = modelDirectory(*entry);
  // Skips unless a complete ja-JP model is installed in the data folder.
  if (!dir || !isModelComplete(EngineKind::kVosk, *dir))
    GTEST_SKIP() << "skipped: no ja-JP Vosk model is installed in "
                 << (dir ? dir->string() : "(no data folder)");
  VoskEngine engine(VOSK_LIBRARY, *dir, "ja-JP");
  auto made = engine.makeRecognizer();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Recognizer>>(made));
  auto& recognizer = *std::get<std::unique_ptr<Recognizer>>(made);
  // A value from beginUtterance means it failed, so any value ends the test here.
  ASSERT_FALSE(recognizer.beginUtterance());
  std::vector<int16_t> silence(16000, 0);
  EXPECT_TRUE(std::holds_alternative<Accepted>(recognizer.accept(silence)));
  auto said = recognizer.endUtterance();
  ASSERT_TRUE(std::holds_alternative<RecognizedUtterance>(said));
  // Sixteen thousand zero samples must come back as an empty text.
  EXPECT_EQ(std::get<RecognizedUtterance>(said).text, "") << "silence says nothing";
}

}  // namespace
}  // namespace pelko::transcription
