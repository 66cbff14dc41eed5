#include "framework/gtk/web_process/bridge_sender.h"

#include "framework/gtk/client_scripts.h"

namespace framework::gtk {

namespace {

// Both live as long as the web process.
WebKitWebProcessExtension* the_extension = nullptr;
WebKitScriptWorld* bridge_world = nullptr;

// One message waiting for the program's reply: the functions that settle its promise.
struct Pending {
  JSCValue* resolve;
  JSCValue* reject;
};

// A text that can travel as a GVariant string (valid UTF-8: the engine's
// conversion gives nothing else, but a string that would not could not be sent).
char* message_text(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return nullptr;
  char* text = jsc_value_to_string(value);
  if (text && !g_utf8_validate(text, -1, nullptr)) {
    g_free(text);
    return nullptr;
  }
  return text;
}

void settle(Pending* pending, JSCValue* function, const char* text) {
  JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, text, G_TYPE_NONE);
  if (result) g_object_unref(result);
  // A document that has gone by now settles nothing; its exception is dropped.
  jsc_context_clear_exception(jsc_value_get_context(function));
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  delete pending;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    settle(pending, pending->resolve, g_variant_get_string(parameters, nullptr));
  } else {
    settle(pending, pending->reject, error ? error->message : "malformed bridge reply");
  }
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
}

struct Call {
  WebKitWebPage* page;   // nothing when the page has gone
  GVariant* parameters;  // floating, or nothing
};

// Runs inside the promise's construction, before the function returns it.
void send(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* call = static_cast<Call*>(data);
  auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  if (!call->page) {
    settle(pending, pending->reject, "the page has gone");
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new(kBridgeMessage, call->parameters);
  call->parameters = nullptr;  // taken by the message
  webkit_web_page_send_message_to_view(call->page, message, nullptr, on_reply, pending);
}

// kBridgeSender(header, args), called by the bridge's client in its world.
JSCValue* bridge_send(GPtrArray* arguments, gpointer data) {
  JSCContext* context = jsc_context_get_current();
  WebKitWebPage* page =
      webkit_web_process_extension_get_page(the_extension, *static_cast<guint64*>(data));
  char* header = arguments->len == 2 ? message_text(JSC_VALUE(arguments->pdata[0])) : nullptr;
  char* args = header ? message_text(JSC_VALUE(arguments->pdata[1])) : nullptr;
  Call call{page, page && header && args ? g_variant_new("(ss)", header, args) : nullptr};
  g_free(header);
  g_free(args);
  return jsc_value_new_promise(context, send, &call);
}

// A new window object of the bridge's world, in any frame of any page.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  // The page by its id: a function the world keeps never keeps the page.
  auto* page_id = g_new(guint64, 1);
  *page_id = webkit_web_page_get_id(page);
  JSCValue* function = jsc_value_new_function_variadic(
      context, kBridgeSender, G_CALLBACK(bridge_send), page_id, g_free, JSC_TYPE_VALUE);
  jsc_context_set_value(context, kBridgeSender, function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

void start_bridge_sender(WebKitWebProcessExtension* extension) {
  the_extension = extension;
  // Made before any page exists, so that WebKit runs the client's scripts of
  // this name in this world.
  bridge_world = webkit_script_world_new_with_name(kBridgeWorld);
  g_signal_connect(bridge_world, "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

}  // namespace framework::gtk
