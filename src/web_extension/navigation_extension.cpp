// pelko's web-process extension: holds the main frame of every page of
// pelko's windows to the main window's navigation rule (allowed_navigation)
// before anything of a refused navigation is sent, and carries the command
// bridge's messages from its script world to the program
// (framework/gtk/web_process/bridge_sender.h).
//
// WebKit loads this module into each of pelko's web processes and hands it
// the base URL as its initialization data (a GVariant string). In the web
// process WebKit tells a page's main-frame address as the page's "uri": it
// changes when a main-frame load starts and when the server redirects it,
// each time before the request for the new address is made, and in the same
// call. So a request for exactly the page's address is the main frame's
// document request (a request of a frame inside the page says so in its
// Sec-Fetch-Dest, where WebKit sends one).
//
// - A refused http or https address: its request, the first or a redirect's,
//   is turned, just before it is sent, into one for an address that nothing
//   can load. Nothing reaches the network; the load fails at once as any
//   failed load does, and the document shown stays. (Cancelling the request
//   outright would make WebKit show an empty document in its place.)
// - A refused address that sends no request (about:blank, data:, blob: ...):
//   the load is stopped as the page itself would stop it (window.stop(), in a
//   script world of our own that the page's scripts cannot reach), before it
//   can replace the document; the page's address is then set back to the
//   document's own, so that the next try is seen too.
// Frames inside the page are not asked.
//
// Everything runs on the web process's main thread and decides at once:
// nothing waits on the program.
#include <webkit/webkit-web-process-extension.h>

#include <optional>
#include <string>

#include "framework/gtk/web_process/bridge_sender.h"
#include "lib/url/url.h"
#include "src/navigation_rule.h"

namespace {

// An address of a scheme that nothing serves: a request for it fails at once.
constexpr const char* kUnloadable = "pelko-refused:";

struct Extension {
  // Nothing when the initialization data is missing or unusable: then only
  // what the rule allows at every base (https, the shell's own pages) loads.
  std::optional<url::Url> base;
  WebKitScriptWorld* world = nullptr;
  // Set while the handler itself moves the page's address back.
  bool restoring = false;
};

Extension& extension() {
  static Extension* one = new Extension();  // lives as long as the process
  return *one;
}

bool refused(const char* address) {
  if (!address) return false;  // no load yet
  std::optional<url::Url> parsed = url::Url::parse(address);
  if (!parsed) return true;
  const Extension& ext = extension();
  if (ext.base) return !pelko::allowed_navigation(*parsed, *ext.base);
  static const url::Url kNoBase = *url::Url::parse("about:blank");  // an opaque origin
  return !pelko::allowed_navigation(*parsed, kNoBase);
}

// Stops the main frame's pending load, and moves the page's address back to
// the document it still shows (the same address and state, in place), so
// that another try at the same refused address is seen again.
void stop_main_frame(WebKitWebPage* page) {
  Extension& ext = extension();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, ext.world);
  if (!context) return;
  JSCValue* stopped = jsc_context_evaluate(context, "window.stop(); location.href", -1);
  if (stopped && jsc_value_is_string(stopped)) {
    char* shown = jsc_value_to_string(stopped);
    if (!refused(shown)) {
      ext.restoring = true;
      JSCValue* moved = jsc_context_evaluate(
          context, "try { history.replaceState(history.state, '', location.href); } catch (e) {}",
          -1);
      ext.restoring = false;
      if (moved) g_object_unref(moved);
    }
    g_free(shown);
  }
  if (stopped) g_object_unref(stopped);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

// Whether a load of this address goes through a request to the network.
bool sends_request(const char* address) {
  const char* scheme = g_uri_peek_scheme(address);  // lower case
  return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https"));
}

void on_address(GObject* object, GParamSpec*, gpointer) {
  if (extension().restoring) return;
  auto* page = WEBKIT_WEB_PAGE(object);
  const char* address = webkit_web_page_get_uri(page);
  if (address && !sends_request(address) && refused(address)) stop_main_frame(page);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer) {
  const char* address = webkit_web_page_get_uri(page);
  const char* requested = webkit_uri_request_get_uri(request);
  if (!address || !requested || !g_str_equal(address, requested)) return FALSE;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination =
      headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (destination && !g_str_equal(destination, "document")) return FALSE;
  if (refused(requested)) webkit_uri_request_set_uri(request, kUnloadable);
  return FALSE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "notify::uri", G_CALLBACK(on_address), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* web_extension, GVariant* data) {
  Extension& ext = extension();
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
    ext.base = url::Url::parse(g_variant_get_string(data, nullptr));
  ext.world = webkit_script_world_new();
  g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  framework::gtk::start_bridge_sender(web_extension);
}
