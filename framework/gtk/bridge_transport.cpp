// The bridge's transport: the page client's messages arrive from the
// application's web-process extension (web_process/bridge_sender.h) as user
// messages to the window's web view, each a header and an argument text; the
// framework's page protocol (framework/page_bridge.h) decides the answers.
// Nothing of the page's script engine is made in this process.
#include "framework/gtk/client_scripts.h"
#include "framework/gtk/internal.h"

namespace framework::gtk {

namespace {

// The answer to one message: its reply, a string.
class UserMessageReply final : public PageReply {
 public:
  explicit UserMessageReply(WebKitUserMessage* message) : message_(share(message)) {}

  void send(std::string text) override {
    if (!message_) return;
    // A string travels as valid UTF-8 only (any other byte is mended, as the
    // page's engine would read it).
    Owned<gchar> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    webkit_user_message_send_reply(
        message_.get(), webkit_user_message_new(kBridgeMessage, g_variant_new_string(valid.get())));
    message_.reset();
  }

 private:
  // Released unanswered, the message answers the sender with an error.
  Owned<WebKitUserMessage> message_;
};

}  // namespace

bool GtkWin::message(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), kBridgeMessage) != 0) return false;
  auto answer = std::make_unique<UserMessageReply>(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
    answer->send(reply_text(kMalformedMessage));
    return true;
  }
  const char* header = nullptr;
  const char* args = nullptr;
  g_variant_get(parameters, "(&s&s)", &header, &args);
  // The argument text is copied out of the message only for a caller that
  // passed the permission check. The message outlives the call.
  bridge().receive(
      header, [args]() -> std::optional<std::string> { return std::string(args); },
      std::move(answer));
  return true;
}

}  // namespace framework::gtk
