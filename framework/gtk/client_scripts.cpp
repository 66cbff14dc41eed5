#include "framework/gtk/client_scripts.h"

namespace framework::gtk {

// The two worlds talk through events on the document whose detail is a JSON
// text (strings cross worlds; objects do not):
//   page -> bridge  "pelko:call"     {"id", "command", "args": JSON text of the arguments}
//   bridge -> page  "pelko:reply"    {"id", "ok", "value" | "error"}
//   page -> bridge  "pelko:listen"   the page made a channel: start fetching messages
//   bridge -> page  "pelko:message"  [channel id, JSON text of the value]
// Messages to the handler are [header, args]: the header a JSON text {"kind",
// "doc", "url", "origin", "command"}, where "doc" is a random name of this
// document, known only to this world.
const char* const kIsolatedClient = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.pelko;
  if (!handler) return;
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  const doc = Array.from(words, (w) => w.toString(16).padStart(8, "0")).join("");
  // Each message is a header and an argument text (see framework/page_bridge.h).
  const send = (message, args = "") => {
    message.doc = doc;
    message.url = location.href;
    message.origin = self.origin;
    return handler.postMessage([JSON.stringify(message), args]);
  };
  const fire = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  const errorText = (error) =>
      String(error && error.message !== undefined ? error.message : error);

  document.addEventListener("pelko:call", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (!call || typeof call.id !== "number" || typeof call.command !== "string" ||
        typeof call.args !== "string") return;
    send({ kind: "invoke", command: call.command }, call.args).then(
      (reply) => fire("pelko:reply", JSON.stringify(Object.assign({ id: call.id }, JSON.parse(reply)))),
      (error) => fire("pelko:reply", JSON.stringify({ id: call.id, ok: false, error: errorText(error) })));
  });

  let polling = false;
  const poll = () => {
    send({ kind: "poll" }).then((reply) => {
      const batch = JSON.parse(reply);
      if (!Array.isArray(batch)) { polling = false; return; }
      for (const entry of batch) fire("pelko:message", JSON.stringify(entry));
      poll();
    }, () => { polling = false; });
  };
  document.addEventListener("pelko:listen", () => {
    if (polling) return;
    polling = true;
    poll();
  });
  addEventListener("pagehide", (event) => {
    if (!event.persisted) send({ kind: "gone" });
  });
})();)JS";

const char* const kPageClient = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, "__PELKO__")) return;
  const fire = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  document.addEventListener("pelko:reply", (event) => {
    if (typeof event.detail !== "string") return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    const call = pending.get(reply && reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value === undefined ? null : reply.value);
    else call.reject(String(reply.error));
  });

  document.addEventListener("pelko:message", (event) => {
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
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    fire("pelko:call", JSON.stringify({ id, command: String(command), args: text }));
  });

  Object.defineProperty(window, "__PELKO__", {
    value: Object.freeze({ invoke, Channel }),
    enumerable: false, configurable: false, writable: false,
  });
})();)JS";

}  // namespace framework::gtk
