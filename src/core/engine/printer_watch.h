#pragma once
// The printer watch: while the engine runs, a printer scan on a worker every
// interval (30 s), so a queue added, paused by an empty tray or removed
// reaches the broker without the link reopening and without a page asking.
//
// It asks the scheduler for its destinations (query_printers: one IPP
// request, plus one per paused queue without a known cause) rather than
// subscribing to its events: nothing to set up with a notifier, it works the
// same with a remote or socket-activated cupsd that may not be running
// between scans, and one request per 30 s costs the scheduler nothing worth
// counting. A failed scan keeps the last list and is tried again at the next
// tick; a tick while a scan still runs is skipped.
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine_events.h"
#include "core/printing/printer.h"
#include "core/support/json.h"
#include "core/support/main_timer.h"

namespace hollin {

class WorkerPool;

// A detailed scan: the printers with their reasons, or why they could not
// be listed. Called on a worker thread.
using PrinterScan = std::function<std::expected<std::vector<PrinterDetails>, std::string>()>;

// What a scan found compared with the one before it.
enum class ScanChange {
  none,     // everything as before
  first,    // nothing to compare with: the first scan since the watch started
  changed,  // the list, a status word, a printer's reasons or its message
};

struct PrinterWatchOptions {
  GMainContext* context = nullptr;  // where a scan's answer comes back to
  WorkerPool* workers = nullptr;
  std::chrono::milliseconds interval{30000};
  PrinterScan scan;  // empty = query_printers
  // Every scan that answered, on the context.
  std::function<void(const std::vector<PrinterDetails>& found, ScanChange change)> scanned;
};

class PrinterWatch {
 public:
  explicit PrinterWatch(PrinterWatchOptions options);
  PrinterWatch(const PrinterWatch&) = delete;
  PrinterWatch& operator=(const PrinterWatch&) = delete;

  // Scans now and every interval; a watch already started goes on as it is.
  void start();
  // No more scans; the answer of one still running is dropped.
  void stop();

  // The last scan's notes, by queue id (PrinterInfo::id).
  std::map<std::string, PrinterNote> notes() const;

 private:
  void tick();

  PrinterWatchOptions options_;
  MainTimer timer_;
  bool running_ = false;
  bool in_flight_ = false;
  std::uint64_t generation_ = 0;  // a start's number; older answers are dropped
  std::optional<std::vector<PrinterDetails>> last_;
  // Answers from a worker find the watch through this, or not at all.
  std::shared_ptr<PrinterWatch*> self_;
};

// The notes of a scan, by queue id.
std::map<std::string, PrinterNote> notes_of(const std::vector<PrinterDetails>& printers);

// {"<queue id>": {"reason": "out of paper", "advice": "Add paper; ..."}}
Json printer_notes_json(const std::map<std::string, PrinterNote>& notes);
// {"printers": [PrinterInfo, ...], "notes": printer_notes_json}
Json printers_changed_json(const PrintersChanged& event);

}  // namespace hollin
