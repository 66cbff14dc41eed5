// pelko's page-side client (README.md: For authors of the hosted application), behind the three functions the demo pages use,
// so that the pages also open in an ordinary browser, where there is no pelko to call.
(function () {
  "use strict";

  // The one place that names pelko's global.
  const client = () => window.__PELKO__;

  window.demoBridge = {
    available() {
      const c = client();
      return Boolean(c && typeof c.invoke === "function");
    },

    // Resolves with the command's reply, rejects with pelko's error text. Without args the
    // call carries none (pelko's client then sends {}).
    invoke(command, args) {
      if (!window.demoBridge.available()) {
        return Promise.reject("not inside pelko (window.__PELKO__ is missing)");
      }
      return args === undefined ? client().invoke(command) : client().invoke(command, args);
    },

    // A channel to pass as a command argument; onMessage gets each value pelko sends.
    channel(onMessage) {
      return new (client().Channel)(onMessage);
    },
  };
})();
