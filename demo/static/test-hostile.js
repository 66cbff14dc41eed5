// Test page: a page that abuses pelko's bridge in ways the page-side client never would, for
// pelko's whole-program tests. Configured by the page's query, or, in a frame without a query
// of its own, by window.__pelkoTestConfig set before this script:
//   attack   forged-call       fires the bridge's own call event itself, past the page-side
//                              client and its checks, with an argument text of exactly
//                              `bytes` bytes ({"pad":"xxx..."}), and waits for the answer
//            unpolled-channel  calls `cmd` with {"channel": {"__pelkoChannel": 1}}, a channel
//                              id without a channel object: nothing ever collects its values
//   cmd      the command (default stop_transcription)
//   bytes    forged-call: the size of the argument text (default 1024)
// Reports as test-invoke.js does: window.__pelkoTest ({outcome, reason}), the title
// ("resolved", "rejected: REASON", "no-bridge", "bad-args: ...") and, in a frame,
// {pelkoTest: ...} posted to the parent.
(function () {
  "use strict";

  const config = window.__pelkoTestConfig ||
    Object.fromEntries(new URLSearchParams(location.search));
  const attack = config.attack || "";
  const command = config.cmd || "stop_transcription";
  const state = { outcome: "pending", value: null, reason: null, messages: [] };
  window.__pelkoTest = state;

  function report() {
    const title = state.outcome === "rejected" ? `rejected: ${state.reason}` :
      state.outcome === "bad-args" ? `bad-args: ${state.reason}` : state.outcome;
    document.title = title;
    const outcome = document.getElementById("outcome");
    if (outcome) outcome.textContent = title;
    if (window.parent !== window) {
      window.parent.postMessage({ pelkoTest: JSON.parse(JSON.stringify(state)) }, "*");
    }
  }

  function settle(promise) {
    return promise.then(
      (value) => { state.outcome = "resolved"; state.value = value ?? null; },
      (error) => { state.outcome = "rejected"; state.reason = String(error); });
  }

  // An argument text of exactly `bytes` bytes: {"pad":"xxx..."}.
  function paddedArgs(bytes) {
    const frame = '{"pad":""}';
    return '{"pad":"' + "x".repeat(Math.max(0, bytes - frame.length)) + '"}';
  }

  // The call event of pelko's page-side client, made by hand: what any page that has read
  // the client can send. Like the client, the page hands the bridge a port of its own (an
  // element outside the document) and calls through it; the answer comes back on the port.
  function forgedCall(args) {
    const port = document.createElement("span");
    document.dispatchEvent(new MouseEvent("pelko:hello", { relatedTarget: port, cancelable: true }));
    return new Promise((resolve, reject) => {
      const id = 1;
      port.addEventListener("pelko:reply", (event) => {
        let reply;
        try { reply = JSON.parse(event.detail); } catch (_) { return; }
        if (!reply || reply.id !== id) return;
        if (reply.ok) resolve(reply.value); else reject(String(reply.error));
      });
      const call = new CustomEvent("pelko:call", {
        detail: JSON.stringify({ id, command }) + "\n" + args, cancelable: true,
      });
      port.dispatchEvent(call);
      if (!call.defaultPrevented) reject("nothing took the call");
    });
  }

  async function run() {
    const element = document.getElementById("attack");
    if (element) element.textContent = attack;
    if (!(window.__PELKO__ && typeof window.__PELKO__.invoke === "function")) {
      state.outcome = "no-bridge";
    } else if (attack === "forged-call") {
      const bytes = Number(config.bytes ?? 1024);
      await settle(forgedCall(paddedArgs(bytes)));
    } else if (attack === "unpolled-channel") {
      await settle(window.__PELKO__.invoke(command, { channel: { __pelkoChannel: 1 } }));
    } else {
      state.outcome = "bad-args";
      state.reason = `unknown attack ${attack}`;
    }
    report();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", run);
  } else {
    run();
  }
})();
