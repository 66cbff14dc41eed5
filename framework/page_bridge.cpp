#include "framework/page_bridge.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/window.h"
#include "lib/json/writer.h"

namespace framework {

namespace {

// Ended documents stay known by name, so a late message of one of them cannot
// bring it back; past this many the oldest names are forgotten.
constexpr size_t kRememberedDocuments = 4096;

}  // namespace

std::string reply_text(const std::optional<std::string>& error) {
  if (error) return json::write(nlohmann::json{{"ok", false}, {"error", *error}});
  return json::write(nlohmann::json{{"ok", true}, {"value", nullptr}});
}

// The replies of calls still being handled (deferred answers). A reply is
// answered at most once, and never after its page is gone: end_documents()
// and the window's end release the open ones unanswered.
struct PageBridge::OpenReplies {
  uint64_t next = 1;
  std::map<uint64_t, std::unique_ptr<PageReply>> replies;

  void answer(uint64_t key, const std::optional<std::string>& error) {
    auto it = replies.find(key);
    if (it == replies.end()) return;
    std::unique_ptr<PageReply> reply = std::move(it->second);
    replies.erase(it);
    reply->send(reply_text(error));
  }
};

PageBridge::PageBridge(App& app, Window& window)
    : app_(app), window_(window), open_(std::make_shared<OpenReplies>()) {}

PageBridge::~PageBridge() {
  end_documents();
}

std::shared_ptr<ChannelQueue> PageBridge::document(const std::string& name) {
  auto& slot = documents_[name];
  if (!slot) slot = std::make_shared<ChannelQueue>(app_.main_thread());
  return slot;
}

void PageBridge::end_documents() {
  for (auto& [name, document] : documents_)
    document->end();
  if (documents_.size() > kRememberedDocuments) documents_.clear();
  last_caller_.reset();
  // Calls still open belonged to documents that are gone.
  std::map<uint64_t, std::unique_ptr<PageReply>> dropped;
  dropped.swap(open_->replies);
}

void PageBridge::receive(std::string_view header,
                         const std::function<std::optional<std::string>()>& read_args,
                         std::unique_ptr<PageReply> reply) {
  if (header.size() > kMaxMessageBytes) {
    reply->send(reply_text(kMessageTooLarge));
    return;
  }
  nlohmann::json message = nlohmann::json::parse(header, nullptr, false);
  auto text = [&](const char* key) -> std::string {
    if (!message.is_object()) return {};
    auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return {};
    return it->get<std::string>();
  };
  std::string kind = text("kind");
  std::string name = text("doc");
  if (name.empty()) {
    reply->send(reply_text(kMalformedMessage));
    return;
  }
  std::shared_ptr<ChannelQueue> doc = document(name);
  if (kind == "poll") {
    doc->poll(std::move(reply));
    return;
  }
  if (kind == "gone") {
    doc->end();
    reply->send("null");
    return;
  }
  if (kind != "invoke") {
    reply->send(reply_text(kMalformedMessage));
    return;
  }

  uint64_t key = open_->next++;
  open_->replies[key] = std::move(reply);
  std::weak_ptr<OpenReplies> open = open_;
  Invocation call(
      text("command"), "", {window_.label(), text("url"), text("origin")},
      [open, key](std::optional<std::string> error) {
        if (auto replies = open.lock()) replies->answer(key, error);
      },
      doc->alive() ? doc : nullptr);
  bool allowed = handle_call(
      app_, app_.permission_tables(), app_.context().assets.scheme,
      app_.builder().command_handler(), call,
      read_args ? read_args : [] { return std::optional<std::string>(""); });
  if (allowed && doc->alive()) last_caller_ = doc;
}

}  // namespace framework
