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
// The systemd user unit that runs `hollin-agent run`.
inline constexpr std::string_view SERVICE_UNIT = "hollin-agent.service";

// The state file with the token from the Secret Service when one answers,
// else from the owner-only state file, as the desktop app loads it.
std::unique_ptr<AppStateWrapper> load_shared_state();

// How the holder of the lock is stopped: "stop it with `systemctl --user stop
// hollin-agent`" for the service, its tray menu for the desktop app,
// Ctrl+C or kill for a `run` in a terminal.
std::string how_to_stop(const LockHolder& holder);

// Takes the instance lock, or writes the refusal (and how to stop the
// holder) to stderr as one line and returns nullopt. A running instance keeps the state in memory
// and would overwrite a change made beside it, so every change holds the lock.
std::optional<InstanceLock> lock_or_report();

}  // namespace hollin::agent
