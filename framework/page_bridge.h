// The bridge's page protocol for one window: the messages its documents'
// bridge client sends, the documents it knows, their channel queues, and the
// replies that are still open.
//
// The client (framework/gtk/client_scripts.cpp) sends each message as a header
// and an argument text:
//   header  {"kind": "invoke" | "poll" | "gone", "doc": NAME, "url": ADDRESS,
//            "origin": ORIGIN, "command": NAME}
//   args    the call's argument text (a JSON object); empty for poll and gone
// NAME is a random name the client gives its document; ADDRESS and ORIGIN are
// the frame's address and its document's origin as the engine reports them.
// Answers: invoke {"ok":true,"value":null} or {"ok":false,"error":TEXT};
// poll a batch [[CHANNEL, JSON TEXT], ...], or null when the document is gone;
// gone null.
//
//   PageBridge bridge(app, window);
//   bridge.receive(header, [&] { return read_the_args(); }, std::move(reply));
//   bridge.end_documents();   // a new document replaced the old ones
//
// Main thread only, except the channel queues' sends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/channel_queue.h"
#include "framework/page_reply.h"

namespace framework {

class App;
class Window;

// The reply texts of the protocol.
std::string reply_text(const std::optional<std::string>& error);
inline constexpr const char* kMalformedMessage = "malformed bridge message";

class PageBridge {
 public:
  PageBridge(App& app, Window& window);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // One message of a document in this window. `read_args` gives the argument
  // text; it is called only for a caller that passed the permission check
  // (nothing: the text was too large to read).
  void receive(std::string_view header,
               const std::function<std::optional<std::string>()>& read_args,
               std::unique_ptr<PageReply> reply);

  // Every document known so far is gone (a new document replaced them, the
  // web process ended, the window closes): their sends fail, their polls and
  // open replies are answered or released now.
  void end_documents();

  // The document whose call last passed the permission check, while it lives.
  std::shared_ptr<ChannelQueue> last_caller() const { return last_caller_; }

 private:
  struct OpenReplies;
  std::shared_ptr<ChannelQueue> document(const std::string& name);

  App& app_;
  Window& window_;
  std::map<std::string, std::shared_ptr<ChannelQueue>> documents_;
  std::shared_ptr<ChannelQueue> last_caller_;
  std::shared_ptr<OpenReplies> open_;
};

}  // namespace framework
