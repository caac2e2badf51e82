/*
 * Reports the service's state to systemd through sd_notify, ignoring failures, and derives the
 * watchdog interval.
 */
#include "agent/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <string>

namespace hollin::agent {

void notify_ready() { (void)sd_notify(0, "READY=1"); }

void notify_watchdog() { (void)sd_notify(0, "WATCHDOG=1"); }

void notify_stopping() { (void)sd_notify(0, "STOPPING=1"); }

void notify_status(std::string_view text) {
  std::string message = "STATUS=" + std::string(text);
  // A status line must stay one line.
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  (void)sd_notify(0, message.c_str());
}

std::optional<std::chrono::milliseconds> watchdog_period() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  // Microseconds to milliseconds and halved in one division: 30000000 gives 15000 ms. Below 2000
  // it gives 0, raised to 1 ms so the caller's timer keeps a real interval.
  auto half = std::chrono::milliseconds(usec / 2000);
  return half.count() > 0 ? half : std::chrono::milliseconds(1);
}

}  // namespace hollin::agent
