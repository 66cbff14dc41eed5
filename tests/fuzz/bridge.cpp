// The bridge's reading of a page's messages and arguments, through the real
// PageBridge of a window of the framework's recording stand-in. The input is
// a series of messages, each a header and an argument text, separated by
// 0xFF bytes (header, args, header, args, ...), sent to the main window whose
// application lets https://app.test and the local page call "ping"
// (answered at once), "hold" (deferred, then answered), "listen"
// (takes the channel "channel" and sends the arguments down it) and "read"
// (reads the arguments "payload" and "n").
//   - every answer is JSON of the protocol's forms: an invoke's
//     {"ok":true,"value":null} or {"ok":false,"error":TEXT}, a poll's batch
//     [[CHANNEL, JSON TEXT], ...] or null, a gone's null;
//   - every message but a poll and a held call is answered at once;
//   - split_object's raw values each parse alone, and a command's raw
//     argument is the one member of that name;
//   - a channel id read is the digits of the one member "__pelkoChannel".
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bridge.h"
#include "framework/fake/fake_app.h"
#include "framework/page_bridge.h"
#include "lib/json/document.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using framework::fake::FakeApp;
using Json = nlohmann::json;

void check_split(std::string_view args) {
  auto members = framework::split_object(args);
  if (!members) return;
  for (const auto& member : *members)
    FUZZ_CHECK(Json::accept(member.value), member.value);
  auto id = framework::read_channel_id(args);
  if (id) {
    FUZZ_CHECK(members->size() == 1 && (*members)[0].key == "__pelkoChannel", args);
    FUZZ_CHECK((*members)[0].value == std::to_string(*id), args);
  }
}

void check_invoke_answer(const std::string& text) {
  const Json answer = Json::parse(text, nullptr, false);
  FUZZ_CHECK(answer.is_object(), text);
  const bool ok_form = answer == Json{{"ok", true}, {"value", nullptr}};
  const bool error_form = answer.size() == 2 && answer.value("ok", true) == false &&
                          answer.contains("error") && answer["error"].is_string();
  FUZZ_CHECK(ok_form || error_form, text);
}

void check_poll_answer(const std::string& text) {
  const Json answer = Json::parse(text, nullptr, false);
  if (answer.is_null()) return;
  if (answer.is_object()) return check_invoke_answer(text);  // a malformed message's answer
  FUZZ_CHECK(answer.is_array(), text);
  for (const Json& item : answer) {
    FUZZ_CHECK(item.is_array() && item.size() == 2 && item[0].is_number_unsigned() &&
                   item[1].is_string() && Json::accept(item[1].get<std::string>()),
               text);
  }
}

framework::Builder builder(std::vector<framework::DeferredReply>& held) {
  framework::Builder b;
  b.invoke_handler([&held](framework::App&, framework::Invocation& call) {
    check_split(call.args_json());
    if (call.command() == "ping") return true;
    if (call.command() == "hold") {
      held.push_back(call.defer());
      return true;
    }
    if (call.command() == "listen") {
      if (auto channel = call.channel("channel")) channel->send(call.args_json());
      return true;
    }
    if (call.command() == "read") {
      auto members = framework::split_object(call.args_json());
      auto payload = call.raw_arg("payload");
      if (payload) {
        size_t named = 0;
        for (const auto& m : *members) {
          if (m.key != "payload") continue;
          ++named;
          FUZZ_CHECK(m.value == *payload, call.args_json());
        }
        FUZZ_CHECK(named == 1, call.args_json());
        call.arg("n", [](std::string_view raw) { return ::json::Document::parse(raw); });
      }
      return true;
    }
    return false;
  });
  return b;
}

framework::Context context() {
  framework::Context c;
  c.assets.scheme = "pelko-app";
  c.permissions = {{"allow-ping", "ping", true},
                   {"allow-hold", "hold", true},
                   {"allow-listen", "listen", true},
                   {"allow-read", "read", true}};
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = input.find('\xFF', start);
    parts.push_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<framework::DeferredReply> held;
  FakeApp app(builder(held), context());
  FUZZ_CHECK(app.add_capability({"remote",
                                 "",
                                 {"main"},
                                 {},
                                 {"https://app.test/*", "pelko-app://localhost/*"},
                                 true,
                                 {"allow-ping", "allow-hold", "allow-listen", "allow-read"},
                                 {}})
                 .ok(),
             "capability");
  framework::WindowSpec spec;
  spec.label = "main";
  FUZZ_CHECK(app.create_window(spec).ok(), "window");

  std::vector<std::shared_ptr<framework::fake::PageAnswer>> polls;
  for (size_t i = 0; i < parts.size(); i += 2) {
    const std::string_view header = parts[i];
    const std::string args(i + 1 < parts.size() ? parts[i + 1] : std::string_view("{}"));
    check_split(args);
    const Json parsed = Json::parse(header, nullptr, false);
    const std::string kind =
        parsed.is_object() && parsed.contains("kind") && parsed["kind"].is_string()
            ? parsed["kind"].get<std::string>()
            : "";
    const size_t held_before = held.size();
    auto answer = app.page_message("main", header, args);
    if (kind == "poll") {
      if (answer->text) check_poll_answer(*answer->text);
      polls.push_back(answer);
    } else if (held.size() > held_before && answer->text == std::nullopt) {
      // Answered below, once the handler's deferred reply is.
      for (auto& reply : held)
        reply.resolve();
      FUZZ_CHECK(answer->text.has_value(), "a held call's answer was lost");
      check_invoke_answer(*answer->text);
    } else {
      FUZZ_CHECK(answer->text.has_value(), std::string(header));
      if (kind == "gone") {
        FUZZ_CHECK(
            *answer->text == "null" || Json::parse(*answer->text, nullptr, false).is_object(),
            *answer->text);
      } else {
        check_invoke_answer(*answer->text);
      }
    }
    app.run_main_thread_tasks();
    held.clear();
  }
  app.run_main_thread_tasks();
  for (const auto& poll : polls) {
    if (poll->text) check_poll_answer(*poll->text);
  }
  app.window("main")->bridge().end_documents();
  for (const auto& poll : polls)
    FUZZ_CHECK(poll->text || poll->released, "a poll neither answered nor released");
  return 0;
}
