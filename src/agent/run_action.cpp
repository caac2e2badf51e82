#include "agent/actions.h"
#include "agent/agent.h"
#include "agent/shared_state.h"
#include "core/support/console.h"

namespace hollin::agent {

int run() {
  auto lock = lock_or_report();
  if (!lock) return EXIT_FAILED;
  error_line("run: not available in this build");
  return EXIT_FAILED;
}

}  // namespace hollin::agent
