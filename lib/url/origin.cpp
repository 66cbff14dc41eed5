// Origins of URLs and their ASCII serialisation.
#include "lib/url/host.h"
#include "lib/url/scheme.h"
#include "lib/url/url.h"

namespace url {

Origin Origin::tuple(std::string scheme, Host host, std::optional<uint16_t> port) {
  Origin o;
  o.opaque_ = false;
  // A URL never keeps its scheme's default port, so neither does its origin:
  // ("https", h, 443) is the same origin as ("https", h, null).
  if (port && port == detail::default_port(scheme)) port.reset();
  o.scheme_ = std::move(scheme);
  o.host_ = std::move(host);
  o.port_ = port;
  return o;
}

std::string Origin::serialize() const {
  if (opaque_) return "null";
  std::string out = scheme_;
  out += "://";
  detail::append_host(out, host_);
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  if (a.opaque_ || b.opaque_) return false;
  return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // The origin of the URL inside, for the schemes that have one; a blob URL
    // entry is not known here.
    const auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin::opaque();
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    return Origin::tuple(scheme_, host_.value_or(Host{Host::Empty{}}), port_);
  }
  // "file" is left to the implementation by the standard; it is opaque here,
  // as are all other schemes.
  return Origin::opaque();
}

}  // namespace url
