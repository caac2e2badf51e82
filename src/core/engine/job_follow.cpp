// The engine's follow-up of its CUPS jobs (see job_follow.h).
#include "core/engine/job_follow.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "core/support/console.h"
#include "core/support/main_loop.h"
#include "core/support/main_timer.h"
#include "core/support/worker_pool.h"

namespace hollin {
namespace {

struct Mark {
  std::string queue;
  std::string reason;
  bool seen_busy = false;  // stopped or printing since the mark was set
};

// What one poll found, carried back to the main context.
struct PollResult {
  std::vector<JobReport> reports;
  // Printers of jobs that completed, or left the watch unreported.
  std::vector<std::string> ended_well;
  std::vector<FollowedJob> completed;
  std::map<std::string, CupsPrinterState> queue_states;  // marked queue -> its state
};

PollResult poll_once(JobWatch& watch, const std::vector<std::string>& marked_queues,
                     const JobWatchQueries& queries) {
  PollResult result;
  std::vector<FollowedJob> before = watch.followed();
  result.reports = watch.poll();
  std::set<int> still;
  for (const FollowedJob& job : watch.followed()) still.insert(job.cups_job_id);
  for (const JobReport& report : result.reports) still.insert(report.job.cups_job_id);
  result.completed = watch.take_completed();
  std::set<int> completed;
  for (const FollowedJob& job : result.completed) completed.insert(job.cups_job_id);
  for (const FollowedJob& job : before) {
    // A job reported as waiting that leaves unprinted (canceled) proves nothing.
    bool well = job.waiting.empty() || completed.contains(job.cups_job_id);
    if (!still.contains(job.cups_job_id) && well) result.ended_well.push_back(job.printer);
  }
  for (const std::string& queue : marked_queues) {
    if (auto status = queries.queue(queue)) result.queue_states[queue] = status->state;
  }
  return result;
}

}  // namespace

struct JobFollow::Impl : std::enable_shared_from_this<JobFollow::Impl> {
  GMainContext* context;
  JobFollowOptions options;
  JobFollowHooks hooks;
  MainTimer timer;
  // The watch is the poll's while one runs (null here), so it is only ever
  // used by one thread at a time; jobs followed meanwhile wait in `incoming`.
  std::shared_ptr<JobWatch> watch;
  std::vector<FollowedJob> in_poll;  // what the running poll follows
  std::vector<FollowedJob> incoming;
  std::map<std::string, Mark> marks;  // by printer name
  std::vector<FollowedJob> kept;      // last list handed to followed_changed
  bool stopped = false;

  Impl(GMainContext* c, JobFollowOptions o, JobFollowHooks h)
      : context(g_main_context_ref(c)),
        options(std::move(o)),
        hooks(std::move(h)),
        watch(std::make_shared<JobWatch>(options.limits, options.queries)) {}
  ~Impl() {
    timer.cancel();
    g_main_context_unref(context);
  }

  std::vector<FollowedJob> followed() const {
    std::vector<FollowedJob> all = watch ? watch->followed() : in_poll;
    for (const FollowedJob& job : incoming) {
      bool known = std::ranges::any_of(
          all, [&](const FollowedJob& other) { return other.cups_job_id == job.cups_job_id; });
      if (!known) all.push_back(job);
    }
    std::ranges::sort(all, {}, &FollowedJob::cups_job_id);
    return all;
  }

  void keep_followed() {
    std::vector<FollowedJob> now = followed();
    if (now == kept) return;
    kept = now;
    if (hooks.followed_changed) hooks.followed_changed(kept);
  }

  // The timer runs only while there is something to ask the scheduler about.
  void schedule() {
    bool busy = !watch || !watch->empty() || !incoming.empty() || !marks.empty();
    if (busy && !stopped && !timer.active()) {
      timer.start(context, options.interval, true, [this] { poll(); });
    } else if ((!busy || stopped) && timer.active()) {
      timer.cancel();
    }
  }

  void follow(std::vector<FollowedJob> jobs) {
    bool marked = false;
    for (FollowedJob& job : jobs) {
      // A job reported as not completing, stopped or held before a restart
      // marks its printer again.
      const std::string& why = job.waiting.empty() ? job.stalled : job.waiting;
      if (!why.empty() && !marks.contains(job.printer)) {
        marks[job.printer] = Mark{job.queue, why, false};
        marked = true;
      }
      if (watch) {
        watch->follow(std::move(job));
      } else {
        incoming.push_back(std::move(job));
      }
    }
    keep_followed();
    schedule();
    if (marked) {
      // Hooks are never called from within a call into JobFollow.
      std::weak_ptr<Impl> self = weak_from_this();
      post_to_loop(context, [self] {
        auto inner = self.lock();
        if (inner && inner->hooks.alerts_changed) inner->hooks.alerts_changed();
      });
    }
  }

  void poll() {
    if (!watch) return;  // the last poll is still running
    std::vector<std::string> queues;
    for (const auto& [printer, mark] : marks) queues.push_back(mark.queue);
    in_poll = watch->followed();
    std::weak_ptr<Impl> self = weak_from_this();
    GMainContext* loop = context;
    auto task = [self, loop, held = watch, queues = std::move(queues), queries = options.queries] {
      auto result = std::make_shared<PollResult>(poll_once(*held, queues, queries));
      post_to_loop(loop, [self, held, result] {
        if (auto inner = self.lock()) inner->landed(held, std::move(*result));
      });
    };
    if (auto queued = run_in_background(std::move(task)); !queued) {
      // The pool refuses work while the program exits; the jobs stay followed.
      error_line("Cannot follow the print jobs: " + queued.error());
      return;
    }
    watch.reset();
  }

  void landed(std::shared_ptr<JobWatch> back, PollResult result) {
    watch = std::move(back);
    for (FollowedJob& job : incoming) watch->follow(std::move(job));
    incoming.clear();
    in_poll.clear();

    bool marks_changed = false;
    // Marks first: a later job that ended well clears a mark, and a report of
    // this same poll sets one again.
    for (const std::string& printer : result.ended_well) marks_changed |= marks.erase(printer) > 0;
    marks_changed |= settle_marks([&](const std::string&, const Mark& mark) -> std::optional<bool> {
      auto state = result.queue_states.find(mark.queue);
      if (state == result.queue_states.end()) return std::nullopt;
      return state->second == CupsPrinterState::idle;
    });
    for (const JobReport& report : result.reports) {
      if (report.trouble == JobTrouble::printed_late) {
        marks_changed |= marks.erase(report.job.printer) > 0;
      } else {
        marks[report.job.printer] = Mark{report.job.queue, report.reason, false};
        marks_changed = true;
      }
    }

    for (const JobReport& report : result.reports) {
      if (hooks.report) hooks.report(report);
    }
    for (const FollowedJob& job : result.completed) {
      if (hooks.completed) hooks.completed(job);
    }
    if (marks_changed && hooks.alerts_changed) hooks.alerts_changed();
    keep_followed();
    schedule();
  }

  // `idle_of` says whether a marked printer is idle now (nullopt: not known).
  // A printer seen stopped or printing is noted; one seen idle after that
  // loses its mark. True when a mark went.
  template <class IdleOf>
  bool settle_marks(IdleOf idle_of) {
    bool cleared = false;
    for (auto it = marks.begin(); it != marks.end();) {
      std::optional<bool> idle = idle_of(it->first, it->second);
      if (idle && !*idle) it->second.seen_busy = true;
      if (idle && *idle && it->second.seen_busy) {
        it = marks.erase(it);
        cleared = true;
      } else {
        ++it;
      }
    }
    return cleared;
  }

  void printers_seen(const std::vector<PrinterInfo>& printers) {
    bool changed =
        settle_marks([&](const std::string& name, const Mark& mark) -> std::optional<bool> {
          auto found = std::ranges::find_if(printers, [&](const PrinterInfo& printer) {
            return printer.name == name || printer.id == mark.queue;
          });
          if (found == printers.end() || found->status == "Unknown") return std::nullopt;
          return found->status == "Idle";
        });
    if (changed && hooks.alerts_changed) hooks.alerts_changed();
    schedule();
  }
};

JobFollow::JobFollow(GMainContext* context, JobFollowOptions options, JobFollowHooks hooks)
    : impl_(std::make_shared<Impl>(context, std::move(options), std::move(hooks))) {}

JobFollow::~JobFollow() = default;

void JobFollow::follow(std::vector<FollowedJob> jobs) { impl_->follow(std::move(jobs)); }

void JobFollow::printers_seen(const std::vector<PrinterInfo>& printers) {
  impl_->printers_seen(printers);
}

void JobFollow::stop() {
  impl_->stopped = true;
  impl_->timer.cancel();
}

std::map<std::string, std::string> JobFollow::alerts() const {
  std::map<std::string, std::string> out;
  for (const auto& [printer, mark] : impl_->marks) out.emplace(printer, mark.reason);
  return out;
}

std::vector<FollowedJob> JobFollow::followed() const { return impl_->followed(); }

Json alerts_json(const std::map<std::string, std::string>& alerts) {
  Json out = Json::object();
  for (const auto& [printer, reason] : alerts) out[printer] = reason;
  return out;
}

}  // namespace hollin
