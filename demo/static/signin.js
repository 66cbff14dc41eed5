// The sign-in page: shows the form-urlencoded fields of its fragment, in order.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);

  function show() {
    const fields = [...new URLSearchParams(location.hash.replace(/^#/, ""))];
    window.demoSigninFields = fields;
    const rows = fields.map(([name, value]) => {
      const row = document.createElement("tr");
      const nameCell = document.createElement("th");
      const valueCell = document.createElement("td");
      nameCell.textContent = name;
      valueCell.textContent = value;
      valueCell.className = "mono";
      row.append(nameCell, valueCell);
      return row;
    });
    $("fields").replaceChildren(...rows);
    $("empty").hidden = fields.length > 0;

    const names = new Set(fields.map(([name]) => name));
    const outcome = $("outcome");
    if (names.has("error")) {
      outcome.textContent = "The sign-in did not succeed.";
      outcome.className = "error";
    } else if (names.has("code")) {
      outcome.textContent = "Signed in: the application would now exchange the code.";
      outcome.className = "ok";
    } else {
      outcome.textContent = "";
    }
  }

  show();
  window.addEventListener("hashchange", show);
})();
