// What every fuzz target here checks with: a broken property prints what
// broke and aborts, which libFuzzer reports as a finding with its input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                             \
  do {                                                                          \
    if (!(condition)) pelko_fuzz::fail(__FILE__, __LINE__, #condition, (what)); \
  } while (0)

namespace pelko_fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* condition,
                              std::string_view what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n  %.*s\n", file, line, condition,
               static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace pelko_fuzz
