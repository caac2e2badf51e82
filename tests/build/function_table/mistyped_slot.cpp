// Compiled by build.function_table.mistyped_slot, which passes only when the
// compiler refuses it: a slot whose type is not the function's, as its header
// declares it, would be called with the wrong arguments.
#include <cstring>

#include "core/support/shared_library.h"

struct LibcFunctions {
  int (*strlen)(const char*);  // strlen gives size_t
};

auto bind_libc(const hollin::SharedLibrary& libc, LibcFunctions& f) {
  return hollin::bind_all(libc, f, HOLLIN_DLSYM_ARG(strlen));
}
