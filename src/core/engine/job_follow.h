#pragma once
// The engine's follow-up of the CUPS jobs it submitted: one JobWatch, polled
// from a worker every `interval` while a job is followed or a printer is
// marked, so the scheduler's answers never hold up the main loop. Reports and
// the printers' marks come back on the main context.
//
// A mark says why a printer's last job did not end well ("out of paper"), or
// why one has not completed. It stays until the printer is seen working
// again: a later job on it ends well, a job that had not completed prints
// after all, or it is seen idle after having been seen stopped or printing
// since the mark (an aborted job leaves its queue idle at once, which proves
// nothing).
#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/printing/job_verdict.h"
#include "core/state/models.h"

namespace hollin {

// Called on the main context, never during a call into JobFollow.
struct JobFollowHooks {
  std::function<void(const JobReport&)> report;       // once per report
  std::function<void(const FollowedJob&)> completed;  // once per job seen completed, after reports
  std::function<void()> alerts_changed;               // a mark came or went
  std::function<void(const std::vector<FollowedJob>&)> followed_changed;  // to keep them
};

struct JobFollowOptions {
  std::chrono::milliseconds interval{5000};
  JobWatchLimits limits;
  JobWatchQueries queries;  // the watch's, and the printer query that clears marks
};

class JobFollow {
 public:
  JobFollow(GMainContext* context, JobFollowOptions options, JobFollowHooks hooks);
  ~JobFollow();  // a poll still running is left to finish; its answer is dropped
  JobFollow(const JobFollow&) = delete;
  JobFollow& operator=(const JobFollow&) = delete;

  // Follows these jobs from the next poll on (the same CUPS id twice is kept once).
  void follow(std::vector<FollowedJob> jobs);
  // A printer scan: an idle printer seen busy since its mark loses the mark.
  void printers_seen(const std::vector<PrinterInfo>& printers);
  // No more polls (the engine is shutting down); a running one still lands.
  void stop();

  // Printer name -> reason, for the view.
  std::map<std::string, std::string> alerts() const;
  // Every job still followed, oldest CUPS id first.
  std::vector<FollowedJob> followed() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// {"<printer name>": "<reason>"}
Json alerts_json(const std::map<std::string, std::string>& alerts);

}  // namespace hollin
