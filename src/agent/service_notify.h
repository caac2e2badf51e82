#pragma once
// Telling systemd how the service is doing (sd_notify). Without
// NOTIFY_SOCKET every call does nothing, so a terminal run is unaffected.
#include <chrono>
#include <optional>
#include <string_view>

namespace hollin::agent {

void notify_ready();                        // READY=1: the link is registered or was first tried
void notify_watchdog();                     // WATCHDOG=1: the main loop is alive
void notify_stopping();                     // STOPPING=1: shutdown has begun
void notify_status(std::string_view text);  // STATUS=...: shown by systemctl status

// How often to send WATCHDOG=1: half the unit's WatchdogSec, or nullopt when
// systemd does not watch this process.
std::optional<std::chrono::milliseconds> watchdog_period();

}  // namespace hollin::agent
