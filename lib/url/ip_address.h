// IPv4 and IPv6 parsing and serialising for the host parser.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// The "ends in a number" check that decides whether a domain is parsed as IPv4.
bool ends_in_a_number(std::string_view ascii_domain);

// The IPv4 parser; nullopt is failure.
std::optional<uint32_t> parse_ipv4(std::string_view ascii_domain);

// The IPv6 parser over the text between '[' and ']'; nullopt is failure.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);

void append_ipv4(std::string& out, uint32_t address);
// Without the brackets.
void append_ipv6(std::string& out, const std::array<uint16_t, 8>& pieces);

}  // namespace url::detail
