// The demo's calendar: an endless row of 30-minute events, one every 5 minutes, so there is
// always a next event 15 to 20 minutes away. An event is named by its start time alone, so
// its page (/app/events/START) can show it again without any stored data.
(function () {
  "use strict";

  const MINUTE = 60 * 1000;
  const SLOT = 5 * MINUTE;
  const LENGTH = 30 * MINUTE;
  const LEAD = 15 * MINUTE;
  const TITLES = {
    ja: ["週次の定例", "デザインレビュー", "1on1: 佐藤さん", "集中作業", "四半期の振り返りと来期の計画づくり"],
    en: ["Weekly sync", "Design review", "1:1 with Sato", "Focus time",
      "Quarterly review and planning for the next quarter"],
  };
  const WITHOUT_LINK = 3; // "Focus time" has no meeting link
  const LANGUAGE_KEY = "pelko-demo-language";

  // The language of the application's words: the one chosen in the settings, else English
  // for an English browser and Japanese for every other.
  function language() {
    let chosen = null;
    try {
      chosen = localStorage.getItem(LANGUAGE_KEY);
    } catch {
      // Storage can be unavailable; the browser's language decides then.
    }
    if (chosen === "ja" || chosen === "en") return chosen;
    return String(navigator.language).toLowerCase().startsWith("en") ? "en" : "ja";
  }

  function setLanguage(lang) {
    try {
      localStorage.setItem(LANGUAGE_KEY, lang);
    } catch {
      // Not kept then; the page still uses it until it is left.
    }
  }

  const locale = (lang) => (lang === "en" ? "en-US" : "ja-JP");
  const time = (ms, lang) =>
    new Intl.DateTimeFormat(locale(lang), { hour: "2-digit", minute: "2-digit", hour12: false })
      .format(ms);
  const date = (ms, lang) =>
    new Intl.DateTimeFormat(locale(lang), { month: "short", day: "numeric", weekday: "short" })
      .format(ms);

  // The event that starts at `startsAt`, as a NextEvent of the menu-bar message.
  function event(startsAt, lang, now = Date.now()) {
    const index = Math.floor(startsAt / SLOT) % TITLES[lang].length;
    const endsAt = startsAt + LENGTH;
    const endOfToday = new Date(now);
    endOfToday.setHours(24, 0, 0, 0);
    return {
      title: TITLES[lang][index],
      startsAt,
      endsAt,
      todayEndsAt: endOfToday.getTime(),
      joinUrl: index === WITHOUT_LINK ? null : `https://example.com/meet/${startsAt}`,
      joinLabel: lang === "en" ? "Join the Meeting" : "会議に参加",
      whenLabel: `${date(startsAt, lang)} ${time(startsAt, lang)}–${time(endsAt, lang)}`,
      timeLabel: time(startsAt, lang),
      dateTimeLabel: `${date(startsAt, lang)} ${time(startsAt, lang)}`,
      eventPath: `/app/events/${startsAt}`,
    };
  }

  function nextEvent(now, lang) {
    return event(Math.ceil(now / SLOT) * SLOT + LEAD, lang, now);
  }

  // A complete menu-bar message of the given kind ("next", "none", "signedOut", "offline").
  function payload(kind, lang, now = Date.now()) {
    const words = window.demoWords[lang];
    const syncedLabel = time(now, lang);
    switch (kind) {
      case "next":
        return { kind, event: nextEvent(now, lang), syncedLabel, words };
      case "none":
        return { kind, syncedLabel, words };
      default:
        return { kind, words };
    }
  }

  window.demoCalendar = { language, setLanguage, event, nextEvent, payload, time };
})();
