/*
 * Reads a bounded count of whole seconds from an environment variable.
 */
#include "core/support/env_seconds.h"

#include <cstdint>
#include <cstdlib>

namespace hollin {

std::optional<std::chrono::seconds> env_seconds(const char* name) {
  constexpr unsigned long MAX_SECONDS = 24UL * 3600;
  const char* text = std::getenv(name);
  // strtoul would accept leading white space and a sign, so the first character must be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // On overflow strtoul gives ULONG_MAX, which the upper bound refuses.
  if (*end != '\0' || value == 0 || value > MAX_SECONDS) return std::nullopt;
  return std::chrono::seconds(static_cast<std::int64_t>(value));
}

}  // namespace hollin
