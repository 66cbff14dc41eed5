// The URL serializer and the API getters.
#include "lib/url/url.h"

#include "lib/url/host.h"
#include "lib/url/scheme.h"

namespace url {
namespace {

// The path serializer for a list path.
void append_path(std::string& out, const std::vector<std::string>& segments) {
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
}

}  // namespace

bool Url::is_special() const {
  return detail::is_special_scheme(scheme_);
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + 32 +
              (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0));
  out += scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    detail::append_host(out, *host_);
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  if (opaque_path_) {
    out += *opaque_path_;
  } else {
    // Keeps a path starting with an empty segment from reading as a host.
    if (!host_ && path_.size() > 1 && path_[0].empty()) out += "/.";
    append_path(out, path_);
  }
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::protocol() const {
  return scheme_ + ":";
}
std::string Url::username() const {
  return username_;
}
std::string Url::password() const {
  return password_;
}

std::string Url::host() const {
  if (!host_) return {};
  std::string out;
  detail::append_host(out, *host_);
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string Url::hostname() const {
  return host_ ? host_->serialize() : std::string();
}

std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  append_path(out, path_);
  return out;
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

}  // namespace url
