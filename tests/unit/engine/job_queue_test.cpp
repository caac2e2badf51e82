// The print jobs' lane: how many run, which wait, which are refused, and in
// what order the waiting ones start.
#include "core/engine/job_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hollin {
namespace {

broker::PrintJob job(const std::string& id, std::size_t bytes) {
  broker::PrintJob out;
  out.job_id_json = id;
  static const std::string document(1000, 'x');
  out.content = std::string_view(document).substr(0, bytes);
  return out;
}

std::string word(JobQueue::Admission admission) {
  switch (admission) {
    case JobQueue::Admission::run:
      return "run";
    case JobQueue::Admission::waiting:
      return "waiting";
    case JobQueue::Admission::refused:
      return "refused";
  }
  return "?";
}

// Two run, three may wait with 250 bytes between them.
TEST(JobQueue, BoundsTheWaitInJobsAndBytes) {
  struct Case {
    std::string name;
    std::vector<std::size_t> sizes;
    std::vector<std::string> admissions;
  };
  const std::vector<Case> cases = {
      {"places free", {10, 10}, {"run", "run"}},
      {"then the wait",
       {10, 10, 10, 10, 10, 10},
       {"run", "run", "waiting", "waiting", "waiting", "refused"}},
      {"bytes", {900, 900, 200, 100, 10}, {"run", "run", "waiting", "refused", "waiting"}},
      {"one large job waits alone", {1, 1, 1000, 1}, {"run", "run", "waiting", "refused"}},
      {"an empty document fills no bytes",
       {1, 1, 250, 0, 1},
       {"run", "run", "waiting", "waiting", "refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobQueue queue({.running = 2, .waiting = 3, .waiting_bytes = 250});
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      auto next = job(std::to_string(i), c.sizes[i]);
      seen.push_back(word(queue.admit(next)));
      // A refused job is left with the caller, whole.
      if (seen.back() == "refused") {
        EXPECT_EQ(next.job_id_json, std::to_string(i));
      }
    }
    EXPECT_EQ(seen, c.admissions);
  }
}

TEST(JobQueue, WaitingJobsStartInTurnAsRunningOnesEnd) {
  JobQueue queue({.running = 2, .waiting = 3, .waiting_bytes = 250});
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    auto next = job(id, 50);
    queue.admit(next);
  }
  EXPECT_EQ(queue.running(), 2u);
  EXPECT_EQ(queue.waiting(), 3u);
  EXPECT_EQ(queue.waiting_bytes(), 150u);
  auto started = queue.finished();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->job_id_json, "c");
  EXPECT_EQ(queue.running(), 2u);
  EXPECT_EQ(queue.waiting_bytes(), 100u);
  // A job arriving now waits behind the others, not ahead of them.
  auto late = job("f", 10);
  EXPECT_EQ(word(queue.admit(late)), "waiting");

  std::vector<std::string> answered;
  for (auto& waiting : queue.take_waiting()) answered.push_back(waiting.job_id_json);
  EXPECT_EQ(answered, (std::vector<std::string>{"d", "e", "f"}));
  EXPECT_EQ(queue.waiting_bytes(), 0u);
  EXPECT_FALSE(queue.finished());
  EXPECT_FALSE(queue.finished());
  EXPECT_EQ(queue.running(), 0u);
  // Places free again: a new job runs at once.
  auto again = job("g", 10);
  EXPECT_EQ(word(queue.admit(again)), "run");
}

}  // namespace
}  // namespace hollin
