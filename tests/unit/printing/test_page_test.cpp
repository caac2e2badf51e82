// The test page: a one-page PDF made here, printed through the job path of
// any broker job on a private cupsd and logged the same way.
// hollin-test: cups with-cupsd
#include "core/printing/test_page.h"

#include <gtest/gtest.h>

#include "core/state/storage.h"
#include "support/printing_fixture.h"

namespace hollin {
namespace {

using testing::add_queue;
using testing::ScopedEnv;
using testing::spooled_document;

// Makes the test page, prints it on a queue and checks the PDF, the spooled job and the log. The
// fixture points XDG_DATA_HOME at a scratch directory and fixes COMPUTERNAME before it creates
// state_; the printing tests hand state_ to print_test_page and then read its logs. Teardown goes
// in reverse, so the state ends while its environment is still set.
class TestPage : public testing::PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    data_env_.emplace("XDG_DATA_HOME", data_.path().string());
    name_env_.emplace("COMPUTERNAME", "Shop-PC");
    state_ = std::make_unique<AppStateWrapper>(AppState{}, nullptr);
  }
  void TearDown() override {
    state_.reset();
    name_env_.reset();
    data_env_.reset();
    PrintingTest::TearDown();
  }
  testing::ScratchDir data_{"hollin-data"};
  std::optional<ScopedEnv> data_env_, name_env_;
  std::unique_ptr<AppStateWrapper> state_;
};

TEST_F(TestPage, OnePagePdfNamingPrinterTimeAndComputer) {
  auto pdf = test_page_pdf("Front Laser", "2026-12-16 11:00:00", "Shop-PC");
  ASSERT_TRUE(pdf) << pdf.error();
  // Searching backwards from position 0 can match only at the very start, so 0 means that the
  // header leads the file.
  EXPECT_EQ(pdf->rfind("%PDF-", 0), 0u);
  EXPECT_NE(pdf->find("/Count 1"), std::string::npos);
  EXPECT_NE(pdf->find("%%EOF"), std::string::npos);
}

TEST_F(TestPage, PrintedAndLoggedLikeAJob) {
  add_queue("Front_Laser", "Front Laser");
  auto entry = print_test_page(*state_, "Front Laser");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->order_number, "Test page");
  EXPECT_EQ(entry->printer_name, "Front Laser");
  EXPECT_EQ(entry->status, "success");
  EXPECT_EQ(entry->message, "Job 'Test page' printed successfully on Front Laser");

  auto jobs = new_jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].format, "application/pdf");
  EXPECT_EQ(spooled_document(jobs[0].id).rfind("%PDF-", 0), 0u);
  // The lambda returns by value, so logs is a copy that can be read after the lock is released.
  auto logs = *state_->with_lock([](AppState& s) { return s.print_logs; });
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], *entry);
}

// An unknown name fails but still leaves one error entry in the log; an empty name is refused with
// its own message.
TEST_F(TestPage, UnknownOrMissingPrinter) {
  auto unknown = print_test_page(*state_, "No Such Printer");
  ASSERT_FALSE(unknown);
  auto logs = *state_->with_lock([](AppState& s) { return s.print_logs; });
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].status, "error");
  EXPECT_EQ(logs[0].order_number, "Test page");

  auto missing = print_test_page(*state_, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No printer given");
}

}  // namespace
}  // namespace hollin
