// The command bridge, as the application's command handler sees it.
//
// Pages call commands with a JSON object of arguments (see README.md, "For authors of the hosted
// application"). Before a call reaches the command handler, the bridge checks it against the
// application's capabilities with the calling window's label and the address
// of the frame that made the call, as the engine reports it (never an address
// the page's own script supplies); a refused call never reaches the handler.
// The handler runs on the main thread, reads its arguments from the
// Invocation and answers it once: resolve() (the page's promise resolves with
// null) or reject(text) (the promise rejects with exactly that text).
//
// A channel is an object a page creates and passes as an argument; the
// application sends JSON values down it, which reach the document that created
// it, in the order sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/permission.h"
#include "framework/result.h"

namespace framework {

class App;

// The receiving end of the channels of one document. Implemented by the
// bridge; post() must never block for long: it is called from any thread,
// with the caller's locks held.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Queues one JSON text for the channel `id`; false when the document that
  // created the channel is gone (navigated away, its window closed).
  virtual bool post(uint64_t id, std::string json) = 0;
};

// A page's message channel. Copies refer to the same channel.
class Channel {
 public:
  Channel(uint64_t id, std::shared_ptr<ChannelSink> sink) : id_(id), sink_(std::move(sink)) {}

  uint64_t id() const { return id_; }

  // Sends one JSON text (a complete JSON value, as a JSON writer produces it)
  // to the page. Never blocks; callable from any thread. The value is queued
  // for delivery on the main thread; false means the channel's document is
  // gone and nothing will ever be delivered.
  bool send(std::string json) const { return sink_->post(id_, std::move(json)); }

 private:
  uint64_t id_;
  std::shared_ptr<ChannelSink> sink_;
};

// The text a call is rejected with when an argument is missing or malformed:
// "invalid args `KEY` for command `COMMAND`: REASON".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The reason given for a missing argument: "missing required key `KEY`".
std::string missing_key_reason(std::string_view key);

// The members of a JSON object, each with the raw text of its value, in
// document order. Fails when the text is not one JSON object.
struct RawMember {
  std::string key;
  std::string_view value;  // points into the text given
};
Result<std::vector<RawMember>> split_object(std::string_view text);

// The answer to a call, kept to be given after the handler has returned
// (Invocation::defer). Copies refer to the same answer; only the first
// resolve or reject counts. Main thread only. When the calling page is gone
// by then, answering does nothing.
class DeferredReply {
 public:
  void resolve();
  void reject(std::string error);
  bool answered() const;

 private:
  friend class Invocation;
  struct State;
  explicit DeferredReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// One call of a command by a page.
class Invocation {
 public:
  // Who called: the window, the address of the frame that made the call and
  // the origin of its document, both as the engine reports them ("null" for
  // an opaque origin, such as a sandboxed document's).
  struct Caller {
    std::string window_label;
    std::string frame_url;
    std::string origin;
  };
  // The answer to the page: nothing for null, or the error text.
  using Respond = std::function<void(std::optional<std::string> error)>;

  // `document` receives the values of channels passed in the arguments; null
  // when the caller's document cannot receive any.
  Invocation(std::string command, std::string args_json, Caller caller, Respond respond,
             std::shared_ptr<ChannelSink> document);

  const std::string& command() const { return command_; }
  const Caller& caller() const { return caller_; }
  const std::string& args_json() const { return args_json_; }

  // The raw JSON text of the argument `key`. When it is missing (or the
  // arguments are not a JSON object) the call is rejected with the
  // invalid-args text and nothing is returned.
  std::optional<std::string_view> raw_arg(std::string_view key);

  // Reads the argument `key` with `read`, which takes its raw JSON text and
  // returns a result with ok(), value() and error() (framework::Result,
  // json::Result). A missing or unreadable argument rejects the call with the
  // invalid-args text carrying the reader's error, and gives nothing.
  template <class Read>
  auto arg(std::string_view key, Read&& read)
      -> std::optional<std::decay_t<decltype(read(std::string_view()).value())>> {
    auto raw = raw_arg(key);
    if (!raw) return std::nullopt;
    auto result = read(*raw);
    if (!result.ok()) {
      reject(invalid_args(key, command_, result.error()));
      return std::nullopt;
    }
    return std::move(result).value();
  }

  // The channel passed as the argument `key`, bound to the calling document.
  std::optional<Channel> channel(std::string_view key);

  void resolve();
  void reject(std::string error);
  bool answered() const;

  // Keeps the answer for later: the handler may return without answering,
  // and the page's call settles when the returned reply is answered.
  DeferredReply defer();
  bool deferred() const { return deferred_; }

  // The argument text, once the caller has been allowed to send it (the
  // bridge reads it only after the permission check).
  void set_args_json(std::string args_json);

 private:
  std::string command_;
  std::string args_json_;
  Caller caller_;
  std::shared_ptr<DeferredReply::State> answer_;
  std::shared_ptr<ChannelSink> document_;
  std::optional<Result<std::vector<RawMember>>> members_;
  bool deferred_ = false;
};

// Reads the raw JSON text of a channel argument: the form the page-side client
// gives a channel object, {"__pelkoChannel": ID} with ID a non-negative integer.
Result<uint64_t> read_channel_id(std::string_view raw);

// The largest argument text (in bytes of UTF-8) a page may send; a call
// above it is rejected with kMessageTooLarge. Real calls are a few kilobytes.
inline constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;
inline constexpr const char* kMessageTooLarge = "message too large";

// Whether a caller's document may be checked against the capabilities at
// all: its origin, as the engine reports it, is never opaque ("null"); a frame
// of the asset scheme must be the local page (host exactly "localhost", no
// port); any other frame's document must have its address's own origin.
bool trusted_origin(const Invocation::Caller& caller, std::string_view asset_scheme);

// The bridge's handling of one call: the permission check with the caller's
// window label, frame address and document origin, then, only for an allowed
// caller, the reading of the argument text with `read_args` (when given;
// nothing means too large), then the command handler. Answers the invocation
// in every case unless the handler deferred it: a refused call, and a name the
// handler does not know, are rejected with the ACL text; a handler that
// returns without answering resolves it with null. Returns whether the caller
// passed the permission check.
struct PermissionTables {
  std::vector<Permission> permissions;
  std::vector<Capability> capabilities;

  // Adds a capability at run time. Fails when its identifier is taken or it
  // grants a permission the application does not declare.
  Result<> add(Capability capability);
};
bool handle_call(App& app, const PermissionTables& tables, std::string_view asset_scheme,
                 const std::function<bool(App&, Invocation&)>& handler, Invocation& call,
                 const std::function<std::optional<std::string>()>& read_args = {});

}  // namespace framework
