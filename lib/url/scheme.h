// Special schemes and their default ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace url::detail {

bool is_special_scheme(std::string_view scheme);

// The default port of a special scheme; nullopt for "file" and every other scheme.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace url::detail
