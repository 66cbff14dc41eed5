/*
 * Tests the JSON wire format of every message variant, and that the integer fields stay integers.
 * It also checks that unsendable messages are dropped without stopping later ones, and that each
 * message is delivered on the sender's thread before send returns. MessageLog collects the texts
 * its emitter receives, together with the receiving thread.
 */
#include "PelkoTranscription/message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "PelkoTranscription/testing/message_log.h"

namespace pelko::transcription {
namespace {

using testing::MessageLog;

// One row holds a label for failures, the message, and the exact text expected, byte for byte.
struct Case {
  const char* name;
  Message message;
  const char* json;
};

TEST(Message, EachCaseIsSentAsCompactJsonWithExactlyItsKeys) {
  // The expected texts fix key order and compact form, so a reordered or extra key fails. The zero
  // progress must come out as 0.0, a floating-point number, not 0.
  const Case cases[] = {
      {"preparing", Message::state(SessionState::kPreparing),
       R"({"type":"state","state":"preparing"})"},
      {"recording", Message::state(SessionState::kRecording),
       R"({"type":"state","state":"recording"})"},
      {"stopped", Message::state(SessionState::kStopped), R"({"type":"state","state":"stopped"})"},
      {"progress only with downloading", Message::state(SessionState::kRecording, 0.5),
       R"({"type":"state","state":"recording"})"},
      {"downloading", Message::state(SessionState::kDownloading, 0.25),
       R"({"type":"state","state":"downloading","progress":0.25})"},
      {"downloading from zero", Message::state(SessionState::kDownloading, 0.0),
       R"({"type":"state","state":"downloading","progress":0.0})"},
      {"refused", Message::refused("microphone_denied"),
       R"({"type":"refused","reason":"microphone_denied"})"},
      {"segment", Message::segment(Line{3, Speaker::kOthers, 1750, 2500, "こんにちは \"世界\""}),
       R"({"type":"segment","seq":3,"speaker":"others","startedMs":1750,"endedMs":2500,"text":"こんにちは \"世界\""})"},
      {"negative and large times",
       Message::segment(Line{1, Speaker::kMe, -20, 9007199254740993, "a"}),
       R"({"type":"segment","seq":1,"speaker":"me","startedMs":-20,"endedMs":9007199254740993,"text":"a"})"},
      {"partial", Message::partial(Speaker::kMe, "hello\nthere"),
       R"({"type":"partial","speaker":"me","text":"hello\nthere"})"},
      {"empty partial", Message::partial(Speaker::kOthers, ""),
       R"({"type":"partial","speaker":"others","text":""})"},
      {"sourceFailed", Message::sourceFailed(Speaker::kOthers),
       R"({"type":"sourceFailed","speaker":"others"})"},
  };
  for (const Case& c : cases) {
    MessageLog log;
    log.emitter().send(c.message);
    // Each send must give exactly one text, compared as a whole.
    EXPECT_EQ(log.texts(), std::vector<std::string>{c.json}) << c.name;
  }
}

TEST(Message, SegmentNumbersAreJsonIntegers) {
  MessageLog log;
  log.emitter().send(Message::segment(Line{7, Speaker::kMe, 0, 1, "x"}));
  auto parsed = nlohmann::json::parse(log.texts().at(0));
  for (const char* key : {"seq", "startedMs", "endedMs"}) {
    EXPECT_TRUE(parsed[key].is_number_integer()) << key;
  }
  // Six keys in all: type plus the five fields of Line.
  EXPECT_EQ(parsed.size(), 6u);
}

TEST(Message, WhatCannotBeSerialisedIsDropped) {
  // Each of these is dropped in Emitter::send: the first three for their bytes, the last two for a
  // progress that is not finite.
  const Message unsendable[] = {
      Message::partial(Speaker::kMe, std::string("bad \xff\xfe bytes")),
      Message::segment(Line{1, Speaker::kMe, 0, 1, std::string("\xc3")}),  // cut sequence
      Message::refused(std::string("\xed\xa0\x80")),                       // a surrogate
      Message::state(SessionState::kDownloading, std::nan("")),
      Message::state(SessionState::kDownloading, std::numeric_limits<double>::infinity()),
  };
  MessageLog log;
  for (const Message& m : unsendable)
    log.emitter().send(m);
  // Dropping a message leaves the emitter usable; only this message reaches the log.
  log.emitter().send(Message::sourceFailed(Speaker::kMe));  // still works afterwards
  EXPECT_EQ(log.texts(), std::vector<std::string>{R"({"type":"sourceFailed","speaker":"me"})"});
}

TEST(Message, IsSentOnTheCallingThreadBeforeSendReturns) {
  MessageLog log;
  std::thread::id sender;
  std::thread thread([&] {
    sender = std::this_thread::get_id();
    log.emitter().send(Message::state(SessionState::kRecording));
    // Checked inside the thread, before join: the message has already been received by the time
    // send returns.
    EXPECT_EQ(log.received().size(), 1u);
  });
  thread.join();
  ASSERT_EQ(log.received().size(), 1u);
  // The log records the thread that received each message, which must be the sending thread
  // itself.
  EXPECT_EQ(log.received()[0].thread, sender);
}

}  // namespace
}  // namespace pelko::transcription
