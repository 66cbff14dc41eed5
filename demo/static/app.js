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

  // The first frame that shows this page (the callback runs before that frame is drawn, the
  // timeout once it has been): bench/shell times the page's arrival by this note.
  requestAnimationFrame(() => setTimeout(() => note("app shown"), 0));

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
  //
  // What the page shows is also kept in window.demoTranscript, for pelko's whole-program
  // tests: {state, progress, reason, lost, partials: {me, others}, lines, messages}, where
  // lines are the finished lines ({seq, speaker, startedMs, endedMs, text}) in seq order
  // and messages every message of the current session, in the order they came.

  const REASONS = {
    not_app_page: "only the application's pages in pelko's main window may transcribe",
    already_running: "a transcription is still running or winding down",
    os_too_old: "this system can't transcribe",
    microphone_denied: "pelko may not use the microphone",
    speech_unavailable: "the speech model for this language isn't available",
  };
  const explain = (reason) => (REASONS[reason] ? `${reason}: ${REASONS[reason]}` : String(reason));
  const SOURCES = { me: "microphone", others: "system audio" };
  const MESSAGES_KEPT = 200;

  const transcript = {
    state: "idle", progress: null, reason: null, lost: [],
    partials: { me: "", others: "" }, lines: [], messages: [],
  };
  window.demoTranscript = transcript;

  function clock(ms) {
    const seconds = Math.max(0, ms) / 1000;
    const minutes = Math.floor(seconds / 60);
    return `${minutes}:${(seconds - minutes * 60).toFixed(1).padStart(4, "0")}`;
  }

  // A session runs from an accepted start until its last message.
  const running = () => !["idle", "stopped", "refused"].includes(transcript.state);

  function setState(state, progress) {
    transcript.state = state;
    transcript.progress = typeof progress === "number" ? progress : null;
    const badge = $("state");
    badge.textContent = transcript.progress === null ? state
      : `${state} ${Math.round(transcript.progress * 100)}%`;
    badge.className = "badge" + (state === "recording" ? " recording" : "");
    const bar = $("progress");
    bar.hidden = transcript.progress === null;
    if (!bar.hidden) bar.value = transcript.progress;
    $("start").disabled = running();
  }

  function showPartial(speaker, text) {
    transcript.partials[speaker] = text;
    $("partial-" + speaker).textContent = text;
  }

  function showLost(speaker) {
    if (!transcript.lost.includes(speaker)) transcript.lost.push(speaker);
    $("lost-" + speaker).hidden = false;
  }

  function clearSession() {
    transcript.reason = null;
    transcript.lost = [];
    transcript.lines = [];
    transcript.messages = [];
    $("lines").replaceChildren();
    $("messages").replaceChildren();
    $("message-count").textContent = "0";
    for (const speaker of ["me", "others"]) {
      showPartial(speaker, "");
      $("lost-" + speaker).hidden = true;
    }
  }

  function record(message) {
    transcript.messages.push(message);
    const list = $("messages");
    const item = document.createElement("li");
    item.textContent = JSON.stringify(message);
    list.append(item);
    while (list.children.length > MESSAGES_KEPT) list.firstElementChild.remove();
    $("message-count").textContent = String(transcript.messages.length);
  }

  // A finished line, in its place by number: lines of the two speakers may arrive a little
  // out of their order.
  function addLine(message) {
    const line = {
      seq: message.seq, speaker: message.speaker,
      startedMs: message.startedMs, endedMs: message.endedMs, text: message.text,
    };
    let at = transcript.lines.length;
    while (at > 0 && transcript.lines[at - 1].seq > line.seq) at -= 1;
    transcript.lines.splice(at, 0, line);

    const item = document.createElement("li");
    item.value = line.seq;
    item.dataset.speaker = line.speaker;
    const meta = document.createElement("span");
    meta.className = "meta";
    meta.textContent =
      `#${line.seq} ${line.speaker} ${clock(line.startedMs)}–${clock(line.endedMs)}`;
    item.append(meta, document.createTextNode(line.text));
    const lines = $("lines");
    lines.insertBefore(item, lines.children[at] || null);
    lines.scrollTop = lines.scrollHeight; // the newest line in view, the page left as it is
  }

  function onMessage(message) {
    if (!message || typeof message !== "object") return;
    if (message.type === "state" && message.state === "preparing") clearSession();
    record(message);
    const speaker = message.speaker === "me" || message.speaker === "others"
      ? message.speaker : null;
    switch (message.type) {
      case "state":
        setState(String(message.state), message.progress);
        if (message.state === "stopped") {
          for (const s of ["me", "others"]) showPartial(s, "");
          setStatus($("transcription-result"), "Stopped.", true);
        }
        break;
      case "refused":
        transcript.reason = String(message.reason);
        setState("refused");
        setStatus($("transcription-result"), `pelko refused: ${explain(message.reason)}`, false);
        break;
      case "partial":
        if (speaker) showPartial(speaker, String(message.text));
        break;
      case "segment":
        if (speaker && Number.isInteger(message.seq)) {
          addLine(message);
          showPartial(speaker, "");
        }
        break;
      case "sourceFailed":
        if (speaker) {
          showLost(speaker);
          setStatus($("transcription-result"),
            `The ${SOURCES[speaker]} stopped delivering sound.`, false);
        }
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
    const before = transcript.state;
    setState("starting");
    try {
      await bridge.invoke("start_transcription", { channel: bridge.channel(onMessage) });
      setStatus($("transcription-result"), "Started.", true);
    } catch (error) {
      if (transcript.state === "starting") setState(before);
      setStatus($("transcription-result"), `Not started: ${explain(error)}`, false);
    }
  });

  $("stop").addEventListener("click", async () => {
    try {
      await bridge.invoke("stop_transcription", {});
      if (running()) setStatus($("transcription-result"), "Stopping…", true);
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
