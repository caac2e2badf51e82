/*
 * Sends "register" frames on two paths. For a new link, scan() and link_opened() run side by side,
 * and whichever finishes last leads to send_register(), which uses the scan up; a later link
 * therefore needs a fresh scan() before its link_opened(). Afterwards lists come through
 * printers_scanned(), sent at once, or printers_watched(), paced by debounce_ and its timer. Both
 * paths share printers_, the newest known list, and each send restarts the gap and cancels the
 * timer, so a waiting change is not sent twice.
 */
#include "core/engine/registration.h"

#include <utility>

#include "core/engine/broker_frames.h"
#include "core/engine/engine_log.h"
#include "core/printing/printer.h"
#include "core/state/storage.h"
#include "core/support/console.h"
#include "core/support/main_loop.h"
#include "core/support/worker_pool.h"

namespace hollin {

Registration::Registration(AppStateWrapper& state, RegistrationOptions options)
    : state_(state), options_(std::move(options)), self_(std::make_shared<Registration*>(this)) {}

namespace {

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

}  // namespace

void Registration::scan() {
  const std::uint64_t scan = ++scans_;
  scanned_.reset();
  register_pending_ = false;
  registered_ = false;
  // Holds its own copy of the function, so the worker can run it even after this object is gone.
  auto scan_now = [list = options_.list_printers] {
    return list ? list() : ScanResult(enumerate_printers());
  };
  std::weak_ptr<Registration*> self = self_;
  GMainContext* loop = options_.context;
  auto queued = options_.workers->submit([self, loop, scan, scan_now] {
    ScanResult found = scan_now();
    post_to_loop(loop, [self, scan, found] {
      auto alive = self.lock();
      if (!alive) return;
      Registration& registration = **alive;
      if (registration.scans_ != scan) return;
      registration.scanned_ = found;
      if (registration.register_pending_) registration.send_register();
    });
  });
  // When the pool takes no task, the scan runs here on the calling thread. register_pending_ was
  // cleared above, so the result waits for link_opened() to send it.
  if (!queued) scanned_ = scan_now();
}

void Registration::link_opened(std::string client_id) {
  client_id_ = std::move(client_id);
  register_pending_ = true;
  if (scanned_) send_register();
}

void Registration::send_register() {
  register_pending_ = false;
  ScanResult found = std::move(*scanned_);
  scanned_.reset();
  std::vector<PrinterInfo> list;
  if (found) {
    list = std::move(*found);
  } else {
    write_log_entry(
        state_, log_entry(PRINTER_SCAN_ERROR, "error", "list_printers failed: " + found.error()),
        LogSave::later);
    // A failed scan registers the last known list again, which is empty if there has been none
    // yet.
    list = printers_;
  }
  printers_ = list;
  const std::string name = registered_name();
  write_log_entry(
      state_,
      log_entry(CLOUD_SYNC, "success",
                "Registering device with " + std::to_string(list.size()) + " printers."),
      LogSave::later);
  options_.send(broker::register_frame(client_id_, name, list));
  registered_ = true;
  debounce_.sent(now());
  debounce_timer_.cancel();
  // The broker hears from us before the disk is flushed: the open's entries
  // go to the file in one save, after "register" is on its way.
  if (auto saved = state_.save(); !saved)
    error_line("Failed to write a log entry: " + saved.error());
}

void Registration::printers_scanned(std::vector<PrinterInfo> printers, const std::string& client_id,
                                    bool link_open) {
  printers_ = std::move(printers);
  if (!link_open || client_id.empty()) return;
  options_.send(broker::register_frame(client_id, registered_name(), printers_));
  // It carries the newest list: a watched change waiting for the gap is in it.
  debounce_.sent(now());
  debounce_timer_.cancel();
}

void Registration::link_down() {
  register_pending_ = false;
  registered_ = false;
  debounce_.drop();
  debounce_timer_.cancel();
}

void Registration::printers_watched(std::vector<PrinterInfo> printers) {
  // Compared before the move below. printers_ is updated even when nothing is sent, so the next
  // scan is compared with this one and not with the last frame.
  const bool changed = printers != printers_;
  printers_ = std::move(printers);
  // Before the link's own "register" the list is only kept: that one sends
  // its scan.
  if (!changed || !registered_ || client_id_.empty()) return;
  std::chrono::milliseconds wait = debounce_.change(now());
  if (wait == std::chrono::milliseconds::zero()) {
    send_watched();
  } else if (!debounce_timer_.active()) {
    // With a 5000 ms gap and a "register" at 0 s, a change at 2 s starts a 3000 ms timer. Another
    // at 4 s finds it active and only updates printers_, so one frame at 5 s carries both.
    debounce_timer_.start(options_.context, wait, false, [this] {
      if (debounce_.waiting()) send_watched();
    });
  }
}

void Registration::send_watched() {
  // Called from the timer, this does nothing, because a one-shot MainTimer forgets its source
  // before it fires; called directly, it stops a pending run.
  debounce_timer_.cancel();
  options_.send(broker::register_frame(client_id_, registered_name(), printers_));
  debounce_.sent(now());
}

std::string Registration::registered_name() {
  if (computer_name_) return *computer_name_;
  std::string name = broker::registered_computer_name(get_computer_name());
  // An empty name is not kept, so the next frame asks for it again.
  if (!name.empty()) computer_name_ = name;
  return name;
}

}  // namespace hollin
