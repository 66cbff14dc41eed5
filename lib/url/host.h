// The host parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/url/url.h"

namespace url::detail {

// The standard's forbidden host code points (ASCII only).
bool is_forbidden_host_code_point(unsigned char c);

// Parses `input` (UTF-8) as the host of a special URL, or of a non-special
// one when `is_opaque`. nullopt is failure.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

void append_host(std::string& out, const Host& host);

}  // namespace url::detail
