/*
 * Builds the addresses the shell loads and the rules for what may leave it. window_url and
 * page_path_of convert between page paths and base-origin addresses, and local_page_url carries a
 * page path in the local page's next parameter. allowed_external_url screens link text before
 * open_outside hands it to the framework, and the Downloads helpers pass through to lib/xdg. The
 * rules here compare only with base.origin(), so the base's own path and query never matter.
 */
#include "src/external_url.h"

#include <cstdio>

#include "lib/json/writer.h"
#include "lib/utf8/utf8.h"
#include "lib/xdg/downloads.h"

extern char** environ;

namespace pelko {
namespace {

constexpr std::string_view kMicrophoneSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr std::string_view kAudioCaptureSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";

// True for a code point below U+0020 or in U+007F..U+009F, read from UTF-8.
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    utf8::Step step = utf8::decode(text, i);
    if (step.valid &&
        (step.code_point < 0x20 || (step.code_point >= 0x7f && step.code_point <= 0x9f)))
      return true;
    i += step.length;
  }
  return false;
}

}  // namespace

std::string base_origin(const url::Url& base) {
  return base.origin().serialize();
}

std::optional<url::Url> window_url(const url::Url& base, std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  // A second '/' or '\' would make the parser read what follows as a host, as in
  // "//evil.example/app". The origin check below catches any other way off the base origin.
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return std::nullopt;
  auto resolved = url::Url::parse(path, &base);
  if (!resolved || !(resolved->origin() == base.origin())) return std::nullopt;
  return resolved;
}

std::string page_path_of(const url::Url& address) {
  std::string path = address.pathname();
  // An empty query or fragment is still present, so "/app?#" comes back unchanged.
  if (address.query()) path += "?" + *address.query();
  if (address.fragment()) path += "#" + *address.fragment();
  return path;
}

url::Url local_page_url() {
  static const url::Url page =
      *url::Url::parse(std::string(kAssetScheme) + "://localhost/index.html");
  return page;
}

url::Url local_page_url(std::string_view next_path) {
  std::string address = local_page_url().href();
  // Form encoding escapes the path's own characters, so "/app" becomes next=%2Fapp.
  address += "?" + url::form_urlencoded_serialize({{"next", std::string(next_path)}});
  return *url::Url::parse(address);
}

std::string initialization_script(const url::Url& base, std::string_view version) {
  return "window.__PELKO_BASE__ = " + json::quote(base_origin(base)) +
         "; window.__PELKO_APP_VERSION__ = " + json::quote(version) + ";";
}

std::optional<url::Url> allowed_external_url(std::string_view text, const url::Url& base) {
  // Texts that start with '-', such as "--help", are refused before any parsing.
  if (text.starts_with('-')) return std::nullopt;
  // This runs on the raw text because the parser would drop or percent-encode such characters, and
  // the result could then pass.
  if (has_control_character(text)) return std::nullopt;
  // Only these two exact texts pass here. A different case or a trailing space falls through to
  // the rules below, which refuse it.
  if (text == kMicrophoneSettings || text == kAudioCaptureSettings) return url::Url::parse(text);
  auto address = url::Url::parse(text);
  if (!address) return std::nullopt;
  if (address->origin() == base.origin()) return address;
  // Outside the base origin, only https with a host passes; http, mailto, file and relative text
  // do not.
  if (address->scheme() == "https" && address->host_record()) return address;
  return std::nullopt;
}

void open_outside(framework::App& app, const url::Url& address) {
  // The two settings links name panes of a system that has none here: they
  // lead nowhere, and nothing is started for them.
  if (address.href() == kMicrophoneSettings || address.href() == kAudioCaptureSettings) return;
  if (auto opened = app.open_outside(address.href()); !opened) {
    std::fprintf(stderr, "pelko: could not open a link outside: %s\n", opened.error().c_str());
  }
}

std::optional<std::string> downloads_folder() {
  return xdg::downloads_folder();
}

std::optional<std::string> downloads_folder(const std::optional<std::string>& home,
                                            const std::optional<std::string>& xdg_config_home) {
  return xdg::downloads_folder(home, xdg_config_home);
}

bool is_in_downloads(std::string_view path, const std::optional<std::string>& downloads) {
  return downloads && xdg::is_directly_in(path, *downloads);
}

}  // namespace pelko
