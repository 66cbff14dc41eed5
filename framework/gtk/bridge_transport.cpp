// The bridge's transport: the page client's messages arrive through a script
// message handler that only our isolated world can reach, as a header and an
// argument text; the framework's page protocol (framework/page_bridge.h)
// decides the answers.
#include "framework/gtk/internal.h"

namespace framework::gtk {

namespace {

// The answer to one message: the reply WebKit gave us, with the JavaScript
// context its value is made in.
class ScriptReply final : public PageReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(share(reply)), context_(share(context)) {}

  void send(std::string text) override {
    if (!reply_) return;
    Owned<JSCValue> value = adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

 private:
  Owned<WebKitScriptMessageReply> reply_;
  Owned<JSCContext> context_;
};

std::string string_of(JSCValue* value) {
  Owned<gchar> text(jsc_value_to_string(value));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

void GtkWin::message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto answer = std::make_unique<ScriptReply>(reply, jsc_value_get_context(value));
  Owned<JSCValue> header;
  Owned<JSCValue> args;
  if (jsc_value_is_array(value)) {
    header = adopt(jsc_value_object_get_property_at_index(value, 0));
    args = adopt(jsc_value_object_get_property_at_index(value, 1));
  }
  if (!header || !jsc_value_is_string(header.get()) || !args || !jsc_value_is_string(args.get())) {
    answer->send(reply_text(kMalformedMessage));
    return;
  }
  // The argument text is copied out of the engine only for a caller that
  // passed the permission check.
  JSCValue* raw_args = args.get();
  bridge().receive(
      string_of(header.get()),
      [raw_args]() -> std::optional<std::string> { return string_of(raw_args); },
      std::move(answer));
}

}  // namespace framework::gtk
