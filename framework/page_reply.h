// The answer to one message of a page's bridge client: the transport gives
// one with every message, and it is answered at most once, on the main thread.
// Dropping it unanswered releases it without answering (the page's request
// then fails on its side, or the page is already gone).
#pragma once

#include <string>

namespace framework {

class PageReply {
 public:
  virtual ~PageReply() = default;
  virtual void send(std::string text) = 0;
};

}  // namespace framework
