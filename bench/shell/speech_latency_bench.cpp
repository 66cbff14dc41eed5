// speech_latency_bench: how soon recognised speech reaches the application
// page on the real program, for both speakers:
//   - from the end of an utterance in the played audio to the "segment" that
//     carries it arriving in the page's channel callback;
//   - from the start of speech to the speaker's first "partial" in the page.
//
// The real pelko (a test build for en-US) runs on a PulseAudio server of the
// bench's own, as in the Speech whole-program test: the default sink
// "speaker" is the system audio ("others"), the default source is the
// monitor of a sink "mic" ("me"). The bench plays the librivox recordings of
// pocketsphinx-testdata itself, through two playback streams with a small
// buffer, taking turns as in a conversation with gaps between turns; both
// streams carry a steady noise floor (-50 dBFS), as real inputs do.
//
// Where speech lies: found on each recording by energy, from the first of
// three 10 ms frames in a row above -35 dBFS to the last frame above it (the
// recordings' own noise lies at -43 to -48 dBFS, their speech at -11 to
// -21 dBFS peak).
//
// When a sample is heard: after each 10 ms written, the bench notes
// CLOCK_REALTIME and the stream's latency as the server reports it (what was
// just written reaches the sink, and so its monitor, that much later).
//
// When a message arrives: the page notes performance.timeOrigin +
// performance.now() in its channel callback; the bench checks that clock
// against its own CLOCK_REALTIME before it starts.
//
// Runs under tests/harness/with-display --demo PORT (the target
// bench_speech_latency). SPEECH_LATENCY_ROUNDS (default 1) sets how often
// the five recordings are played for each speaker. SPEECH_LATENCY_NOISE_AFTER
// (seconds, e.g. 3) starts playing, and so the noise, only that long after
// the session records: the capture then begins in digital silence, as the
// system audio of a meeting does whenever nothing plays.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "PelkoTranscription/pocketsphinx_engine.h"
#include "PelkoTranscription/testing/pulse_server.h"
#include "PelkoTranscription/testing/recordings.h"
#include "tests/shell/pelko_process.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
namespace audio = pelko::transcription::testing;

constexpr const char* kModel = "/usr/share/pocketsphinx/model/en-us";
constexpr double kRate = 16000;
constexpr size_t kFrame = 160;             // 10 ms
constexpr double kSpeechDb = -35;          // a frame louder than this is speech
constexpr double kNoiseDb = -50;           // the inputs' steady noise floor
constexpr double kLeadSeconds = 12;        // noise before the first turn (the session starts)
constexpr double kGapSeconds = 2.5;        // noise between turns

double realtime_ms() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

double level_db(const int16_t* samples, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i)
    sum += double(samples[i]) * double(samples[i]);
  double power = sum / double(count) / (32768.0 * 32768.0);
  return power > 0 ? 10 * std::log10(power) : -100;
}

// Where speech starts and ends in a recording, in seconds from its start.
std::pair<double, double> speech_bounds(const std::vector<int16_t>& samples) {
  const size_t frames = samples.size() / kFrame;
  std::vector<bool> loud(frames);
  for (size_t f = 0; f < frames; ++f)
    loud[f] = level_db(&samples[f * kFrame], kFrame) > kSpeechDb;
  size_t first = 0, last = 0;
  for (size_t f = 0; f + 2 < frames; ++f)
    if (loud[f] && loud[f + 1] && loud[f + 2]) {
      first = f;
      break;
    }
  for (size_t f = frames; f-- > 0;)
    if (loud[f]) {
      last = f + 1;
      break;
    }
  return {double(first * kFrame) / kRate, double(last * kFrame) / kRate};
}

struct Turn {
  int speaker;  // 0 me, 1 others
  size_t recording;
  size_t at;                  // its first sample in its speaker's stream
  double speech_start = 0;    // seconds in the stream
  double speech_end = 0;
  double heard_start = 0;     // CLOCK_REALTIME ms at which those reached the server's sink
  double heard_end = 0;
};

// One stream played into a sink; what was written when.
struct Player {
  std::string sink;
  const std::vector<int16_t>* samples;
  struct Mark {
    size_t written;   // samples written so far
    double at_ms;     // CLOCK_REALTIME after the write
    double latency_ms;  // the stream's latency then
  };
  std::vector<Mark> marks;
  std::string error;

  void play() {
    pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(kRate), 1};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // Half a second ahead: a busy machine must not let the stream run dry,
    // as the sink would play digital silence in between (see the note on
    // the noise floor below). The latency is accounted for whatever it is.
    attr.tlength = uint32_t(kFrame * 2 * 50);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int failure = 0;
    pa_simple* s = pa_simple_new(nullptr, "speech_latency_bench", PA_STREAM_PLAYBACK, sink.c_str(),
                                 "speech", &format, nullptr, &attr, &failure);
    if (!s) {
      error = pa_strerror(failure);
      return;
    }
    marks.reserve(samples->size() / kFrame + 1);
    for (size_t i = 0; i < samples->size(); i += kFrame) {
      size_t n = std::min(kFrame, samples->size() - i);
      if (pa_simple_write(s, samples->data() + i, n * 2, &failure) < 0) {
        error = pa_strerror(failure);
        break;
      }
      double at = realtime_ms();
      pa_usec_t latency = pa_simple_get_latency(s, &failure);
      marks.push_back({i + n, at, double(latency) / 1000});
    }
    pa_simple_drain(s, &failure);
    pa_simple_free(s);
  }

  // CLOCK_REALTIME ms at which sample `position` reached the sink.
  double heard(size_t position) const {
    auto it = std::lower_bound(marks.begin(), marks.end(), position,
                               [](const Mark& m, size_t p) { return m.written < p; });
    if (it == marks.end()) return NAN;
    return it->at_ms + it->latency_ms - double(it->written - position) / kRate * 1000;
  }
  // Marks after which the stream had (almost) nothing left to play.
  size_t nearly_dry() const {
    size_t n = 0;
    for (size_t i = 1; i < marks.size(); ++i)
      n += marks[i].latency_ms < 5;
    return n;
  }
  double median_latency() const {
    std::vector<double> l;
    for (auto& m : marks)
      l.push_back(m.latency_ms);
    if (l.empty()) return NAN;
    std::nth_element(l.begin(), l.begin() + l.size() / 2, l.end());
    return l[l.size() / 2];
  }
};

struct Figures {
  std::vector<double> values;
  void add(double v) {
    if (!std::isnan(v)) values.push_back(v);
  }
  double median() const {
    if (values.empty()) return NAN;
    auto v = values;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  double worst() const {
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
  }
};

// A process's CPU time (user and system, all its threads).
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  if (paren == std::string::npos) return NAN;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// The engine's own time to finish an utterance (CPU on this thread), per recording.
double decode_end_ms(const audio::Recording& r) {
  auto made = transcription::PocketSphinxEngine::makeRecognizer(kModel);
  if (!std::holds_alternative<std::unique_ptr<transcription::Recognizer>>(made)) return NAN;
  auto& recognizer = *std::get<std::unique_ptr<transcription::Recognizer>>(made);
  (void)recognizer.beginUtterance();
  (void)recognizer.accept(r.samples);
  timespec a, b;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  (void)recognizer.endUtterance();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_nsec - a.tv_nsec) / 1e6;
}

// How much speech the engine needs before its hypothesis holds a word:
// the recording fed from 300 ms before its speech (as the detector's
// pre-roll does) in 10 ms pieces, asking after each; ms of audio after the
// start of speech. Audio time, not the machine's: the same on any machine.
double first_word_ms(const audio::Recording& r) {
  auto made = transcription::PocketSphinxEngine::makeRecognizer(kModel);
  if (!std::holds_alternative<std::unique_ptr<transcription::Recognizer>>(made)) return NAN;
  auto& recognizer = *std::get<std::unique_ptr<transcription::Recognizer>>(made);
  const size_t start = size_t(speech_bounds(r.samples).first * kRate);
  const size_t from = start > size_t(0.3 * kRate) ? start - size_t(0.3 * kRate) : 0;
  (void)recognizer.beginUtterance();
  for (size_t i = from; i + kFrame <= r.samples.size(); i += kFrame) {
    (void)recognizer.accept(std::span<const int16_t>(r.samples.data() + i, kFrame));
    auto said = recognizer.hypothesis();
    if (auto* text = std::get_if<std::string>(&said); text && !text->empty())
      return (double(i + kFrame) - double(start)) / kRate * 1000;
  }
  return NAN;
}

TEST(SpeechLatencyBench, EndOfSpeechToSegmentAndStartToPartial) {
  const auto recordings = audio::librivox();
  ASSERT_EQ(recordings.size(), 5u) << "pocketsphinx-testdata is not installed";
  int rounds = 1;
  if (const char* r = std::getenv("SPEECH_LATENCY_ROUNDS")) rounds = std::max(1, std::atoi(r));
  double noise_after = 0;  // seconds after the session starts recording
  if (const char* a = std::getenv("SPEECH_LATENCY_NOISE_AFTER")) noise_after = std::max(0.0, std::atof(a));
  std::printf("speech latency: load average at the start %s\n", loadavg().c_str());

  // The two streams: turns of the two speakers, one after another.
  std::vector<Turn> turns;
  std::vector<int16_t> streams[2];
  size_t cursor = size_t(kLeadSeconds * kRate);
  for (int k = 0; k < 10 * rounds; ++k) {
    Turn t{k % 2, size_t(k / 2) % recordings.size(), cursor};
    const auto& r = recordings[t.recording];
    auto [begin, end] = speech_bounds(r.samples);
    t.speech_start = double(cursor) / kRate + begin;
    t.speech_end = double(cursor) / kRate + end;
    for (auto& s : streams)
      s.resize(cursor + r.samples.size() + size_t(kGapSeconds * kRate), 0);
    std::copy(r.samples.begin(), r.samples.end(), streams[t.speaker].begin() + ptrdiff_t(cursor));
    cursor += r.samples.size() + size_t(kGapSeconds * kRate);
    turns.push_back(t);
  }
  audio::addNoise(streams[0], kNoiseDb, 1);
  audio::addNoise(streams[1], kNoiseDb, 2);

  audio::PulseServer server({"load-module module-null-sink sink_name=speaker",
                             "load-module module-null-sink sink_name=mic",
                             "set-default-sink speaker", "set-default-source mic.monitor"});
  ASSERT_TRUE(server.started());
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  ASSERT_TRUE(eventually([&] {
    return pelko.eval("main", "return document.readyState === 'complete'") == true;
  }));

  // The page's clock against ours.
  {
    Figures offset, spread;
    for (int i = 0; i < 20; ++i) {
      double before = realtime_ms();
      double page = pelko.eval("main", "return performance.timeOrigin + performance.now()");
      double after = realtime_ms();
      offset.add(page - (before + after) / 2);
      spread.add((after - before) / 2);
    }
    std::printf("page clock minus CLOCK_REALTIME: median %+.1f ms (each reading within +-%.1f ms)\n",
                offset.median(), spread.median());
  }

  // By default the inputs carry their noise before the session starts, as a
  // real microphone does; with SPEECH_LATENCY_NOISE_AFTER the session starts
  // on digital silence and the noise follows (the speech detector must soon
  // take it for the floor, not for speech).
  if (noise_after > 0)
    std::printf("the noise starts %.1f s after the session records\n", noise_after);
  else
    std::printf("the noise starts before the session\n");
  const double cpu_before = cpu_seconds(pelko.pid());
  Player players[2];
  players[0].sink = "mic";
  players[0].samples = &streams[0];
  players[1].sink = "speaker";
  players[1].samples = &streams[1];
  std::string outputs;
  std::jthread me, others;
  auto play = [&] {
    me = std::jthread([&] { players[0].play(); });
    others = std::jthread([&] { players[1].play(); });
  };
  if (noise_after == 0) play();
  ASSERT_EQ(start_page_session(pelko, /*stamped=*/true), "resolved");
  auto got = [&] { return page_session_messages(pelko); };
  auto has_state = [&](const std::string& state) {
    return page_session_has_state(pelko, state);
  };
  ASSERT_TRUE(eventually([&] { return has_state("recording") || has_state("stopped"); }, 60s));
  ASSERT_TRUE(has_state("recording")) << got();
  const double recording_at = realtime_ms();
  if (noise_after > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(noise_after));
    play();
  }

  // A value sent on the session's channel through the inspection interface:
  // the way from a send on the main thread into the page's callback (with
  // the bus call before it).
  Figures channel_ms;
  {
    uint64_t id = pelko.eval("main", "return window.__channel.id");
    for (int i = 0; i < 20; ++i) {
      double sent = realtime_ms();
      pelko.channel_send("main", id, "{\"type\":\"probe\",\"sent\":" + std::to_string(sent) + "}");
      std::this_thread::sleep_for(20ms);
    }
    for (const auto& m : got())
      if (m.value("type", "") == "probe")
        channel_ms.add(m["at"].get<double>() - m["sent"].get<double>());
  }

  {
    // pelko's capture streams, as the server sees them, while they run.
    outputs = server.pactlOutput({"list", "source-outputs"}).value_or("");
    me.join();
    others.join();
  }
  ASSERT_EQ(players[0].error, "");
  ASSERT_EQ(players[1].error, "");
  // Until nothing more comes for three seconds.
  until_quiet([&] { return got().size(); }, 3s, 60s);
  const nlohmann::json messages = got();
  const double pelko_cpu = cpu_seconds(pelko.pid()) - cpu_before;
  pelko.eval("main", "return await window.__PELKO__.invoke('stop_transcription')");
  eventually([&] { return has_state("stopped"); }, 60s);
  pelko.eval("main", "location.href = '/app/settings/display'; return null");
  pelko.wait_for_url(base_origin() + "/app/settings/display");

  std::printf("the session was recording %.1f s before the first turn's speech\n",
              (players[turns[0].speaker].heard(size_t(turns[0].speech_start * kRate)) -
               recording_at) / 1000);
  for (auto& t : turns) {
    t.heard_start = players[t.speaker].heard(size_t(t.speech_start * kRate));
    t.heard_end = players[t.speaker].heard(size_t(t.speech_end * kRate));
  }

  // Which turn each line belongs to, by its own times: a line's times count
  // in the session's audio (from the start of capture), which lies a fixed
  // distance behind the moment the audio was heard. That distance is taken
  // from each speaker's first line (its first turn's); every line then goes
  // to the turn of its speaker whose end of speech lies nearest its end, so
  // lines that arrive late (a busy machine decoding behind the audio) are
  // still counted for their own turn. A turn whose line ends in another's
  // (the gap between them not heard as a pause) has no line of its own.
  // The interim texts before a line are that line's.
  const char* names[2] = {"me", "others"};
  struct Got {
    double first_partial = NAN;
    double segment = NAN;  // the arrival of the line that ends nearest the end of speech
    double segment_end = -INFINITY;
    int segments = 0;
    std::string text;
  };
  std::vector<Got> got_of(turns.size());
  for (int speaker = 0; speaker < 2; ++speaker) {
    std::optional<double> zero;  // CLOCK_REALTIME ms of session time 0
    double pending_partial = NAN;
    for (const auto& m : messages) {
      if (m.value("speaker", "") != names[speaker] || !m.contains("at")) continue;
      const double at = m["at"].get<double>();
      // (An empty interim text takes back the one before it: noise the
      // engine heard until the detector found it was noise.)
      if (m["type"] == "partial" && m.value("text", "").empty()) pending_partial = NAN;
      else if (m["type"] == "partial" && std::isnan(pending_partial)) pending_partial = at;
      if (m["type"] != "segment") continue;
      const double ended = m["endedMs"].get<double>();
      if (!zero) {
        for (const auto& t : turns)
          if (t.speaker == speaker) {
            zero = t.heard_end - ended;
            break;
          }
      }
      size_t best = turns.size();
      for (size_t k = 0; k < turns.size(); ++k)
        if (turns[k].speaker == speaker &&
            (best == turns.size() || std::abs(turns[k].heard_end - (*zero + ended)) <
                                         std::abs(turns[best].heard_end - (*zero + ended))))
          best = k;
      Got& g = got_of[best];
      if (std::isnan(g.first_partial)) g.first_partial = pending_partial;
      pending_partial = NAN;
      ++g.segments;
      if (ended > g.segment_end) {
        g.segment_end = ended;
        g.segment = at;
        g.text = m["text"].get<std::string>();
      }
    }
  }
  Figures partial_of[2], segment_of[2], partial_all, segment_all;
  std::printf("\n%-4s %-7s %-5s %8s %8s %14s %14s  %s\n", "turn", "speaker", "rec", "speech s",
              "lines", "1st partial ms", "end>segment ms", "its last line");
  for (size_t k = 0; k < turns.size(); ++k) {
    const Turn& t = turns[k];
    const Got& g = got_of[k];
    double to_partial = g.first_partial - t.heard_start;
    double to_segment = g.segment - t.heard_end;
    partial_of[t.speaker].add(to_partial);
    segment_of[t.speaker].add(to_segment);
    partial_all.add(to_partial);
    segment_all.add(to_segment);
    std::printf("%-4zu %-7s %-5zu %8.2f %8d %14.0f %14.0f  %s\n", k, names[t.speaker],
                t.recording, t.speech_end - t.speech_start, g.segments, to_partial, to_segment,
                g.text.c_str());
    EXPECT_GT(g.segments, 0) << "turn " << k << " reached the page as no line of its own";
  }

  std::printf("\n%-8s %22s %22s\n", "", "start > 1st partial ms", "end > segment ms");
  std::printf("%-8s %10s %11s %10s %11s\n", "speaker", "median", "worst", "median", "worst");
  for (int s = 0; s < 2; ++s)
    std::printf("%-8s %10.0f %11.0f %10.0f %11.0f\n", names[s], partial_of[s].median(),
                partial_of[s].worst(), segment_of[s].median(), segment_of[s].worst());
  std::printf("%-8s %10.0f %11.0f %10.0f %11.0f   (aims: 300 and 500 ms)\n", "both",
              partial_all.median(), partial_all.worst(), segment_all.median(),
              segment_all.worst());

  // What the figures include.
  Figures decode;
  for (const auto& r : recordings)
    decode.add(decode_end_ms(r));
  Figures first_word;
  for (const auto& r : recordings)
    first_word.add(first_word_ms(r));
  std::printf("\nincluded in them:\n");
  std::printf("  the engine's first word: its hypothesis first holds a word %.0f ms (median; "
              "worst %.0f) of audio after the start of speech, fed 10 ms at a time\n",
              first_word.median(), first_word.worst());
  std::printf("  the played stream's latency to the sink (accounted for): median %.1f ms (me), "
              "%.1f ms (others)\n",
              players[0].median_latency(), players[1].median_latency());
  std::printf("  (writes after which less than 5 ms were left to play: %zu (me), %zu (others))\n",
              players[0].nearly_dry(), players[1].nearly_dry());
  std::printf("  pelko's CPU time over the run: %.1f s for %.1f s of audio per speaker\n",
              pelko_cpu, double(streams[0].size()) / kRate);
  std::printf("  the sink to pelko's capture stream (the server's buffering):\n");
  for (const auto& line : {std::string("Buffer Latency"), std::string("Source Latency"),
                           std::string("Sample Specification")}) {
    size_t at = 0;
    while ((at = outputs.find(line, at)) != std::string::npos) {
      size_t end = outputs.find('\n', at);
      std::printf("    %s\n", outputs.substr(at, end - at).c_str());
      at = end;
    }
  }
  std::printf("  the end of an utterance: 300 ms without speech, then the engine finishes it: "
              "median %.0f ms of CPU (worst %.0f) on these recordings\n",
              decode.median(), decode.worst());
  std::printf("  a send on the main thread into the page's callback (with a D-Bus call): median "
              "%.1f ms, worst %.1f ms\n",
              channel_ms.median(), channel_ms.worst());
  std::printf("speech latency: load average at the end %s\n", loadavg().c_str());
}

}  // namespace
}  // namespace pelko::testing
