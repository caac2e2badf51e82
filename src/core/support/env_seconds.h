#pragma once
// Waits that tests shorten through the environment (documented in
// docs/security.md with the other test variables).
#include <chrono>
#include <optional>

namespace hollin {

// The variable's value as whole seconds, from 1 to one day; nothing when it
// is unset, empty, signed, not all digits or out of that range.
std::optional<std::chrono::seconds> env_seconds(const char* name);

}  // namespace hollin
