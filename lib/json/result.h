// Reading results: a value or the text of the error that prevented it.
//
//   json::Result<int64_t> n = json::read_i64(value);
//   if (!n) return n.error();   // "invalid type: string \"5\", expected i64"
//   use(*n);
#pragma once

#include <optional>

#include "lib/result/result.h"

namespace json {

using Error = result::Error;
template <class T>
using Result = result::Result<T>;

// The outcome of a reading step that produces nothing but may fail.
using Status = std::optional<Error>;

}  // namespace json
