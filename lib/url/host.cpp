/*
 * Turns host text into a Host variant. Text starting with '[' is parsed as IPv6. An opaque host is
 * checked for forbidden code points, then percent-encoded. Any other host is percent-decoded and
 * run through domain-to-ASCII. If the result ends in a number it must parse as IPv4, and otherwise
 * it is kept as a domain. append_host writes each alternative back out, and Host::serialize wraps
 * it.
 */
#include "lib/url/host.h"

#include "lib/url/ip_address.h"
#include "lib/url/percent_encode.h"

namespace url {
namespace detail {

// Only ASCII bytes are listed. Bytes from 0x80 up (the parts of UTF-8 sequences) are never
// forbidden here.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

namespace {

// The forbidden-code-point check runs before the empty check, so empty input gives an Empty host,
// not a failure.
std::optional<Host> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (input.empty()) return Host{Host::Empty{}};
  std::string text;
  append_encoded(text, input, EncodeSet::kC0Control);
  return Host{Host::Opaque{std::move(text)}};
}

}  // namespace

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  // The '[' test comes before is_opaque, so brackets mean IPv6 for both kinds of URL. A lone "["
  // fails the size check, and "[]" fails inside parse_ipv6.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::nullopt;
    return Host{Host::Ipv6{*pieces}};
  }
  if (is_opaque) return parse_opaque_host(input);
  // Percent-decoding never lengthens; skip the copy when there is nothing to decode.
  std::optional<std::string> ascii;
  if (input.find('%') == std::string_view::npos) {
    ascii = domain_to_ascii(input, false);
  } else {
    ascii = domain_to_ascii(percent_decode(input), false);
  }
  if (!ascii) return std::nullopt;
  // "0x7f.1" ends in a number and becomes 127.0.0.1. "1.2.3.4.5" also ends in a number, but
  // parse_ipv4 rejects its fifth part, so the whole host fails rather than falling back to a
  // domain.
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return Host{Host::Ipv4{*ipv4}};
  }
  return Host{Host::Domain{std::move(*ascii)}};
}

void append_host(std::string& out, const Host& host) {
  struct Visitor {
    std::string& out;
    void operator()(const Host::Domain& d) const { out += d.ascii; }
    void operator()(const Host::Ipv4& a) const { append_ipv4(out, a.address); }
    void operator()(const Host::Ipv6& a) const {
      out += '[';
      append_ipv6(out, a.pieces);
      out += ']';
    }
    void operator()(const Host::Opaque& o) const { out += o.text; }
    // An Empty host adds nothing to the output.
    void operator()(const Host::Empty&) const {}
  };
  std::visit(Visitor{out}, host.value);
}

}  // namespace detail

std::string Host::serialize() const {
  std::string out;
  detail::append_host(out, *this);
  return out;
}

}  // namespace url
