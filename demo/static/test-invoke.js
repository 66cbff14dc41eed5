// Test page: calls one of pelko's commands and reports what happened, for pelko's
// whole-program tests. Configured by the page's query, or, in a frame that has no query of
// its own (about:blank, srcdoc, data:), by window.__pelkoTestConfig set before this script:
//   cmd      the command (default set_menu_bar_state)
//   args     the arguments as JSON text; "-" calls without arguments; absent: a valid
//            menu-bar message for set_menu_bar_state, a channel for start_transcription,
//            else {}
//   channel  put a new channel under this argument key (default "channel" for
//            start_transcription); its messages are recorded
//   argsBytes  add an argument "pad" of "x"s so that the argument text is exactly this many
//            bytes (for the size limit)
//   auto     "0": wait for a click on the button or a call of window.__pelkoRun()
// The outcome is in window.__pelkoTest ({outcome, value, reason, messages, channelId}:
// channelId is the id of the channel made for the last call, or null), in the page
// (#outcome, #reason, #count, #messages) and in the document title: "resolved",
// "rejected: REASON", "no-bridge" or "bad-args: ERROR". In a frame it is also posted to the
// parent window as {pelkoTest: ...} after every change.
(function () {
  "use strict";

  const config = window.__pelkoTestConfig ||
    Object.fromEntries(new URLSearchParams(location.search));
  const command = config.cmd || "set_menu_bar_state";
  const state = { outcome: "pending", value: null, reason: null, messages: [], channelId: null };
  window.__pelkoTest = state;

  function element(id, tag) {
    let found = document.getElementById(id);
    if (!found) {
      found = document.createElement(tag);
      found.id = id;
      (document.body || document.documentElement).append(found);
    }
    return found;
  }

  function report() {
    const title = state.outcome === "rejected" ? `rejected: ${state.reason}` :
      state.outcome === "bad-args" ? `bad-args: ${state.reason}` : state.outcome;
    document.title = title;
    element("outcome", "p").textContent = title;
    element("reason", "p").textContent = state.reason === null ? "" : state.reason;
    element("count", "p").textContent = String(state.messages.length);
    if (window.parent !== window) {
      window.parent.postMessage({ pelkoTest: JSON.parse(JSON.stringify(state)) }, "*");
    }
  }

  function onMessage(message) {
    state.messages.push(message);
    const item = document.createElement("li");
    item.textContent = JSON.stringify(message);
    element("messages", "ol").append(item);
    report();
  }

  function defaultArgs() {
    if (command === "set_menu_bar_state") {
      const lang = window.demoCalendar.language();
      return { payload: window.demoCalendar.payload("next", lang) };
    }
    return {};
  }

  async function run() {
    state.outcome = "pending";
    state.value = null;
    state.reason = null;
    if (!window.demoBridge.available()) {
      state.outcome = "no-bridge";
      report();
      return state;
    }
    let args;
    try {
      if (config.args === "-") {
        args = undefined;
      } else {
        args = config.args === undefined ? defaultArgs() : JSON.parse(config.args);
        const key = config.channel || (command === "start_transcription" ? "channel" : "");
        if (key) {
          args[key] = window.demoBridge.channel(onMessage);
          state.channelId = args[key].id;
        }
        if (config.argsBytes !== undefined) {
          args = args || {};
          args.pad = "";
          const bytes = new TextEncoder().encode(JSON.stringify(args)).length;
          args.pad = "x".repeat(Math.max(0, Number(config.argsBytes) - bytes));
        }
      }
    } catch (error) {
      state.outcome = "bad-args";
      state.reason = String(error);
      report();
      return state;
    }
    try {
      state.value = (await window.demoBridge.invoke(command, args)) ?? null;
      state.outcome = "resolved";
    } catch (error) {
      state.outcome = "rejected";
      state.reason = String(error);
    }
    report();
    return state;
  }

  window.__pelkoRun = run;
  const start = () => {
    const button = document.getElementById("run");
    if (button) button.addEventListener("click", run);
    if (config.auto !== "0") run();
  };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
