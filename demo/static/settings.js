// The display settings: the language of the words pelko shows. A change is sent to pelko
// at once, as a complete menu-bar message in the new language.
(function () {
  "use strict";

  const calendar = window.demoCalendar;
  const result = document.getElementById("result");

  for (const radio of document.querySelectorAll('input[name="language"]')) {
    radio.checked = radio.value === calendar.language();
    radio.addEventListener("change", async () => {
      calendar.setLanguage(radio.value);
      if (!window.demoBridge.available()) {
        result.textContent = "Saved. (Not inside pelko: no menu bar to update.)";
        return;
      }
      try {
        await window.demoBridge.invoke("set_menu_bar_state",
          { payload: calendar.payload("next", radio.value) });
        result.textContent = "Saved; pelko's menu bar now uses these words.";
        result.className = "small ok";
      } catch (error) {
        result.textContent = `Saved, but pelko refused the words: ${error}`;
        result.className = "small error";
      }
    });
  }
})();
