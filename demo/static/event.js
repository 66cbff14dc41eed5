// An event page: /app/events/START, where START is the event's start in ms since the epoch.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const lang = window.demoCalendar.language();
  const startsAt = Number(location.pathname.split("/").pop());
  const event = window.demoCalendar.event(startsAt, lang);

  document.title = `${event.title} · pelko demo`;
  $("title").textContent = event.title;
  $("when").textContent = event.whenLabel;
  $("path").textContent = event.eventPath;
  $("join").hidden = event.joinUrl === null;
  $("no-link").hidden = event.joinUrl !== null;
  if (event.joinUrl !== null) {
    $("join").href = event.joinUrl;
    $("join").textContent = event.joinLabel;
  }

  function relative() {
    const now = Date.now();
    const minutes = Math.round((startsAt - now) / 60000);
    $("relative").textContent =
      now >= event.endsAt ? "Over" : now >= startsAt ? "Under way" : `Starts in ${minutes} min`;
  }
  relative();
  setInterval(relative, 15 * 1000);
})();
