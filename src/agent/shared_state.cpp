/*
 * Loads the state and takes the instance lock; a refused lock becomes one line that also tells how
 * to stop a known holder.
 */
#include "agent/shared_state.h"

#include <fstream>
#include <string>

#include "core/state/secret_store.h"
#include "core/support/console.h"

namespace hollin::agent {

std::unique_ptr<AppStateWrapper> load_shared_state() {
  return AppStateWrapper::load(make_secret_service_store());
}

std::string how_to_stop(const LockHolder& holder) {
  if (holder.program == "hollin-app") return "quit it with Exit Application in its tray menu";
  // A service's processes sit in its unit's control group.
  std::ifstream cgroup("/proc/" + std::to_string(holder.pid) + "/cgroup");
  // If the file can't be opened, the loop reads nothing and the terminal advice is returned.
  std::string line;
  while (std::getline(cgroup, line)) {
    // The slash makes the whole last path component match, so "/x-hollin-agent.service" does not
    // count.
    if (line.ends_with("/" + std::string(SERVICE_UNIT))) {
      return "stop it with `systemctl --user stop hollin-agent`";
    }
  }
  return "stop it with Ctrl+C in its terminal, or `kill " + std::to_string(holder.pid) + "`";
}

std::optional<InstanceLock> lock_or_report() {
  auto lock = InstanceLock::acquire(instance_lock_path(), PROGRAM);
  if (!lock) {
    const auto& refusal = lock.error();
    // The advice puts the pid into a kill command, where 0 or less would not mean one process.
    error_line(refusal.holder && refusal.holder->pid > 0
                   ? refusal.message + "; " + how_to_stop(*refusal.holder)
                   : refusal.message);
    return std::nullopt;
  }
  return std::move(*lock);
}

}  // namespace hollin::agent
