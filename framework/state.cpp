/*
 * Fatal reports of ManagedState: registering a type twice, or asking for one never registered,
 * prints the type's readable name to standard error and aborts.
 */
#include "framework/state.h"

#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace framework {
namespace {

std::string readable(const char* mangled) {
  int status = 0;
  // The demangled name is allocated by the runtime, hence the free below; a failed demangling
  // leaves the mangled text in use.
  char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : mangled;
  std::free(name);
  return text;
}

}  // namespace

void ManagedState::duplicate(const char* type) {
  std::fprintf(stderr, "state for type '%s' is already being managed\n", readable(type).c_str());
  std::abort();
}

void ManagedState::missing(const char* type) {
  std::fprintf(stderr,
               "state not managed for type '%s'; register it with manage() before the "
               "application is built\n",
               readable(type).c_str());
  std::abort();
}

}  // namespace framework
