// Speech from end to end: the real pelko, built for en-US, on a PulseAudio
// server of the test's own. One recording of speech plays into the
// microphone (the default source is the monitor of a sink "mic"), another
// into the system audio (the default sink "speaker"); the application page
// starts a session and receives both speakers' lines in one sequence, with
// the words the engine gives for the same recordings decoded directly.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <variant>

#include "PelkoTranscription/pocketsphinx_engine.h"
#include "PelkoTranscription/testing/pulse_server.h"
#include "PelkoTranscription/testing/recordings.h"
#include "tests/shell/pelko_process.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
namespace audio = pelko::transcription::testing;

constexpr const char* kModel = "/usr/share/pocketsphinx/model/en-us";

std::vector<std::string> decode_directly(const audio::Recording& recording) {
  auto made = transcription::PocketSphinxEngine::makeRecognizer(kModel);
  if (!std::holds_alternative<std::unique_ptr<transcription::Recognizer>>(made)) return {};
  auto& recognizer = *std::get<std::unique_ptr<transcription::Recognizer>>(made);
  (void)recognizer.beginUtterance();
  (void)recognizer.accept(recording.samples);
  auto said = recognizer.endUtterance();
  if (!std::holds_alternative<transcription::RecognizedUtterance>(said)) return {};
  return audio::wordsOf(std::get<transcription::RecognizedUtterance>(said).text);
}

double error_rate(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  return double(audio::wordEdits(expected, got)) / double(expected.size());
}

TEST(Speech, BothSpeakersReachThePageAsNumberedLines) {
  const auto recordings = audio::librivox();
  ASSERT_EQ(recordings.size(), 5u) << "pocketsphinx-testdata is not installed";
  const audio::Recording& mine = recordings[0];
  const audio::Recording& theirs = recordings[3];

  audio::PulseServer server({"load-module module-null-sink sink_name=speaker",
                             "load-module module-null-sink sink_name=mic",
                             "set-default-sink speaker", "set-default-source mic.monitor"});
  ASSERT_TRUE(server.started());
  Pelko pelko;  // on the test's server, through the environment
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  ASSERT_TRUE(eventually([&] {
    return pelko.eval("main", "return document.readyState === 'complete'") == true;
  }));
  ASSERT_EQ(start_page_session(pelko), "resolved");
  auto got = [&] { return page_session_messages(pelko); };
  auto has_state = [&](const std::string& state) {
    return page_session_has_state(pelko, state);
  };
  ASSERT_TRUE(eventually([&] { return has_state("recording") || has_state("stopped"); }, 60s))
      << got();
  ASSERT_TRUE(has_state("recording")) << got();

  auto play = [&](const char* device, const audio::Recording& r) {
    return std::async(std::launch::async, [device, &r] {
      return audio::runProgram("paplay", {std::string("--device=") + device,
                                          std::string(audio::kLibrivoxDir) + "/" + r.id + ".wav"});
    });
  };
  auto me = play("mic", mine);
  auto others = play("speaker", theirs);
  EXPECT_EQ(me.get(), 0);
  EXPECT_EQ(others.get(), 0);
  // Each speaker's last utterance ends in the silence after it: wait for a
  // line of each (a busy machine may decode behind the audio), then stop.
  auto lines_of_both = [&] {
    std::set<std::string> speakers;
    for (const auto& m : got())
      if (m.value("type", "") == "segment") speakers.insert(m.value("speaker", ""));
    return speakers.size() == 2;
  };
  EXPECT_TRUE(eventually(lines_of_both, 90s)) << got();
  // And until nothing more comes for three seconds.
  until_quiet([&] { return got().size(); }, 3s, 60s);
  EXPECT_EQ(pelko.eval("main", "return await window.__PELKO__.invoke('stop_transcription')"),
            nullptr);
  ASSERT_TRUE(eventually([&] { return has_state("stopped"); }, 60s)) << got();
  const nlohmann::json messages = got();
  // Leave the page, so that no poll of its client is open when pelko ends:
  // under UndefinedBehaviorSanitizer, the JavaScript engine's own teardown of
  // such a call's context is reported as a wrong dynamic type (its vptr
  // check across the engine's library).
  pelko.eval("main", "location.href = '/app/settings/display'; return null");
  EXPECT_TRUE(pelko.wait_for_url(base_origin() + "/app/settings/display"));

  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), (nlohmann::json{{"type", "state"}, {"state", "preparing"}}));
  EXPECT_EQ(messages.back(), (nlohmann::json{{"type", "state"}, {"state", "stopped"}}));
  std::vector<std::string> words_of[2];
  std::set<std::string> partial_speakers;
  int64_t seq = 0;
  bool recording = false;
  for (const auto& m : messages) {
    const std::string type = m.value("type", "");
    if (type == "state" && m.value("state", "") == "recording") recording = true;
    if (type == "partial") {
      EXPECT_TRUE(recording) << m;
      partial_speakers.insert(m.value("speaker", ""));
    }
    if (type == "segment") {
      EXPECT_TRUE(recording) << m;
      EXPECT_EQ(m["seq"], ++seq) << m;  // one sequence across both speakers, in order
      EXPECT_LT(m["startedMs"].get<int64_t>(), m["endedMs"].get<int64_t>()) << m;
      for (auto& w : audio::wordsOf(m["text"].get<std::string>()))
        words_of[m["speaker"] == "me" ? 0 : 1].push_back(w);
    }
    EXPECT_NE(type, "sourceFailed") << m;
  }
  EXPECT_EQ(partial_speakers, (std::set<std::string>{"me", "others"}));
  const std::vector<std::string> direct[2] = {decode_directly(mine), decode_directly(theirs)};
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s == 0 ? "me" : "others");
    ASSERT_FALSE(direct[s].empty());
    EXPECT_FALSE(words_of[s].empty());
    // The words are mostly those of the direct decode. They are not all the
    // same: the lane cuts utterances where the whole recording is one, and
    // the audio crossed the sound server, resampled to its sinks' rate and
    // back (about 0.2 to 0.3 of the words differ on these recordings).
    EXPECT_LE(error_rate(direct[s], words_of[s]), 0.4)
        << nlohmann::json(direct[s]) << " / " << nlohmann::json(words_of[s]);
  }
}

}  // namespace
}  // namespace pelko::testing
