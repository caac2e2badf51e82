#pragma once
// The state the agent shares with the desktop app: the same state file and
// token storage, loaded the same way, and the instance lock that keeps two
// programs from writing it at once.
#include <memory>
#include <optional>
#include <string_view>

#include "core/state/instance_lock.h"
#include "core/state/storage.h"

namespace hollin::agent {

inline constexpr std::string_view PROGRAM = "hollin-agent";

// The state file with the token from the Secret Service when one answers,
// else from the owner-only state file, as the desktop app loads it.
std::unique_ptr<AppStateWrapper> load_shared_state();

// Takes the instance lock, or writes the refusal to stderr as one line and
// returns nullopt. A running instance keeps the state in memory and would
// overwrite a change made beside it, so every change holds the lock.
std::optional<InstanceLock> lock_or_report();

}  // namespace hollin::agent
