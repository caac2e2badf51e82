// The job journal: what a restarted client remembers, its bounds, and a
// process killed in the middle of writing it.
#include "core/engine/job_journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/support/fd.h"
#include "support/foundation_state.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class JobJournalTest : public ::testing::Test {
 protected:
  fs::path path() const { return home_.root() / "jobs.json"; }
  JobJournal load() {
    return JobJournal::load(path(), [this] { return now_; });
  }
  test::TempDataHome home_;
  std::int64_t now_ = 1'800'000'000;
};

TEST_F(JobJournalTest, RemembersPrintedJobsAcrossALoad) {
  {
    JobJournal journal = load();
    EXPECT_FALSE(journal.find("1").has_value());
    ASSERT_TRUE(
        journal.record({"1234567890123456789", "success", "Job 'A' printed successfully on P", 0}));
    ASSERT_TRUE(journal.record({"\"x\"", "success", "Job 'B' printed successfully on P", 0}));
  }
  JobJournal again = load();
  auto found = again.find("1234567890123456789");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (JournalEntry{"1234567890123456789", "success",
                                  "Job 'A' printed successfully on P", now_}));
  EXPECT_TRUE(again.find("\"x\"").has_value());
  EXPECT_FALSE(again.find("x").has_value()) << "a number and a string id differ";
  EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(JobJournalTest, KeepsTheLastThousandJobsOfTheLastSevenDays) {
  // 1004 jobs on disk (as a longer limit would have left them), then one more.
  std::string text = R"({"jobs":[)";
  for (int i = 0; i < 1004; ++i) {
    text += (i ? "," : "") + std::string(R"({"job_id":")") + std::to_string(i) +
            R"(","status":"success","message":"m","at":)" + std::to_string(now_) + "}";
  }
  test::write_file(path(), text + "]}");
  JobJournal journal = load();
  ASSERT_TRUE(journal.record({"1004", "success", "m", 0}));
  EXPECT_EQ(journal.entries().size(), JobJournal::MAX_ENTRIES);
  EXPECT_FALSE(journal.find("4").has_value());
  EXPECT_TRUE(journal.find("5").has_value());
  EXPECT_EQ(load().entries().size(), JobJournal::MAX_ENTRIES);

  now_ += 7 * 24 * 3600 + 1;  // a week and a second later
  EXPECT_FALSE(journal.find("1004").has_value());
  ASSERT_TRUE(journal.record({"new", "success", "m", 0}));
  EXPECT_EQ(load().entries().size(), 1u);
}

TEST_F(JobJournalTest, AnUnreadableJournalIsSetAsideNotLost) {
  const std::vector<std::string> bad = {"{", R"({"jobs":[{"job_id":1}]})", R"([])"};
  for (const auto& text : bad) {
    test::write_file(path(), text);
    JobJournal journal = load();
    EXPECT_TRUE(journal.entries().empty()) << text;
    EXPECT_EQ(test::read_file(fs::path(path().string() + ".bad")), text);
    EXPECT_FALSE(fs::exists(path()));
  }
}

// A writer killed at any moment leaves the old or the new journal, whole.
// A FIFO would block a reader until some writer came: it is refused at once
// and moved aside, so the first write makes a journal of its own.
TEST_F(JobJournalTest, AFifoInPlaceOfTheJournalIsSetAsideWithoutBlocking) {
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  auto journal = JobJournal::load(path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error reading the job journal " + path().string() + ": not a regular file\n");
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_TRUE(fs::is_fifo(path().string() + ".bad"));
  ASSERT_TRUE(journal.record({"1", "success", "ok", 0}));
  EXPECT_TRUE(fs::is_regular_file(path()));
}

TEST_F(JobJournalTest, SurvivesASigkillMidWrite) {
  for (int round = 0; round < 5; ++round) {
    fs::remove(path());
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      JobJournal journal = JobJournal::load(path());
      for (int i = 0;; ++i) {
        (void)journal.record({std::to_string(i), "success", std::string(2000, 'm'), 0});
      }
    }
    // Let it write for a while, then kill it without warning.
    for (int i = 0; i < 200 && !fs::exists(path()); ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * round));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    JobJournal journal = JobJournal::load(path());
    EXPECT_FALSE(fs::exists(path().string() + ".bad")) << "round " << round;
    ASSERT_FALSE(journal.entries().empty());
    // Whole: ids 0..n-1 (or the newest thousand of them) in order.
    const auto& entries = journal.entries();
    for (std::size_t i = 1; i < entries.size(); ++i) {
      EXPECT_EQ(std::stoll(entries[i].job_id), std::stoll(entries[i - 1].job_id) + 1);
    }
  }
}

TEST_F(JobJournalTest, KeepsTheFollowedCupsJobsBesideThePrintedOnes) {
  const std::vector<FollowedJob> followed = {
      {"Kitchen_Q", "Kitchen", 41, "Order #12", now_, 0},
      {"Bar", "Bar", 42, "Order \"13\"", now_, now_ + 5},
  };
  {
    JobJournal journal = load();
    ASSERT_TRUE(journal.record({"1", "success", "m", 0}));
    ASSERT_TRUE(journal.set_followed(followed));
  }
  JobJournal again = load();
  EXPECT_EQ(again.followed(), followed);
  EXPECT_TRUE(again.find("1").has_value());
  // A printed job recorded later keeps them.
  ASSERT_TRUE(again.record({"2", "success", "m", 0}));
  EXPECT_EQ(load().followed(), followed);
  ASSERT_TRUE(again.set_followed({}));
  EXPECT_TRUE(load().followed().empty());
  EXPECT_EQ(load().entries().size(), 2u);
}

TEST_F(JobJournalTest, AnOlderJournalLoadsAndADamagedFollowedJobIsDroppedAlone) {
  const std::string printed =
      R"({"job_id":"1","status":"success","message":"m","at":)" + std::to_string(now_) + "}";
  test::write_file(path(), R"({"jobs":[)" + printed + "]}");
  EXPECT_EQ(load().entries().size(), 1u);
  EXPECT_TRUE(load().followed().empty());
  EXPECT_TRUE(load().shares().empty());

  test::write_file(path(), R"({"jobs":[)" + printed + R"(],"followed":[
      {"queue":"Q","printer":"P","cups_job_id":7,"title":"T","submitted_at":1,"held_since":0},
      {"queue":"Q","printer":"P","cups_job_id":"8","title":"T","submitted_at":1,"held_since":0}]})");
  JobJournal journal = load();
  EXPECT_EQ(journal.entries().size(), 1u);
  EXPECT_EQ(journal.followed(), (std::vector<FollowedJob>{{"Q", "P", 7, "T", 1, 0}}));
  EXPECT_FALSE(fs::exists(path().string() + ".bad"));

  test::write_file(path(), R"({"jobs":[)" + printed + R"(],"followed":{}})");
  EXPECT_TRUE(load().followed().empty());
  EXPECT_EQ(load().entries().size(), 1u);
}

// A printer's share of a job goes from pending to taken, and the job's done
// entry replaces its shares; a restart at each step finds what was written.
TEST_F(JobJournalTest, PrinterSharesArePendingThenTakenThenDone) {
  const PrinterShare pending{"7", "Counter Laser", "Order 7", now_, 1500, false, "", 0};
  PrinterShare taken = pending;
  taken.taken = true;
  taken.queue = "Counter_Laser";
  taken.cups_job_id = 41;
  const PrinterShare other{"7", "Kitchen", "Order 7", now_, 1500, false, "", 0};
  const PrinterShare later{"8", "Kitchen", "Order 8", now_, 20, true, "", 0};

  ASSERT_TRUE(load().put_share(pending));
  EXPECT_EQ(load().share("7", "Counter Laser"), pending);
  EXPECT_FALSE(load().share("7", "Kitchen").has_value()) << "shares are per printer";
  EXPECT_FALSE(load().share("8", "Counter Laser").has_value()) << "and per job";

  JobJournal journal = load();
  ASSERT_TRUE(journal.put_share(taken));
  ASSERT_TRUE(journal.put_share(other));
  ASSERT_TRUE(journal.put_share(later));
  EXPECT_EQ(load().shares(), (std::vector<PrinterShare>{taken, other, later}));
  ASSERT_TRUE(journal.drop_share("7", "Kitchen"));
  EXPECT_EQ(load().shares(), (std::vector<PrinterShare>{taken, later}));

  ASSERT_TRUE(journal.record({"7", "success", "Job 'Order 7' printed successfully on Kitchen", 0}));
  JobJournal again = load();
  EXPECT_EQ(again.shares(), (std::vector<PrinterShare>{later}));
  EXPECT_TRUE(again.find("7").has_value());

  // Shares age out with the entries; a damaged one is dropped alone.
  now_ += 7 * 24 * 3600 + 1;
  ASSERT_TRUE(again.put_share({"9", "P", "T", 0, 1, false, "", 0}));
  EXPECT_EQ(load().shares().size(), 1u);
  std::string text = test::read_file(path()).value_or("");
  auto at = text.find("\"cups_job_id\": 0");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 16, "\"cups_job_id\": \"0\"");
  test::write_file(path(), text);
  EXPECT_TRUE(load().shares().empty());
  EXPECT_FALSE(fs::exists(path().string() + ".bad"));
}

// A full disk: every write fails, the records stay in memory and answer, one
// line says so for the whole run of failures, and the next good write saves
// everything.
TEST_F(JobJournalTest, AFullDiskKeepsTheRecordsInMemoryAndSaysSoOnce) {
  JobJournal journal = load();
  ASSERT_TRUE(journal.record({"1", "success", "m", 0}));
  FileOps real = file_ops();
  file_ops().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  ::testing::internal::CaptureStderr();
  auto first = journal.record({"2", "success", "m2", 0});
  auto second = journal.put_share({"3", "P", "T", 0, 1, false, "", 0});
  auto third = journal.record({"4", "success", "m4", 0});
  std::string said = ::testing::internal::GetCapturedStderr();
  file_ops() = real;

  EXPECT_EQ(first ? "ok" : first.error(), "No space left on device");
  EXPECT_EQ(second ? "ok" : second.error(), "No space left on device");
  EXPECT_EQ(third ? "ok" : third.error(), "No space left on device");
  EXPECT_EQ(said,
            "Failed to write the job journal: No space left on device; its records are kept in "
            "memory until a write succeeds\n");
  EXPECT_TRUE(journal.find("2").has_value());
  EXPECT_TRUE(journal.share("3", "P").has_value());
  EXPECT_EQ(load().entries().size(), 1u) << "the file still holds what it held";

  ASSERT_TRUE(journal.record({"5", "success", "m5", 0}));
  JobJournal again = load();
  EXPECT_EQ(again.entries().size(), 4u);
  EXPECT_TRUE(again.share("3", "P").has_value());

  // A later failure is said again, once.
  file_ops().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  ::testing::internal::CaptureStderr();
  (void)journal.record({"6", "success", "m6", 0});
  said = ::testing::internal::GetCapturedStderr();
  file_ops() = real;
  EXPECT_NE(said, "");
}

}  // namespace
}  // namespace hollin
