/*
 * Decides which engine events become desktop notices, and words them. A failed job is announced at
 * once, but a lost link only after a delay: `on_status` starts the timer when an outage begins,
 * and `offline_for_long` speaks if nothing cancelled it first. `down_` holds one outage to one
 * timer, and `told_offline_` lets the return be announced only if the loss was. Both are cleared
 * once the link is up or no longer expected to be.
 */
#include "core/engine/engine_notices.h"

#include <cctype>
#include <utility>

#include "core/printing/job_stall.h"
#include "core/support/env_seconds.h"

namespace hollin {
namespace {

constexpr std::string_view PRODUCT = "Corvanta";

// "Connection refused" reads "connection refused" after a colon; "HTTP 503"
// stays as it is.
std::string lower_first_word(std::string_view text) {
  std::string out(text);
  // The casts matter: the cctype functions are undefined for negative char values other than EOF.
  if (out.size() >= 2 && std::isupper(static_cast<unsigned char>(out[0])) &&
      std::islower(static_cast<unsigned char>(out[1]))) {
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  }
  return out;
}

}  // namespace

std::chrono::milliseconds offline_notice_delay() {
  return env_seconds("HOLLIN_OFFLINE_NOTICE_SECONDS").value_or(DEFAULT_OFFLINE_NOTICE_DELAY);
}

std::string job_notice_id(std::string_view job_id_json) {
  // The size check keeps a lone quote from counting as both ends. For `"order-7"`, 9 characters
  // with its quotes, the 7 between them remain.
  if (job_id_json.size() >= 2 && job_id_json.front() == '"' && job_id_json.back() == '"')
    job_id_json = job_id_json.substr(1, job_id_json.size() - 2);
  return "job-" + std::string(job_id_json);
}

std::string link_summary(LinkStatus status, std::string_view reason, std::size_t printers,
                         bool signed_in) {
  if (!signed_in) return "Signed out";
  switch (status) {
    case LinkStatus::connected:
      return "Online · " + std::to_string(printers) + (printers == 1 ? " printer" : " printers");
    case LinkStatus::connecting:
      return "Connecting…";
    case LinkStatus::disconnected:
    case LinkStatus::error:
      break;
  }
  return reason.empty() ? std::string("Offline") : "Offline: " + lower_first_word(reason);
}

// The timer is made from `clock_`, which is declared, and so initialized, before it. The clock is
// held by reference and must outlive this object.
EngineNotices::EngineNotices(LinkClock& clock, std::chrono::milliseconds offline_delay,
                             std::function<bool()> enabled, JobNotifier show)
    : clock_(clock),
      offline_delay_(offline_delay),
      enabled_(std::move(enabled)),
      show_(std::move(show)),
      offline_timer_(clock_.make_timer()) {}

// The setting is read anew for each notice; without an `enabled_` function notices count as
// switched on.
void EngineNotices::send(const Notice& notice) {
  if (stopped_ || !show_ || (enabled_ && !enabled_())) return;
  show_(notice);
}

void EngineNotices::stop() {
  stopped_ = true;
  offline_timer_->cancel();
}

void EngineNotices::on_event(const EngineEvent& event) {
  if (const auto* status = std::get_if<StatusChanged>(&event)) return on_status(*status);
  // Only failures make a notice here; an untitled job reads "A print job was not printed".
  if (const auto* finished = std::get_if<JobFinished>(&event); finished && !finished->success) {
    send({.id = job_notice_id(finished->job_id_json),
          .title = (finished->title.empty() ? std::string("A print job") : finished->title) +
                   " was not printed",
          .body = finished->message,
          .priority = NoticePriority::high});
  }
}

// The link should be up while it connects, is connected or is down with a
// reason (the engine gives one only with credentials and a printer); down
// without a reason it was stopped or signed out, and nobody waits for it.
void EngineNotices::on_status(const StatusChanged& status) {
  if (status.status == LinkStatus::connected) {
    offline_timer_->cancel();
    // An outage shorter than the delay was never announced, so its end stays silent too.
    if (told_offline_) {
      send({.id = "link",
            .title = std::string(PRODUCT) + " is back online",
            .body = "Print jobs are received again.",
            .priority = NoticePriority::normal});
    }
    down_ = told_offline_ = false;
    reason_.clear();
    return;
  }
  const bool expected = status.status == LinkStatus::connecting ||
                        status.status == LinkStatus::error || !status.reason.empty();
  if (!expected) {
    // Without this cancel, a link stopped on purpose would be announced as an outage once the
    // delay ran out.
    offline_timer_->cancel();
    down_ = told_offline_ = false;
    reason_.clear();
    return;
  }
  // Stored before the early return below, so the notice gives the latest reason; a retry that
  // brings none keeps the previous one.
  if (!status.reason.empty()) reason_ = status.reason;
  if (down_) return;  // one outage, however many attempts it takes
  down_ = true;
  // The wait counts from the start of the outage: with a delay of 120 seconds, failed attempts at
  // 10 and 60 seconds do not restart it.
  offline_timer_->start(offline_delay_, false, [this] { offline_for_long(); });
}

void EngineNotices::offline_for_long() {
  const std::string reason = reason_.empty() ? std::string("Cannot connect") : reason_;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(offline_delay_).count();
  Notice notice{.id = "link",
                .title = std::string(PRODUCT) + " is offline: " + reason,
                .body = "No connection to the service for " + duration_words(seconds) + " (" +
                        reason + "). New print jobs wait there until " + std::string(PRODUCT) +
                        " is back online.",
                .priority = NoticePriority::urgent};
  // The same test as in `send`, repeated because `send` does not tell whether it showed anything.
  // `told_offline_` may be set only for a notice that goes out, or the user would hear of a return
  // without having heard of the loss.
  if (stopped_ || !show_ || (enabled_ && !enabled_())) return;
  told_offline_ = true;
  show_(notice);
}

}  // namespace hollin
