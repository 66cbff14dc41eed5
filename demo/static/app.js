// The application page: shows pelko's page globals, keeps pelko's menu bar up to date, and
// starts and stops transcription, showing what pelko sends back.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const bridge = window.demoBridge;
  const calendar = window.demoCalendar;
  const lang = calendar.language();

  // Tells the demo server's log what happened (scripts/run waits for "app ready").
  function note(text) {
    fetch("/api/log?event=" + encodeURIComponent(text), { cache: "no-store" }).catch(() => {});
  }

  function setStatus(element, text, ok) {
    element.textContent = text;
    element.className = "small " + (ok ? "ok" : "error");
  }

  // ---- what pelko gives every page of its main window -------------------------------

  const base = window.__PELKO_BASE__;
  const version = window.__PELKO_APP_VERSION__;
  $("base").textContent = typeof base === "string" ? base : "not set: this is not pelko's main window";
  $("version").textContent = typeof version === "string" ? version : "not set";
  $("bridge").textContent = bridge.available()
    ? "available (window.__PELKO__)"
    : "not available: open this page in pelko";

  // ---- the next event and the menu bar --------------------------------------------

  let shownEvent = null;

  function showEvent(event) {
    shownEvent = event;
    $("event-title").textContent = event.title;
    $("event-when").textContent = event.whenLabel;
    $("event-open").href = event.eventPath;
    $("event-join").hidden = event.joinUrl === null;
    $("event-no-link").hidden = event.joinUrl !== null;
    if (event.joinUrl !== null) {
      $("event-join").href = event.joinUrl;
      $("event-join").textContent = event.joinLabel;
    }
  }

  async function sendMenuBar() {
    const kind = $("kind").value;
    const now = Date.now();
    const payload = calendar.payload(kind, lang, now);
    showEvent(payload.event || calendar.nextEvent(now, lang));
    try {
      await bridge.invoke("set_menu_bar_state", { payload });
      setStatus($("menu-result"), `Sent at ${calendar.time(now, lang)}.`, true);
      return "sent";
    } catch (error) {
      setStatus($("menu-result"), `Not sent: ${error}`, false);
      return `rejected: ${error}`;
    }
  }

  $("send").addEventListener("click", sendMenuBar);
  $("kind").addEventListener("change", sendMenuBar);

  // pelko counts down by itself; a new message is needed only when the next event changes.
  setInterval(() => {
    const next = calendar.nextEvent(Date.now(), lang);
    if ($("kind").value === "next" && shownEvent && next.startsAt !== shownEvent.startsAt) {
      sendMenuBar();
    }
  }, 30 * 1000);

  // ---- transcription ------------------------------------------------------------

  const REASONS = {
    not_app_page: "only the application's pages in pelko's main window may transcribe",
    already_running: "a transcription is still running or winding down",
    os_too_old: "this system can't transcribe",
    microphone_denied: "pelko may not use the microphone",
    speech_unavailable: "the speech model for this language isn't available",
  };
  const explain = (reason) => (REASONS[reason] ? `${reason}: ${REASONS[reason]}` : String(reason));
  const MESSAGES_KEPT = 200;

  function clock(ms) {
    const seconds = Math.max(0, ms) / 1000;
    const minutes = Math.floor(seconds / 60);
    return `${minutes}:${(seconds - minutes * 60).toFixed(1).padStart(4, "0")}`;
  }

  function setState(state, progress) {
    const badge = $("state");
    badge.textContent = state;
    badge.className = "badge" + (state === "recording" ? " recording" : "");
    const bar = $("progress");
    bar.hidden = typeof progress !== "number";
    if (!bar.hidden) bar.value = progress;
  }

  function partial(speaker) {
    return speaker === "me" || speaker === "others" ? $("partial-" + speaker) : null;
  }

  function record(message) {
    const list = $("messages");
    const item = document.createElement("li");
    item.textContent = JSON.stringify(message);
    list.append(item);
    while (list.children.length > MESSAGES_KEPT) list.firstElementChild.remove();
    $("message-count").textContent = String(Number($("message-count").textContent) + 1);
  }

  function onMessage(message) {
    record(message);
    switch (message && message.type) {
      case "state":
        setState(message.state, message.progress);
        if (message.state === "stopped") {
          for (const speaker of ["me", "others"]) partial(speaker).textContent = "";
          setStatus($("transcription-result"), "Stopped.", true);
        }
        break;
      case "refused":
        setState("refused");
        setStatus($("transcription-result"), `pelko refused: ${explain(message.reason)}`, false);
        break;
      case "partial": {
        const line = partial(message.speaker);
        if (line) line.textContent = message.text;
        break;
      }
      case "segment": {
        const item = document.createElement("li");
        const meta = document.createElement("span");
        meta.className = "meta";
        meta.textContent =
          `#${message.seq} ${message.speaker} ${clock(message.startedMs)}–${clock(message.endedMs)}`;
        item.append(meta, document.createTextNode(message.text));
        const lines = $("lines");
        lines.append(item);
        lines.scrollTop = lines.scrollHeight; // the newest line in view, the page left as it is
        const line = partial(message.speaker);
        if (line) line.textContent = "";
        break;
      }
      case "sourceFailed":
        setStatus($("transcription-result"),
          `The ${message.speaker === "me" ? "microphone" : "system audio"} stopped delivering sound.`,
          false);
        break;
      default:
        break;
    }
  }

  $("start").addEventListener("click", async () => {
    if (!bridge.available()) {
      setStatus($("transcription-result"), "Not inside pelko: nothing to start.", false);
      return;
    }
    $("lines").replaceChildren();
    setState("starting");
    try {
      await bridge.invoke("start_transcription", { channel: bridge.channel(onMessage) });
      setStatus($("transcription-result"), "Started.", true);
    } catch (error) {
      setState("idle");
      setStatus($("transcription-result"), `Not started: ${explain(error)}`, false);
    }
  });

  $("stop").addEventListener("click", async () => {
    try {
      await bridge.invoke("stop_transcription", {});
      setStatus($("transcription-result"), "Stopping…", true);
    } catch (error) {
      setStatus($("transcription-result"), `Not stopped: ${explain(error)}`, false);
    }
  });

  // ---- first paint -----------------------------------------------------------------

  sendMenuBar().then(async (outcome) => {
    await document.fonts.ready;
    note(`app ready: menu bar ${outcome}`);
  });
})();
