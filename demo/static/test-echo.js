// Test page: shows its address and the page globals it saw at the start. The title is the
// query's "title" when given (for the window-title tests), else "echo " and the globals as
// JSON. window.__pelkoLoadedAt tells a reload apart from the same document.
(function () {
  "use strict";

  const seen = JSON.stringify(window.__pelkoSeenAtStart);
  window.__pelkoLoadedAt = Date.now();
  document.getElementById("address").textContent = location.href;
  document.getElementById("seen").textContent = seen;
  document.getElementById("loaded").textContent = new Date(window.__pelkoLoadedAt).toISOString();
  const title = new URLSearchParams(location.search).get("title");
  document.title = title !== null ? title : `echo ${seen}`;
})();
