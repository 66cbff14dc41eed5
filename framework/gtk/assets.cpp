// The asset scheme: the files served from inside the program, embedded as
// GResources, at addresses the framework's asset lookup resolves.
#include "framework/assets.h"

#include "framework/gtk/internal.h"

namespace framework::gtk {

void Application::Impl::register_asset_scheme() {
  if (context().assets.scheme.empty()) return;
  WebKitWebContext* web = webkit_web_context_get_default();
  // The web context keeps its handler for the rest of the process; what the
  // handler reaches is cleared when this application goes.
  scheme_target = new SchemeTarget{this};
  webkit_web_context_register_uri_scheme(
      web, context().assets.scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        if (Impl* app = static_cast<SchemeTarget*>(data)->app) {
          app->serve_asset(request);
          return;
        }
        Owned<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "not available"));
        webkit_uri_scheme_request_finish_error(request, error.get());
      },
      scheme_target, [](gpointer data) { delete static_cast<SchemeTarget*>(data); });
  // Secure and CORS-enabled, so that its pages are secure contexts and may
  // reach the hosted application's server.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, context().assets.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              context().assets.scheme.c_str());
}

void Application::Impl::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<FoundAsset> asset = find_asset(context().assets, uri ? uri : "");
  Owned<GBytes> bytes;
  if (asset) {
    bytes = Owned<GBytes>(
        g_resources_lookup_data(asset->resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  }
  if (!bytes) {
    // A fixed text: the address is the page's to choose, and WebKit shows
    // this text as markup in its error page.
    Owned<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, kAssetNotFound));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  Owned<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  Owned<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace framework::gtk
