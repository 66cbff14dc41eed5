// Test page: links for the navigation and new-window tests.
//   href=URL (repeatable)  a link with target=_blank, id "link-0", "link-1", ...
//   nav=URL (repeatable)   a plain link, id "nav-0", "nav-1", ...
// window.__pelkoOpen(url) calls window.open(url) and returns whether it gave a window.
(function () {
  "use strict";

  const query = new URLSearchParams(location.search);

  function add(listId, prefix, urls, target) {
    const list = document.getElementById(listId);
    urls.forEach((url, index) => {
      const item = document.createElement("li");
      const link = document.createElement("a");
      link.id = `${prefix}-${index}`;
      link.href = url;
      link.textContent = url;
      if (target) link.target = target;
      item.append(link);
      list.append(item);
    });
  }

  add("new-window", "link", query.getAll("href"), "_blank");
  add("same-window", "nav", query.getAll("nav"), null);
  window.__pelkoOpen = (url) => window.open(url) !== null;
})();
