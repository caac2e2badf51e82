#include "agent/shared_state.h"

#include "core/state/secret_store.h"
#include "core/support/console.h"

namespace hollin::agent {

std::unique_ptr<AppStateWrapper> load_shared_state() {
  return AppStateWrapper::load(make_secret_service_store());
}

std::optional<InstanceLock> lock_or_report() {
  auto lock = InstanceLock::acquire(instance_lock_path(), PROGRAM);
  if (!lock) {
    error_line(lock.error().message);
    return std::nullopt;
  }
  return std::move(*lock);
}

}  // namespace hollin::agent
