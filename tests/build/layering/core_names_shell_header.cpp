// Compiled with a core room's include paths by the build.core_layering test,
// which passes only when the compiler cannot find the shell's header: the core
// must not reach into src/app.
#include "app/config.h"
#include "core/state/models.h"
