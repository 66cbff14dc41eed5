// The two decisions of the local connection page, kept apart from the page so that they can
// be exercised on their own: which words to show, and where to go once the server answers.

// The page's words. "{host}" in `body` is replaced with the host that was tried.
const WORDS = {
  ja: {
    checking: "pelko につないでいます…",
    title: "pelko のサーバーにつながりません",
    body: "{host} に届きませんでした。pelko のサーバーを起動しているか、通信を確かめてください。",
    command: "（起動のコマンド: pnpm dev）",
    retry: "もう一度",
  },
  en: {
    checking: "Connecting to pelko…",
    title: "Can't reach the pelko server",
    body: "{host} didn't answer. Check that the pelko server is running and that you're online.",
    command: "(To start it: pnpm dev)",
    retry: "Try again",
  },
};

// English for any language tag that starts with "en" (en, en-GB, EN-us), Japanese for
// every other value, including a missing one.
export function pageWords(language) {
  return String(language).toLowerCase().startsWith("en") ? WORDS.en : WORDS.ja;
}

// The page path named by the first "next" parameter of `search` (with or without the
// leading "?"), or "/app". Only a path of the same server is taken: it must start with one
// "/" and not with "//" or "/\", which a browser would read as the start of another host.
export function nextPath(search) {
  const next = new URLSearchParams(String(search ?? "")).get("next") ?? "";
  if (next.startsWith("/") && !next.startsWith("//") && !next.startsWith("/\\")) {
    return next;
  }
  return "/app";
}
