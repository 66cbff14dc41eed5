/*
 * Implements the bridge's argument reading, replies and access check. An Invocation keeps the raw
 * JSON arguments and splits them into top-level members on the first raw_arg; set_args_json drops
 * that split. Its answer lives in a shared DeferredReply::State, so the Invocation and any
 * DeferredReply from defer() answer at most once between them. handle_call joins these steps: it
 * judges the caller's frame, checks the command against the permission tables, reads the
 * arguments, runs the handler and resolves a call the handler left unanswered and not deferred.
 */
#include "framework/bridge.h"

#include <cctype>

#include "framework/app.h"
#include "lib/json/document.h"
#include "lib/url/url.h"

namespace framework {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string missing_key_reason(std::string_view key) {
  return "missing required key `" + std::string(key) + "`";
}

// Each member keeps its value as raw JSON text cut from the input, so a reader parses only the key
// it needs; duplicate keys are kept here and refused in raw_arg.
Result<std::vector<RawMember>> split_object(std::string_view text) {
  // The page's client never sends a byte order mark, and JSON.parse refuses
  // one; so does the bridge, though the parser would pass over it.
  if (text.starts_with("\xEF\xBB\xBF")) return Error{"the arguments are not a JSON object"};
  auto doc = json::Document::parse(text);
  if (!doc) return Error{doc.error()};
  json::Value root = doc->root();
  if (root.kind() != json::Kind::Map) return Error{"the arguments are not a JSON object"};
  std::vector<RawMember> members;
  members.reserve(root.size());
  for (json::Member member : root.members())
    members.push_back({std::string(member.key), json::raw_text(text, member.value)});
  return members;
}

struct DeferredReply::State {
  bool answered = false;
  Invocation::Respond respond;

  // answered is set before respond runs, so a second resolve or reject, even one made from inside
  // respond, does nothing.
  void answer(const std::optional<std::string>& error) {
    if (answered) return;
    answered = true;
    if (respond) respond(error);
  }
};

void DeferredReply::resolve() {
  static const std::optional<std::string> kNull;
  state_->answer(kNull);
}

void DeferredReply::reject(std::string error) {
  state_->answer(std::move(error));
}

bool DeferredReply::answered() const {
  return state_->answered;
}

Invocation::Invocation(std::string command, std::string args_json, Caller caller, Respond respond,
                       std::shared_ptr<ChannelSink> document)
    : command_(std::move(command)),
      args_json_(std::move(args_json)),
      caller_(std::move(caller)),
      answer_(std::make_shared<DeferredReply::State>()),
      document_(std::move(document)) {
  answer_->respond = std::move(respond);
}

std::optional<std::string_view> Invocation::raw_arg(std::string_view key) {
  // The split is cached, a failed one included, so every later key reports the same error.
  if (!members_) members_ = split_object(args_json_);
  if (!*members_) {
    reject(invalid_args(key, command_, members_->error()));
    return std::nullopt;
  }
  std::optional<std::string_view> found;
  // Every member is scanned instead of stopping at the first match, so a key given twice is
  // refused rather than one copy winning.
  for (const RawMember& m : members_->value()) {
    if (m.key != key) continue;
    if (found) {
      reject(invalid_args(key, command_, "duplicate key `" + std::string(key) + "`"));
      return std::nullopt;
    }
    found = m.value;
  }
  // On a missing or duplicate key the call is already rejected when nullopt comes back.
  if (!found) reject(invalid_args(key, command_, missing_key_reason(key)));
  return found;
}

Result<uint64_t> read_channel_id(std::string_view raw) {
  static constexpr const char* kExpected =
      "expected a channel made with new __PELKO__.Channel(...)";
  auto members = split_object(raw);
  if (!members || members->size() != 1 || (*members)[0].key != "__pelkoChannel") {
    return Error{kExpected};
  }
  std::string_view id = (*members)[0].value;
  // The id must be a bare run of 1 to 15 digits: {"__pelkoChannel":42} gives 42, while
  // {"__pelkoChannel":"42"} fails because the raw text keeps the quotes; 15 digits stay below
  // 10^15, well within uint64_t.
  if (id.empty() || id.size() > 15) return Error{kExpected};
  uint64_t value = 0;
  for (char c : id) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return Error{kExpected};
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::optional<Channel> Invocation::channel(std::string_view key) {
  auto id = arg(key, read_channel_id);
  if (!id) return std::nullopt;
  // Messages need the calling document's sink; a call made without one is rejected.
  if (!document_) {
    reject(invalid_args(key, command_, "the calling document cannot receive channel messages"));
    return std::nullopt;
  }
  return Channel(*id, document_);
}

void Invocation::resolve() {
  DeferredReply(answer_).resolve();
}

void Invocation::reject(std::string error) {
  answer_->answer(std::move(error));
}

bool Invocation::answered() const {
  return answer_->answered;
}

DeferredReply Invocation::defer() {
  // A deferred call is not resolved by handle_call; the handler answers later through the returned
  // DeferredReply.
  deferred_ = true;
  return DeferredReply(answer_);
}

void Invocation::set_args_json(std::string args_json) {
  args_json_ = std::move(args_json);
  members_.reset();
}

// Nothing is added when the identifier is taken or any granted permission is missing from the
// declared list.
Result<> PermissionTables::add(Capability capability) {
  for (const Capability& c : capabilities) {
    if (c.identifier == capability.identifier) {
      return Error{"a capability with the identifier `" + capability.identifier +
                   "` already exists"};
    }
  }
  for (const std::string& id : capability.permissions) {
    bool declared = false;
    for (const Permission& p : permissions)
      declared = declared || p.identifier == id;
    if (!declared) {
      return Error{"capability `" + capability.identifier + "` grants the unknown permission `" +
                   id + "`"};
    }
  }
  capabilities.push_back(std::move(capability));
  return {};
}

bool trusted_origin(const Invocation::Caller& caller, std::string_view asset_scheme) {
  // An empty or "null" origin is never trusted; asset-scheme frames are judged by is_local_page,
  // and any other frame's serialized origin must equal the reported origin.
  if (caller.origin.empty() || caller.origin == "null") return false;
  std::optional<url::Url> frame = url::Url::parse(caller.frame_url);
  if (!frame) return false;
  if (frame->scheme() == asset_scheme) return is_local_page(*frame, asset_scheme);
  return frame->origin().serialize() == caller.origin;
}

bool handle_call(App& app, const PermissionTables& tables, std::string_view asset_scheme,
                 const std::function<bool(App&, Invocation&)>& handler, Invocation& call,
                 const std::function<std::optional<std::string>()>& read_args) {
  std::optional<url::Url> frame = url::Url::parse(call.caller().frame_url);
  Caller caller;
  caller.window_label = call.caller().window_label;
  caller.webview_label = call.caller().window_label;
  bool trusted = frame && trusted_origin(call.caller(), asset_scheme);
  // An untrusted caller reaches check_command without a frame URL, and is_local_page holds only
  // for a trusted frame.
  caller.frame_url = trusted ? &*frame : nullptr;
  caller.is_local_page = trusted && is_local_page(*frame, asset_scheme);
  if (auto refusal =
          check_command(tables.capabilities, tables.permissions, caller, call.command())) {
    call.reject(*refusal);
    return false;
  }
  if (read_args) {
    std::optional<std::string> args = read_args();
    // Arguments are read only after the permission check passed, so an unreadable or oversized
    // message is rejected but true is still returned; false means only a refusal by the check.
    if (!args || args->size() > kMaxMessageBytes) {
      call.reject(kMessageTooLarge);
      return true;
    }
    call.set_args_json(std::move(*args));
  }
  // A missing handler, or one that returns false for an unknown name, gives the same refusal as a
  // command that fails the permission check.
  if (!handler || !handler(app, call)) {
    call.reject(acl_refusal(call.command()));
    return true;
  }
  // A handler that neither answered nor deferred gets its call resolved with a null error.
  if (!call.answered() && !call.deferred()) call.resolve();
  return true;
}

}  // namespace framework
