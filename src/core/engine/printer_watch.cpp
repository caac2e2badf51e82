/*
 * Runs printer scans on a worker and takes each answer back to the main loop, where it is compared
 * with the last list and handed to the scanned callback. start() and the repeating timer both go
 * through tick(). generation_ ties an answer to the start that asked for it, and self_ tells the
 * answer whether the watch still exists. The free functions turn a scan's notes into a map and the
 * results into JSON.
 */
#include "core/engine/printer_watch.h"

#include <utility>

#include "core/support/main_loop.h"
#include "core/support/worker_pool.h"

namespace hollin {

PrinterWatch::PrinterWatch(PrinterWatchOptions options)
    : options_(std::move(options)), self_(std::make_shared<PrinterWatch*>(this)) {}

void PrinterWatch::start() {
  if (running_) return;
  running_ = true;
  // A new number makes answers from an earlier start stale, so with in_flight_ cleared tick() can
  // scan at once even if an old scan still runs.
  ++generation_;
  last_.reset();
  in_flight_ = false;
  tick();
  timer_.start(options_.context, options_.interval, true, [this] { tick(); });
}

void PrinterWatch::stop() {
  running_ = false;
  ++generation_;
  in_flight_ = false;
  timer_.cancel();
}

void PrinterWatch::tick() {
  if (!running_ || in_flight_) return;
  PrinterScan scan = options_.scan ? options_.scan : PrinterScan(query_printers);
  std::weak_ptr<PrinterWatch*> self = self_;
  GMainContext* loop = options_.context;
  const std::uint64_t generation = generation_;
  // The worker uses only its own copies and leaves the watch alone; the posted lambda touches it,
  // after lock() has succeeded.
  auto queued = options_.workers->submit([self, loop, generation, scan] {
    auto found = scan();
    post_to_loop(loop, [self, generation, found = std::move(found)] {
      auto alive = self.lock();
      if (!alive) return;
      PrinterWatch& watch = **alive;
      if (watch.generation_ != generation) return;
      watch.in_flight_ = false;
      if (!found) return;  // the last list stands; the next tick asks again
      ScanChange change = !watch.last_             ? ScanChange::first
                          : *watch.last_ != *found ? ScanChange::changed
                                                   : ScanChange::none;
      // Stored before the callback, so notes() called from inside it already reads the new list.
      watch.last_ = *found;
      if (watch.options_.scanned) watch.options_.scanned(*found, change);
    });
  });
  // A closed pool (the engine is stopping) scans no more.
  in_flight_ = queued.has_value();
}

std::map<std::string, PrinterNote> PrinterWatch::notes() const {
  return last_ ? notes_of(*last_) : std::map<std::string, PrinterNote>{};
}

std::map<std::string, PrinterNote> notes_of(const std::vector<PrinterDetails>& printers) {
  std::map<std::string, PrinterNote> notes;
  for (const PrinterDetails& printer : printers) {
    // try_emplace keeps the first note if two printers share an id; a printer without a note gets
    // no entry.
    if (printer.note) notes.try_emplace(printer.info.id, *printer.note);
  }
  return notes;
}

Json printer_notes_json(const std::map<std::string, PrinterNote>& notes) {
  Json out = Json::object();
  for (const auto& [id, note] : notes) {
    out[id] = {{"reason", note.reason}, {"advice", note.advice}};
  }
  return out;
}

Json printers_changed_json(const PrintersChanged& event) {
  Json printers = Json::array();
  for (const PrinterInfo& printer : event.printers) printers.push_back(to_json(printer));
  return {{"printers", std::move(printers)}, {"notes", printer_notes_json(event.notes)}};
}

}  // namespace hollin
