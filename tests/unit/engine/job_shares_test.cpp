// A job's printer shares in the journal across runs of the program: a job
// that comes again prints only on the printers that have not taken it, and a
// share a run left pending (it ended between handing the job over and
// hearing back) is settled by asking the printer before printing again.
// hollin-test: cups with-cupsd
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/engine/job_journal.h"
#include "core/printing/base64.h"
#include "core/printing/print_job.h"
#include "core/state/storage.h"
#include "support/printing_fixture.h"

namespace hollin {
namespace {

using testing::add_queue;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

const std::string PDF = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

std::string success(std::string_view title, std::string_view printer) {
  return "Job '" + std::string(title) + "' printed successfully on " + std::string(printer);
}

class JobShares : public testing::PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    data_env_.emplace("XDG_DATA_HOME", data_.path().string());
    state_ = std::make_unique<AppStateWrapper>(AppState{}, nullptr);
    restart();
  }
  void TearDown() override {
    state_.reset();
    data_env_.reset();
    PrintingTest::TearDown();
  }

  // The journal as a restarted program reads it from its file.
  void restart() {
    journal_ = std::make_shared<JobJournal>(JobJournal::load(data_.path() / "jobs.json"));
  }
  void select(std::vector<std::string> printers) {
    ASSERT_TRUE(state_->with_lock(
        [&](AppState& s) { s.settings.selected_printers = std::move(printers); }));
  }
  // Runs job `key` to the selected printers with its shares in the journal:
  // the answer's message or error.
  std::string run(const std::string& key, const std::string& title,
                  const std::string& document = PDF) {
    return run_base64(key, title, base64::encode(document));
  }
  std::string run_base64(const std::string& key, const std::string& title,
                         const std::string& content) {
    JournalShares shares(journal_, key);
    auto printed = run_print_job(*state_, {.job_id = key,
                                           .title = title,
                                           .content_type = "pdf_base64",
                                           .content = content,
                                           .shares = &shares});
    return printed.answer ? "ok: " + printed.answer->message : "error: " + printed.answer.error();
  }
  std::vector<std::string> log_messages() {
    std::vector<std::string> messages;
    auto logs = state_->with_lock([](AppState& s) { return s.print_logs; });
    for (const PrintLog& entry : *logs) messages.push_back(entry.message);
    return messages;
  }
  // Marks the share as a run that ended before hearing back leaves it.
  void forget_taken(const std::string& key, const std::string& printer) {
    auto share = journal_->share(key, printer);
    ASSERT_TRUE(share.has_value());
    share->taken = false;
    share->queue.clear();
    share->cups_job_id = 0;
    ASSERT_TRUE(journal_->put_share(*share));
  }

  testing::ScratchDir data_{"hollin-data"};
  std::optional<ScopedEnv> data_env_;
  std::unique_ptr<AppStateWrapper> state_;
  std::shared_ptr<JobJournal> journal_;
};

// Two printers, the second failing: the broker hears "error" and sends the
// job again; only the failing printer is given it again, and once it works
// the job is done on both, each printing it once.
TEST_F(JobShares, ARedeliveryPrintsOnlyWhereTheJobWasNotTaken) {
  add_queue("Front_Laser", "Front Laser");
  select({"Front Laser", "Back Laser"});
  const std::string missing =
      "error: Job 'Order 5' failed on Back Laser: Printer 'Back Laser' not found";

  EXPECT_EQ(run("5", "Order 5"), missing);
  auto jobs = new_jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(journal_->share("5", "Front Laser"),
            (PrinterShare{"5", "Front Laser", "Order 5", journal_->share("5", "Front Laser")->at,
                          PDF.size(), true, "Front_Laser", jobs[0].id}));
  EXPECT_FALSE(journal_->share("5", "Back Laser").has_value()) << "a failure keeps no share";

  restart();
  EXPECT_EQ(run("5", "Order 5"), missing);
  EXPECT_EQ(new_jobs(1).size(), 1u) << "Front Laser took it before";

  add_queue("Back_Laser", "Back Laser");
  restart();
  EXPECT_EQ(run("5", "Order 5"), "ok: " + success("Order 5", "Back Laser"));
  jobs = new_jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].printer, "Back_Laser");
  const std::string failed = missing.substr(std::string("error: ").size());
  std::vector<std::string> logged = {success("Order 5", "Front Laser"), failed, failed,
                                     success("Order 5", "Back Laser")};
  EXPECT_EQ(log_messages(), logged);

  // Sent again with a document that can no longer be read: the printers
  // that took it still answer for it.
  EXPECT_EQ(run_base64("5", "Order 5", "@@@@"), "ok: " + success("Order 5", "Back Laser"));
  EXPECT_EQ(new_jobs(2).size(), 2u);

  // A job every printer took, sent again, prints nowhere.
  select({"Back Laser", "Front Laser"});
  EXPECT_EQ(run("6", "Order 6"), "ok: " + success("Order 6", "Front Laser"));
  EXPECT_EQ(run("6", "Order 6"), "ok: " + success("Order 6", "Front Laser"));
  EXPECT_EQ(new_jobs(4).size(), 4u);
}

// A share left pending: the queue is asked for a job of the share's name,
// created since and of its size. Found, the job is not given again (and its
// CUPS job is known); otherwise the queue's job is another one and the job
// is printed.
TEST_F(JobShares, APendingShareIsSettledByAskingTheQueue) {
  add_queue("Front_Laser", "Front Laser");
  select({"Front Laser"});
  const auto later = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
  struct Case {
    std::string what;
    std::function<void(PrinterShare&)> change;
    bool printed_again;
  };
  const Case cases[] = {
      {"taken before the end", [](PrinterShare&) {}, false},
      {"another size", [](PrinterShare& s) { s.size += 2048; }, true},
      {"another name", [](PrinterShare& s) { s.name = "Order X"; }, true},
      {"pending since after the queue's job", [&](PrinterShare& s) { s.at = later; }, true},
  };
  std::size_t expected = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string key = std::to_string(i);
    EXPECT_EQ(run(key, "Order " + key), "ok: " + success("Order " + key, "Front Laser")) << c.what;
    ++expected;
    auto share = journal_->share(key, "Front Laser");
    ASSERT_TRUE(share.has_value()) << c.what;
    share->taken = false;
    share->queue.clear();
    share->cups_job_id = 0;
    c.change(*share);
    ASSERT_TRUE(journal_->put_share(*share));
    restart();

    EXPECT_EQ(run(key, "Order " + key), "ok: " + success("Order " + key, "Front Laser")) << c.what;
    if (c.printed_again) ++expected;
    auto jobs = new_jobs(expected);
    ASSERT_EQ(jobs.size(), expected) << c.what;
    auto settled = journal_->share(key, "Front Laser");
    ASSERT_TRUE(settled.has_value()) << c.what;
    EXPECT_TRUE(settled->taken) << c.what;
    EXPECT_EQ(settled->cups_job_id, jobs.back().id) << c.what;
  }
}

// A simulated printer's share is settled by its file: written since, of the
// document's size.
TEST_F(JobShares, APendingShareOnASimulatedPrinterIsSettledByItsFile) {
  select({"Simulated_Desk"});
  const std::filesystem::path file = debug_print_file("Simulated_Desk", "pdf");

  EXPECT_EQ(run("1", "Order 1"), "ok: " + success("Order 1", "Simulated_Desk"));
  ASSERT_EQ(read_file(file), PDF);
  // Marked, so a second printing would show.
  write_file(file, std::string(PDF.size(), 'X'));
  forget_taken("1", "Simulated_Desk");
  restart();
  EXPECT_EQ(run("1", "Order 1"), "ok: " + success("Order 1", "Simulated_Desk"));
  EXPECT_EQ(read_file(file), std::string(PDF.size(), 'X')) << "not written again";
  EXPECT_TRUE(journal_->share("1", "Simulated_Desk")->taken);

  // A file of another size, or older than the share, is not this job's.
  write_file(file, "older");
  forget_taken("1", "Simulated_Desk");
  EXPECT_EQ(run("1", "Order 1"), "ok: " + success("Order 1", "Simulated_Desk"));
  EXPECT_EQ(read_file(file), PDF);
  write_file(file, std::string(PDF.size(), 'X'));
  auto share = journal_->share("1", "Simulated_Desk");
  share->taken = false;
  share->at = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
  ASSERT_TRUE(journal_->put_share(*share));
  EXPECT_EQ(run("1", "Order 1"), "ok: " + success("Order 1", "Simulated_Desk"));
  EXPECT_EQ(read_file(file), PDF);
}

}  // namespace
}  // namespace hollin
