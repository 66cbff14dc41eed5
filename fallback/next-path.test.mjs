// Tests of the local connection page's two decisions, with node's own test runner:
//   node --test fallback/next-path.test.mjs
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { nextPath, pageWords } from "./next-path.js";

const JAPANESE = {
  checking: "pelko につないでいます…",
  title: "pelko のサーバーにつながりません",
  body: "{host} に届きませんでした。pelko のサーバーを起動しているか、通信を確かめてください。",
  command: "（起動のコマンド: pnpm dev）",
  retry: "もう一度",
};

const ENGLISH = {
  checking: "Connecting to pelko…",
  title: "Can't reach the pelko server",
  body: "{host} didn't answer. Check that the pelko server is running and that you're online.",
  command: "(To start it: pnpm dev)",
  retry: "Try again",
};

describe("pageWords", () => {
  const cases = [
    // [preferred language, expected words]
    ["en", ENGLISH],
    ["en-GB", ENGLISH],
    ["EN", ENGLISH],
    ["En-us", ENGLISH],
    ["english", ENGLISH],
    ["ja", JAPANESE],
    ["ja-JP", JAPANESE],
    ["fr", JAPANESE],
    ["de-EN", JAPANESE],
    [" en", JAPANESE],
    ["", JAPANESE],
    [undefined, JAPANESE],
    [null, JAPANESE],
    [42, JAPANESE],
    [["en-AU"], ENGLISH],
  ];
  for (const [language, expected] of cases) {
    it(`${JSON.stringify(language) ?? "undefined"} gives the ${expected === ENGLISH ? "English" : "Japanese"} words`, () => {
      assert.deepEqual({ ...pageWords(language) }, expected);
    });
  }

  it("gives the same set for every English tag, so the page can tell which one it has", () => {
    assert.equal(pageWords("en-GB"), pageWords("en"));
    assert.notEqual(pageWords("ja"), pageWords("en"));
  });
});

describe("nextPath", () => {
  const cases = [
    // [query of the page's address, where the page goes]
    ["?next=%2Fapp%2Fx%3Fa%3D1", "/app/x?a=1"],
    ["next=%2Fapp%2Fx%3Fa%3D1", "/app/x?a=1"],
    ["?next=/", "/"],
    ["?next=/app/settings/display", "/app/settings/display"],
    ["?next=%2Fsignin%23code%3Da%26state%3Db", "/signin#code=a&state=b"],
    ["?next=%2Fapp%2Fevents%2F7%23x%2520y", "/app/events/7#x%20y"],
    ["?next=/a+b", "/a b"],
    ["?other=1&next=/x", "/x"],
    ["?next=/first&next=/second", "/first"],
    ["?next=//h/x", "/app"],
    ["?next=%2F%2Fh%2Fx", "/app"],
    ["?next=/%5Ch", "/app"],
    ["?next=/\\h", "/app"],
    ["?next=%5C%5Ch", "/app"],
    ["?next=app/x", "/app"],
    ["?next=https://example.com/", "/app"],
    ["?next=javascript:alert(1)", "/app"],
    ["?next=", "/app"],
    ["?next", "/app"],
    ["?nextx=/x", "/app"],
    ["?", "/app"],
    ["", "/app"],
    [undefined, "/app"],
  ];
  for (const [search, expected] of cases) {
    it(`${JSON.stringify(search) ?? "undefined"} goes to ${expected}`, () => {
      assert.equal(nextPath(search), expected);
    });
  }
});
