// Compiled by build.function_table.unbound_slot, which passes only when the
// compiler refuses it: a slot left out of bind_all() would be a null pointer
// called later.
#include <cstring>

#include "core/support/shared_library.h"

struct LibcFunctions {
  HOLLIN_DLSYM_SLOT(strlen);
  HOLLIN_DLSYM_SLOT(strcmp);
};

auto bind_libc(const hollin::SharedLibrary& libc, LibcFunctions& f) {
  return hollin::bind_all(libc, f, HOLLIN_DLSYM_ARG(strlen));
}
