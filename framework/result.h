// The outcome of a framework request: a value, or the error that prevented it.
//
//   framework::Result<framework::Window*> w = app.create_window(options);
//   if (!w) return w.failure();
//   (*w)->show();
#pragma once

#include "lib/result/result.h"

namespace framework {

using Error = result::Error;
template <class T = void>
using Result = result::Result<T>;

}  // namespace framework
