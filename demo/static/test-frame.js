// Test page: an application page with a frame that calls a command (see test-invoke.js).
//   frame   same | other-port | other-host | about-blank | srcdoc | data | sandboxed |
//           csp-sandbox | reopened
//           other-port: the demo's --other-port on this host; other-host: this port with
//           localhost and 127.0.0.1 swapped; sandboxed: this origin in
//           <iframe sandbox="allow-scripts">; csp-sandbox: this origin, sandboxed by its own
//           answer (Content-Security-Policy: sandbox); reopened: a page of this origin whose
//           document this page replaces with document.open() and document.write()
//   page    invoke (default): the frame runs test-invoke.js; hostile: test-hostile.js
//   every other query parameter is handed on to the frame's script
// The frame's outcome is in window.__pelkoFrameTest and the title: "frame: OUTCOME".
(function () {
  "use strict";

  const query = new URLSearchParams(location.search);
  const kind = query.get("frame") || "same";
  const page = query.get("page") === "hostile" ? "hostile" : "invoke";
  query.delete("frame");
  query.delete("page");
  const config = Object.fromEntries(query);
  const frame = document.getElementById("frame");
  const origin = location.origin;
  window.__pelkoFrameTest = null;

  function show(title) {
    document.title = `frame: ${title}`;
    document.getElementById("outcome").textContent = title;
  }

  window.addEventListener("message", (event) => {
    if (event.source !== frame.contentWindow || !event.data || !event.data.pelkoTest) return;
    const state = event.data.pelkoTest;
    window.__pelkoFrameTest = state;
    show(state.outcome === "rejected" ? `rejected: ${state.reason}` : state.outcome);
  });

  // A document that runs the test inside a frame without a query of its own.
  function documentText() {
    const json = JSON.stringify(config).replace(/</g, "\\u003c");
    const scripts = pageScripts
      .map((name) => `<script src="${origin}/static/${name}"></script>`).join("");
    return `<!doctype html><meta charset="utf-8"><title>pending</title>` +
      `<script>window.__pelkoTestConfig = ${json};</script>${scripts}`;
  }

  const pageScripts = page === "hostile" ? ["test-hostile.js"] :
    ["bridge.js", "words.js", "calendar.js", "test-invoke.js"];
  const invokeQuery = "?" + new URLSearchParams(config).toString();
  const pagePath = `/test/${page}`;
  const otherHost = location.hostname === "127.0.0.1" ? "localhost" : "127.0.0.1";
  const otherPort = document.querySelector('meta[name="demo-other-port"]').content;
  document.getElementById("kind").textContent = kind;

  let src = null;
  switch (kind) {
    case "same":
      src = `${pagePath}${invokeQuery}`;
      break;
    case "sandboxed":
      frame.sandbox = "allow-scripts";
      src = `${pagePath}${invokeQuery}`;
      break;
    case "csp-sandbox":
      src = `${pagePath}${invokeQuery}&sandbox=1`;
      break;
    case "reopened":
      // A document of this origin, then written anew by this page: the frame keeps its
      // window and its address becomes this page's.
      src = "/test/echo?title=to-be-reopened";
      frame.addEventListener("load", () => {
        const written = frame.contentDocument;
        written.open();
        written.write(documentText());
        written.close();
      }, { once: true });
      break;
    case "other-port":
      if (!otherPort) {
        show("no other port: start the demo with --other-port");
        break;
      }
      src = `${location.protocol}//${location.hostname}:${otherPort}${pagePath}${invokeQuery}`;
      break;
    case "other-host":
      src = `${location.protocol}//${otherHost}:${location.port}${pagePath}${invokeQuery}`;
      break;
    case "data":
      src = "data:text/html;charset=utf-8," + encodeURIComponent(documentText());
      break;
    case "srcdoc":
      frame.srcdoc = documentText();
      break;
    case "about-blank": {
      // The frame keeps about:blank as its address; the scripts are added to its document.
      frame.src = "about:blank";
      frame.addEventListener("load", () => {
        const win = frame.contentWindow;
        win.__pelkoTestConfig = config;
        for (const name of pageScripts) {
          const script = win.document.createElement("script");
          script.src = `${origin}/static/${name}`;
          script.async = false;
          win.document.head.append(script);
        }
      }, { once: true });
      break;
    }
    default:
      show(`unknown frame kind ${kind}`);
  }
  if (src !== null) {
    document.getElementById("src").textContent = src.startsWith("data:") ? "data:…" : src;
    frame.src = src;
  }
})();
