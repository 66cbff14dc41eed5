// Whole-program tests of the command bridge against hostile pages: the real
// pelko, driven through the inspection interface and the demo's test pages,
// each case an attack that must fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/shell/pelko_process.h"

namespace pelko::testing {
namespace {

const std::string kLocalPage = "pelko-app://localhost/index.html";
const std::string kCommands[] = {"set_menu_bar_state", "start_transcription", "stop_transcription"};
constexpr size_t kMiB = 1024 * 1024;
// The largest argument text a call may carry (README.md, "For authors of the
// hosted application").
constexpr size_t kLargestArguments = 16 * kMiB;

std::string refusal(const std::string& command) {
  return "Command " + command + " not allowed by ACL";
}

// Opens `path` of the demo in the main window and waits until it is there.
bool open(const Pelko& pelko, const std::string& path) {
  pelko.eval("main", "location.href = " + js(path) + "; return null");
  return pelko.wait_for_url(base_origin() + path);
}

// The most resident memory the process has had (VmHWM), in bytes.
size_t peak_resident(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

TEST(Hostile, SandboxedDocumentsOfTheApplicationMayNotCall) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  for (const std::string& command : kCommands) {
    // At the application's address, yet with an opaque origin: in a sandboxed
    // frame, in a frame sandboxed by its own answer, and as the main window's
    // own document sandboxed by its answer.
    for (const std::string frame : {"sandboxed", "csp-sandbox"}) {
      ASSERT_TRUE(open(pelko, "/test/frame?frame=" + frame + "&cmd=" + command));
      EXPECT_EQ(outcome(pelko), "frame: rejected: " + refusal(command)) << frame;
    }
    ASSERT_TRUE(open(pelko, "/test/invoke?cmd=" + command + "&sandbox=1"));
    EXPECT_EQ(outcome(pelko), "rejected: " + refusal(command));
  }
}

TEST(Hostile, OnlyTheLocalPageItselfIsLocal) {
  Health down("healthDrop=1");  // the local page stays
  Pelko pelko;
  ASSERT_TRUE(eventually([&] {
    return pelko.eval("main", "return location.href === " + js(kLocalPage) +
                                  " && document.readyState === 'complete'") == true;
  }));
  // The local page, and a frame of it, may call.
  const std::string call =
      "return await window.__PELKO__.invoke('stop_transcription')"
      ".then(() => 'resolved', (error) => 'rejected: ' + error)";
  EXPECT_EQ(pelko.eval("main", call), nlohmann::json("resolved"));
  EXPECT_EQ(pelko.eval("main",
                       "const frame = document.createElement('iframe');"
                       "frame.src = " +
                           js(kLocalPage) +
                           ";"
                           "const loaded = new Promise((done) => frame.onload = done);"
                           "document.body.append(frame); await loaded;"
                           "return await frame.contentWindow.__PELKO__.invoke('stop_transcription')"
                           ".then(() => 'resolved', (error) => 'rejected: ' + error)"),
            "resolved");

  // Other addresses of the asset scheme are not the local page: the main
  // window does not leave it for them, and no document of theirs starts.
  pelko.eval("main", "window.__marker = 'kept'; return null");
  int loads = pelko.window("main")["pageLoads"];
  for (const char* address : {"pelko-app://other/index.html", "pelko-app://localhost:1/index.html",
                              "pelko-app://user@localhost/index.html", "pelko-app:index.html",
                              "pelko-app://localhost/missing.html"}) {
    pelko.eval("main", "location.href = " + js(address) + "; return null");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(pelko.url(), kLocalPage) << address;
    EXPECT_EQ(pelko.eval("main", "return window.__marker ?? null"), nlohmann::json("kept"))
        << address;
    EXPECT_EQ(pelko.eval("main", call), nlohmann::json("resolved")) << address;
  }
  EXPECT_EQ(pelko.window("main")["pageLoads"], loads);
}

// What a document's own scripts find of the bridge's sender ("pelkoSend", a
// function of the bridge's script world only), and what its call gets when
// the document has planted a sender of its own on every object: the planted
// one is never asked, and the answer is the program's.
constexpr const char* kSenderProbe = R"JS(async () => {
  const found = [
    "pelkoSend" in window,
    Object.getOwnPropertyNames(window).includes("pelkoSend"),
    typeof (window.webkit && window.webkit.messageHandlers),
  ];
  let planted = false;
  Object.defineProperty(Object.prototype, "pelkoSend", {
    configurable: true,
    get() {
      planted = true;
      return () => Promise.resolve('{"ok":false,"error":"forged"}');
    },
  });
  const answer = await window.__PELKO__.invoke("stop_transcription")
      .then(() => "resolved", (error) => "rejected: " + error);
  return { found, planted, answer };
})JS";

TEST(Hostile, TheBridgesSenderIsOutOfThePagesReach) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  ASSERT_TRUE(open(pelko, "/test/echo"));
  const std::string probe = kSenderProbe;
  // The page itself, a frame of its origin, and sandboxed frames (an opaque
  // origin, with the probe in their own markup), one inside the other.
  nlohmann::json seen = pelko.eval(
      "main", std::string(kWhenParsed) + "const probe = " + probe +
                  ";"
                  "const frame = (attributes) => new Promise((done) => {"
                  "  const element = document.createElement('iframe');"
                  "  Object.assign(element, attributes);"
                  "  element.onload = () => done(element);"
                  "  document.body.append(element);"
                  "});"
                  "const fromFrame = () => new Promise((done) => {"
                  "  addEventListener('message', function on(event) {"
                  "    if (!event.data || !event.data.sandboxProbe) return;"
                  "    removeEventListener('message', on); done(event.data.sandboxProbe);"
                  "  });"
                  "});"
                  "const sameOrigin = await frame({ src: '/test/echo' });"
                  "const report = 'parent.postMessage({ sandboxProbe: await (' + probe.toString() +"
                  "    ')() }, \"*\")';"
                  "const script = (text) => '<scr' + 'ipt>(async () => {' + text + '})()</scr' + 'ipt>';"
                  "const inner = script(report.replace('parent.postMessage', 'top.postMessage'));"
                  "const sandboxed = fromFrame();"
                  "frame({ sandbox: 'allow-scripts', srcdoc: script(report) });"
                  "const sandboxedAnswer = await sandboxed;"
                  "const nested = fromFrame();"
                  "frame({ sandbox: 'allow-scripts', srcdoc: '<iframe sandbox=\"allow-scripts\" srcdoc=\"' +"
                  "    inner.replace(/&/g, '&amp;').replace(/\"/g, '&quot;') + '\"></iframe>' });"
                  "return { page: await probe(),"
                  "         frame: await sameOrigin.contentWindow.eval('(' + probe.toString() + ')()'),"
                  "         sandboxed: sandboxedAnswer, nested: await nested };");
  // It is there, in the bridge client's own world.
  EXPECT_EQ(pelko.eval_in_bridge_world("main", "return typeof window.pelkoSend"), "function");
  const nlohmann::json hidden = nlohmann::json::parse(R"([false, false, "undefined"])");
  const std::string refused = "rejected: " + refusal("stop_transcription");
  for (const auto& [where, answer] : {std::pair<std::string, std::string>{"page", "resolved"},
                                      {"frame", "resolved"},
                                      {"sandboxed", refused},
                                      {"nested", refused}}) {
    EXPECT_EQ(seen[where]["found"], hidden) << where << ": " << seen.dump();
    EXPECT_EQ(seen[where]["planted"], false) << where << ": " << seen.dump();
    EXPECT_EQ(seen[where]["answer"], answer) << where << ": " << seen.dump();
  }
}

TEST(Hostile, MessagesTheClientNeverSendsAreAnsweredAsMalformed) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  ASSERT_TRUE(open(pelko, "/test/echo"));
  // What the bridge's own world could send if anything but the client ran
  // there, as the program answers it.
  const auto send = [&](const std::string& call) {
    nlohmann::json text = pelko.eval_in_bridge_world(
        "main", "return await " + call + ".catch((error) => 'rejected: ' + error)");
    return text.is_string() ? nlohmann::json::parse(text.get<std::string>(), nullptr, false) : text;
  };
  const nlohmann::json malformed = {{"ok", false}, {"error", "malformed bridge message"}};
  for (const std::string call :
       {"pelkoSend()", "pelkoSend('{}')", "pelkoSend(1, 2)", "pelkoSend({}, '')",
        "pelkoSend('{\"kind\":\"poll\",\"doc\":\"d\"}', '', '')", "pelkoSend('not json', '')",
        "pelkoSend('{\"kind\":\"invoke\",\"command\":\"stop_transcription\"}', '{}')",
        "pelkoSend('{\"kind\":\"other\",\"doc\":\"d\"}', '')"}) {
    EXPECT_EQ(send(call), malformed) << call;
  }
  // A well-formed message is judged as any call is.
  EXPECT_EQ(send("pelkoSend(JSON.stringify({ kind: 'invoke', doc: 'd', url: location.href,"
                 " origin: self.origin, command: 'pelko_no_such_command' }), '{}')"),
            nlohmann::json({{"ok", false},
                            {"error", "Command pelko_no_such_command not allowed by ACL"}}));
}

TEST(Hostile, ArgumentsAboveTheLimitAreRefusedBeforeTheProgramReadsThem) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));

  // A refused frame sends hundreds of megabytes, through the page's client and
  // with the client's own event made by hand: refused as too large, and the
  // program never holds the text.
  const std::string huge = std::to_string(256 * kMiB);
  size_t peak = peak_resident(pelko.pid());
  ASSERT_GT(peak, 0u);
  const std::string refused[] = {
      "/test/frame?frame=other-port&cmd=stop_transcription&argsBytes=" + huge,
      "/test/frame?frame=other-port&page=hostile&attack=forged-call&bytes=" + huge};
  for (const std::string& path : refused) {
    ASSERT_TRUE(open(pelko, path));
    EXPECT_EQ(outcome(pelko, "main", std::chrono::seconds(120)),
              "frame: rejected: message too large")
        << path;
  }
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer holds freed memory back from reuse to catch late touches,
  // so there the peak counts every block freed meanwhile, not what pelko holds.
  size_t grown = peak_resident(pelko.pid()) - peak;
  EXPECT_LT(grown, 64 * kMiB) << "pelko's peak resident memory grew by " << grown / kMiB << " MiB";
#endif

  // An allowed page: up to the limit a call goes through, above it it is
  // refused, whether it comes through the client or by hand.
  const std::string largest = std::to_string(kLargestArguments);
  const std::string above = std::to_string(kLargestArguments + 1);
  struct Case {
    std::string path;
    std::string outcome;
  } cases[] = {
      {"/test/invoke?cmd=stop_transcription&argsBytes=" + largest, "resolved"},
      {"/test/invoke?cmd=stop_transcription&argsBytes=" + above, "rejected: message too large"},
      {"/test/hostile?attack=forged-call&cmd=stop_transcription&bytes=" + largest, "resolved"},
      {"/test/hostile?attack=forged-call&cmd=stop_transcription&bytes=" + above,
       "rejected: message too large"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(open(pelko, c.path));
    EXPECT_EQ(outcome(pelko, "main", std::chrono::seconds(60)), c.outcome) << c.path;
  }
}

TEST(Hostile, AChannelNobodyCollectsStopsTakingValues) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  // The page names channel 1 in its call but never makes a channel object, so
  // nothing in it ever collects the values sent to it. The bridge binds the
  // channel to the document before the command answers (this page is not the
  // application's, so no session starts).
  ASSERT_TRUE(open(pelko, "/test/hostile?attack=unpolled-channel&cmd=start_transcription"));
  ASSERT_EQ(outcome(pelko), "rejected: not_app_page");

  const std::string value = "\"" + std::string(kMiB, 'x') + "\"";
  int sent = 0;
  while (sent < 256 && pelko.channel_send("main", 1, value))
    ++sent;
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, 256) << "256 MiB wait for a page that never collects them";
  // Once full, the channel stays closed, as for a document that is gone.
  EXPECT_FALSE(pelko.channel_send("main", 1, "1"));
}

TEST(Hostile, AssetErrorsRunNoScriptAndLeaveTheMainWindowOnItsPage) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  ASSERT_TRUE(eventually([&] {
    return pelko.window("main")["title"] == pelko.eval("main", "return document.title");
  }));
  const nlohmann::json title = pelko.window("main")["title"];
  pelko.eval("main", "window.__marker = 'kept'; return null");
  int loads = pelko.window("main")["pageLoads"];

  // Markup in an address of the asset scheme, which its error answer must not
  // carry into a page. (No "?" in it: the query of the address would be
  // percent-encoded.)
  const std::string script = "document.title='script ran';new Image().src='" + base_origin() +
                             "/api/log'+String.fromCharCode(63)+'event=reflected-script-ran'";
  const std::string addresses[] = {"pelko-app:<svg onload=\"" + script + "\">",
                                   "pelko-app:<img src=x onerror=\"" + script + "\">",
                                   "pelko-app://localhost/<svg onload=\"" + script + "\">",
                                   "pelko-app://localhost/missing.html"};
  for (const std::string& address : addresses) {
    pelko.eval("main", "location.href = " + js(address) + "; return null");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(pelko.url(), base_origin() + "/app") << address;
    EXPECT_EQ(pelko.window("main")["title"], title) << address;
    EXPECT_EQ(pelko.eval("main", "return window.__marker ?? null"), nlohmann::json("kept"))
        << address;
  }
  EXPECT_EQ(pelko.window("main")["pageLoads"], loads);
  EXPECT_EQ(demo_log().find("reflected-script-ran"), std::string::npos);
}

TEST(Hostile, CallsSettleInADocumentWrittenAnew) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  // A frame whose document the page replaced with document.open() and
  // document.write(): its address is now the page's, and its calls settle.
  ASSERT_TRUE(open(pelko, "/test/frame?frame=reopened&cmd=stop_transcription"));
  EXPECT_EQ(outcome(pelko), "frame: resolved");

  // Its channels carry values. (The command answers that this is not the
  // application's page; the channel it was given is the document's all the same.)
  ASSERT_TRUE(open(pelko, "/test/frame?frame=reopened&cmd=start_transcription"));
  ASSERT_EQ(outcome(pelko), "frame: rejected: not_app_page");
  uint64_t channel = pelko.eval("main", "return window.__pelkoFrameTest.channelId");
  EXPECT_TRUE(pelko.channel_send("main", channel, R"({"n":1})"));
  EXPECT_TRUE(eventually([&] {
    return pelko.eval("main", "return window.__pelkoFrameTest.messages") ==
           nlohmann::json::parse(R"([{"n":1}])");
  }));
}

TEST(Hostile, APageReturnedToThroughHistoryIsANewDocumentWithChannels) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  // (The command answers that this is not the application's page; the
  // channel it was given is the document's all the same.)
  const std::string path = "/test/invoke?cmd=start_transcription";
  ASSERT_TRUE(open(pelko, path));
  ASSERT_EQ(outcome(pelko), "rejected: not_app_page");
  pelko.eval("main", "window.__marker = 'old document'; return null");
  ASSERT_TRUE(open(pelko, "/test/echo"));
  pelko.eval("main", "history.back(); return null");
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + path));
  ASSERT_TRUE(eventually([&] {
    return pelko.eval("main",
                      "return typeof window.__pelkoRun === 'function' && "
                      "document.readyState === 'complete'") == true;
  }));
  // The back/forward cache is off: going back loads the page anew.
  EXPECT_TRUE(pelko.eval("main", "return window.__marker ?? null").is_null());

  // A call from the page that came back gets a channel that carries values.
  nlohmann::json state = pelko.eval("main", "return await window.__pelkoRun()");
  ASSERT_EQ(state["reason"], "not_app_page") << state.dump();
  uint64_t channel = state["channelId"];
  EXPECT_TRUE(pelko.channel_send("main", channel, R"({"n":1})"));
  EXPECT_TRUE(eventually([&] {
    return pelko.eval("main", "return window.__pelkoTest.messages") ==
           nlohmann::json::parse(R"([{"n":1}])");
  }));
}

TEST(Hostile, ARefusedCallerNeverReceivesAChannelsValues) {
  Pelko pelko;
  ASSERT_TRUE(pelko.wait_for_url(base_origin() + "/app"));
  ASSERT_TRUE(open(pelko, "/test/frame?frame=other-port&cmd=start_transcription"));
  ASSERT_EQ(outcome(pelko), "frame: rejected: " + refusal("start_transcription"));

  // The page calls with a channel of its own (the command answers that this
  // is not the application's page; the channel is the page's all the same) ...
  uint64_t channel = pelko.eval("main",
                                "window.__received = [];"
                                "const channel = new window.__PELKO__.Channel("
                                "  (value) => window.__received.push(value));"
                                "await window.__PELKO__.invoke('start_transcription', { channel })"
                                "  .catch(() => {});"
                                "return channel.id");
  // ... then the refused frame calls again, with its own channel of that id.
  pelko.eval("main",
             "window.__pelkoFrameTest = null;"
             "const frame = document.getElementById('frame'); frame.src = frame.src;"
             "return null");
  ASSERT_TRUE(eventually([&] {
    return pelko.eval("main", "return window.__pelkoFrameTest?.outcome ?? null") == "rejected";
  }));

  // The last caller that may call is still the page: the value reaches it.
  EXPECT_TRUE(pelko.channel_send("main", channel, R"({"n":1})"));
  EXPECT_TRUE(eventually([&] {
    return pelko.eval("main", "return window.__received") == nlohmann::json::parse(R"([{"n":1}])");
  }));
  EXPECT_EQ(pelko.eval("main", "return window.__pelkoFrameTest.messages"), nlohmann::json::array());
}

}  // namespace
}  // namespace pelko::testing
