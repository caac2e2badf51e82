#pragma once
// Telling the broker which printers this computer offers: a printer scan on a
// worker from the moment a connection starts, so it runs beside the handshake
// and a slow scheduler never holds the loop, and the "register" frame once
// the link is open and the scan has answered. Only the newest scan counts.
// Afterwards a page's scan and the printer watch (printer_watch.h) register
// their changes, at most one "register" per REGISTER_GAP
// (register_debounce.h).
#include <glib.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/register_debounce.h"
#include "core/state/models.h"
#include "core/support/main_timer.h"

namespace hollin {

class AppStateWrapper;
class WorkerPool;

// A printer scan: the printers, or why they could not be listed.
using ScanResult = std::expected<std::vector<PrinterInfo>, std::string>;

struct RegistrationOptions {
  GMainContext* context = nullptr;  // where a scan's answer comes back to
  WorkerPool* workers = nullptr;
  // The printers to register; empty = CUPS (enumerate_printers). Called on a
  // worker thread.
  std::function<ScanResult()> list_printers;
  // Sends a frame when the link is open; false otherwise.
  std::function<bool(std::string_view frame)> send;
};

class Registration {
 public:
  Registration(AppStateWrapper& state, RegistrationOptions options);
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // A connection attempt starts: a fresh scan.
  void scan();
  // The link is open: "register" goes out as soon as the scan has answered.
  void link_opened(std::string client_id);
  // The link is gone: nothing waits for the scan, or to be registered, any
  // more.
  void link_down();
  // A host's own scan: sent as "register" at once when the link is open.
  void printers_scanned(std::vector<PrinterInfo> printers, const std::string& client_id,
                        bool link_open);
  // The watch's scan: registered, without a log entry, once the link's own
  // "register" is out, when the list or a status word differs from the last
  // one (the frame carries nothing else); paced by the debounce.
  void printers_watched(std::vector<PrinterInfo> printers);

  // The list last registered (or handed over by a host).
  const std::vector<PrinterInfo>& printers() const { return printers_; }

 private:
  void send_register();
  void send_watched();
  std::string registered_name();

  AppStateWrapper& state_;
  RegistrationOptions options_;
  std::vector<PrinterInfo> printers_;
  std::uint64_t scans_ = 0;
  std::optional<ScanResult> scanned_;
  bool register_pending_ = false;  // the link is open and waits for the scan
  std::string client_id_;
  bool registered_ = false;  // the link's own "register" went out on this link
  RegisterDebounce debounce_;
  MainTimer debounce_timer_;
  std::optional<std::string> computer_name_;
  // Answers from a worker find the registration through this, or not at all.
  std::shared_ptr<Registration*> self_;
};

}  // namespace hollin
