// URL parsing and serialising as the WHATWG URL Standard gives them.
//
//   auto u = url::Url::parse("https://example.com/a?b#c");
//   if (u) { u->pathname(); u->origin().serialize(); }
//
// The library knows nothing of any application. Every accessor returns the
// value of the standard's API of the same name (URL.href, URL.protocol, ...).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace url {

// A parsed host. Which alternative is held follows the host parser.
struct Host {
  struct Domain {
    std::string ascii;  // lower-case, already through domain-to-ASCII
    bool operator==(const Domain&) const = default;
  };
  struct Ipv4 {
    uint32_t address;
    bool operator==(const Ipv4&) const = default;
  };
  struct Ipv6 {
    std::array<uint16_t, 8> pieces;
    bool operator==(const Ipv6&) const = default;
  };
  struct Opaque {
    std::string text;  // percent-encoded, as serialised
    bool operator==(const Opaque&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  std::variant<Domain, Ipv4, Ipv6, Opaque, Empty> value;

  std::string serialize() const;  // "[::1]" for IPv6, dotted decimal for IPv4
  bool operator==(const Host&) const = default;
};

// An origin: either a tuple (scheme, host, port) or opaque. An opaque origin
// is equal to no origin, itself included.
class Origin {
 public:
  static Origin opaque() { return Origin(); }
  static Origin tuple(std::string scheme, Host host, std::optional<uint16_t> port);

  bool is_opaque() const { return opaque_; }
  const std::string& scheme() const { return scheme_; }
  const Host& host() const { return host_; }
  std::optional<uint16_t> port() const { return port_; }

  // ASCII serialisation: "https://example.com:8443", or "null" when opaque.
  std::string serialize() const;

  // Same origin: both tuples with equal scheme, host and port.
  friend bool operator==(const Origin& a, const Origin& b);

 private:
  Origin() = default;
  bool opaque_ = true;
  std::string scheme_;
  Host host_;
  std::optional<uint16_t> port_;
};

class Url {
 public:
  // Parses `input` against an optional base. nullopt is the standard's failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The standard's API getters.
  std::string href() const;      // the serialisation
  std::string protocol() const;  // "https:"
  std::string username() const;
  std::string password() const;
  std::string host() const;  // hostname plus ":port" when there is a port
  std::string hostname() const;
  std::string port() const;  // "" when null
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"
  Origin origin() const;

  // The record itself.
  const std::string& scheme() const { return scheme_; }  // lower-case, without ':'
  bool is_special() const;
  const std::optional<Host>& host_record() const { return host_; }
  std::optional<uint16_t> port_number() const { return port_; }
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // Path segments as stored (percent-encoded); empty for an opaque path.
  const std::vector<std::string>& path_segments() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }        // without '?'
  const std::optional<std::string>& fragment() const { return fragment_; }  // without '#'

  bool operator==(const Url& other) const { return href() == other.href(); }

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The domain-to-ASCII step of the host parser (UTS #46 through ICU with the
// standard's flags). nullopt is failure. A domain longer than kMaxDomainBytes
// (bytes of UTF-8, after percent-decoding) fails before any other step: far
// above any real name, it keeps a page's link from holding the caller busy.
inline constexpr size_t kMaxDomainBytes = 16 * 1024;
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// application/x-www-form-urlencoded.
using NameValueList = std::vector<std::pair<std::string, std::string>>;
NameValueList form_urlencoded_parse(std::string_view input);  // invalid UTF-8 -> U+FFFD
std::string form_urlencoded_serialize(const NameValueList& pairs);

// Percent-decoding of a byte sequence (the standard's "percent-decode").
std::string percent_decode(std::string_view input);

}  // namespace url
