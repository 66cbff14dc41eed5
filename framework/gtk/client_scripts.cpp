#include "framework/gtk/client_scripts.h"

#include <string>
#include <string_view>

#include "framework/bridge.h"

namespace framework::gtk {

// The limit, its text and the sender's name appear literally in the scripts below.
static_assert(kMaxMessageBytes == 16 * 1024 * 1024);
static_assert(std::string_view(kMessageTooLarge) == "message too large");
static_assert(std::string_view(kBridgeSender) == "pelkoSend");

namespace {

// Whether a text is more than 16 MiB once encoded as UTF-8, without encoding
// it: each UTF-16 unit is one to three bytes, a surrogate pair four. Part of
// both scripts.
constexpr const char* kTooLarge = R"JS(
  const LIMIT = 16 * 1024 * 1024;
  const TOO_LARGE = "message too large";
  const tooLarge = (text) => {
    if (text.length > LIMIT) return true;
    if (text.length * 3 <= LIMIT) return false;
    let bytes = 0;
    for (let i = 0; i < text.length; ++i) {
      const unit = text.charCodeAt(i);
      if (unit < 0x80) bytes += 1;
      else if (unit < 0x800) bytes += 2;
      else if ((unit & 0xfc00) === 0xd800 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        bytes += 4;
        ++i;
      } else bytes += 3;
      if (bytes > LIMIT) return true;
    }
    return false;
  };
)JS";

// The two worlds share only the DOM. The page's client makes a port, an
// element that is never in the document, and hands it to this world once
// ("pelko:hello" on the document, a MouseEvent whose relatedTarget is the
// port; "pelko:ready" asks the page's client to do it again, for when this
// script runs second). Everything else goes through events on the port, whose
// detail is a string (strings cross worlds; objects do not):
//   page -> bridge  "pelko:call"     JSON {"id", "command"}, a newline, the argument text
//   bridge -> page  "pelko:reply"    JSON {"id", "ok", "value" | "error"}
//   page -> bridge  "pelko:listen"   the page made a channel: fetch its messages
//   bridge -> page  "pelko:message"  JSON [channel id, JSON text of the value]
// The receiving world cancels "pelko:hello" and "pelko:call" to say it took
// them. document.open() drops every listener of the document, its nodes and
// its window, but not those of the port, so calls keep working after it.
//
// Messages to the program are a header and an argument text, sent with the
// world's sender (kBridgeSender; framework/page_bridge.h): the
// header a JSON text {"kind", "doc", "url", "origin", "command"}, where "doc"
// is a random name of this document, known only to this world, and "origin"
// the document's own origin ("null" when opaque, as in a sandbox).
const std::string isolated_client = std::string(R"JS((() => {
  const post = window.pelkoSend;
  if (typeof post !== "function") return;)JS") + kTooLarge +
                                    R"JS(
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  const doc = Array.from(words, (w) => w.toString(16).padStart(8, "0")).join("");
  const send = (header, args = "") => {
    header.doc = doc;
    header.url = location.href;
    header.origin = self.origin;
    const text = JSON.stringify(header);
    if (tooLarge(text) || tooLarge(args)) return Promise.reject(TOO_LARGE);
    return post(text, args);
  };
  const fire = (port, type, detail) => port.dispatchEvent(new CustomEvent(type, { detail }));
  const errorText = (error) =>
      String(error && error.message !== undefined ? error.message : error);

  const onCall = (event) => {
    const port = event.currentTarget;
    if (typeof event.detail !== "string") return;
    const split = event.detail.indexOf("\n");
    let call;
    try { call = JSON.parse(split < 0 ? event.detail : event.detail.slice(0, split)); } catch (_) {
      return;
    }
    if (!call || typeof call.id !== "number" || typeof call.command !== "string") return;
    event.preventDefault();
    const answer = (reply) => fire(port, "pelko:reply", JSON.stringify(Object.assign({ id: call.id }, reply)));
    const args = split < 0 ? "" : event.detail.slice(split + 1);
    send({ kind: "invoke", command: call.command }, args).then((text) => {
      let reply;
      try { reply = JSON.parse(text); } catch (_) { reply = null; }
      answer(reply && typeof reply === "object" ? reply : { ok: false, error: "malformed bridge reply" });
    }, (error) => answer({ ok: false, error: errorText(error) }));
  };

  // The ports whose page wants channel messages.
  const listening = new Set();
  let polling = false;
  const poll = () => {
    send({ kind: "poll" }).then((text) => {
      let batch = null;
      try { batch = JSON.parse(text); } catch (_) {}
      if (!Array.isArray(batch)) { polling = false; return; }
      for (const entry of batch) {
        const detail = JSON.stringify(entry);
        for (const port of listening) fire(port, "pelko:message", detail);
      }
      poll();
    }, () => { polling = false; });
  };
  const onListen = (event) => {
    listening.add(event.currentTarget);
    if (polling) return;
    polling = true;
    poll();
  };

  const ports = new WeakSet();
  const onHello = (event) => {
    const port = event.relatedTarget;
    if (!(port instanceof Element)) return;
    event.preventDefault();
    if (ports.has(port)) return;
    ports.add(port);
    port.addEventListener("pelko:call", onCall);
    port.addEventListener("pelko:listen", onListen);
  };
  const onPageHide = (event) => {
    if (!event.persisted) send({ kind: "gone" }).catch(() => {});
  };
  // (Again) after document.open(), which empties the document and drops these.
  const watch = () => {
    document.addEventListener("pelko:hello", onHello);
    addEventListener("pagehide", onPageHide);
  };
  watch();
  new MutationObserver(watch).observe(document, { childList: true });
  document.dispatchEvent(new Event("pelko:ready"));
})();)JS";

const std::string page_client = std::string(R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, "__PELKO__")) return;)JS") +
                                kTooLarge + R"JS(
  const NOT_AVAILABLE = "pelko's bridge is not available in this document";
  const port = document.createElement("span");
  const fire = (type, detail) => {
    const event = new CustomEvent(type, { detail, cancelable: true });
    port.dispatchEvent(event);
    return event.defaultPrevented;
  };
  let connected = false;
  const hello = () => {
    if (connected) return;
    const event = new MouseEvent("pelko:hello", { relatedTarget: port, cancelable: true });
    document.dispatchEvent(event);
    connected = event.defaultPrevented;
  };
  document.addEventListener("pelko:ready", hello);
  hello();

  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  port.addEventListener("pelko:reply", (event) => {
    if (typeof event.detail !== "string") return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    const call = pending.get(reply && reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value === undefined ? null : reply.value);
    else call.reject(String(reply.error));
  });

  port.addEventListener("pelko:message", (event) => {
    if (typeof event.detail !== "string") return;
    let id, value;
    try { [id, value] = JSON.parse(event.detail); value = JSON.parse(value); } catch (_) { return; }
    const channel = channels.get(id);
    if (!channel || typeof channel.onmessage !== "function") return;
    try { channel.onmessage(value); } catch (error) { console.error(error); }
  });

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannel++;
      this.onmessage = typeof onmessage === "function" ? onmessage : null;
      channels.set(this.#id, this);
      hello();
      fire("pelko:listen", "");
    }
    get id() { return this.#id; }
    toJSON() { return { __pelkoChannel: this.#id }; }
  }

  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    let text;
    try { text = JSON.stringify(args); } catch (error) { reject(String(error)); return; }
    if (typeof text !== "string" || text[0] !== "{") {
      reject("the arguments of a command must be an object");
      return;
    }
    if (tooLarge(text)) {
      reject(TOO_LARGE);
      return;
    }
    hello();
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    if (!fire("pelko:call", JSON.stringify({ id, command: String(command) }) + "\n" + text)) {
      pending.delete(id);
      reject(NOT_AVAILABLE);
    }
  });

  Object.defineProperty(window, "__PELKO__", {
    value: Object.freeze({ invoke, Channel }),
    enumerable: false, configurable: false, writable: false,
  });
})();)JS";

}  // namespace

const char* const kIsolatedClient = isolated_client.c_str();
const char* const kPageClient = page_client.c_str();

}  // namespace framework::gtk
