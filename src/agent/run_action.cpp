#include "agent/actions.h"
#include "agent/agent.h"
#include "core/support/console.h"

namespace hollin::agent {

int run() {
  error_line("run: not available in this build");
  return EXIT_FAILED;
}

}  // namespace hollin::agent
