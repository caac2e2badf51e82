#pragma once
// Shared pieces of the printing tests: scratch directories, environment
// overrides, running the CUPS tools, and reading jobs back from the private
// cupsd (tests/support/with-cupsd).
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/printing/printer.h"
#include "support/foundation_state.h"

namespace hollin::testing {

// A fresh directory under /tmp, removed with everything in it.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view tag = "hollin-printing");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::vector<std::string> entries() const;  // sorted file names

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
using ScopedEnv = test::ScopedEnv;

// "ok" or the error text, so failing checks show readable values.
inline std::string outcome(const std::expected<void, std::string>& result) {
  return result ? "ok" : result.error();
}
// A print function's result: "ok" whether or not CUPS gave a job to follow.
inline std::string outcome(
    const std::expected<std::optional<CupsSubmission>, std::string>& result) {
  return result ? "ok" : result.error();
}

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Runs argv (no shell); returns the exit status, stdout+stderr into `output`.
int run_command(const std::vector<std::string>& argv, std::string* output = nullptr);
// run_command that must succeed: a failure fails the test with the output.
void run_ok(const std::vector<std::string>& argv);

// The private cupsd's directory ($HOLLIN_CUPS_DIR).
std::filesystem::path cups_dir();

// lpadmin -p NAME -E -v file://<cups dir>/out/NAME.prn -D DESCRIPTION [-m raw]
void add_queue(const std::string& name, const std::string& description, bool raw = false);
void remove_queue(const std::string& name);

struct CupsJob {
  int id = 0;
  std::string printer;  // queue name
  std::string title;    // job-name
  std::string format;   // document-format
  int state = 0;        // IPP job-state
};

// Every job the scheduler knows, oldest first, each read with Get-Job-Attributes.
std::vector<CupsJob> cups_jobs();

// The document bytes as the scheduler spooled them (PreserveJobFiles Yes).
std::string spooled_document(int job_id);

// Each test gets a fresh TMPDIR (which must be empty again afterwards) and
// debug directory, and, under with-cupsd, a scheduler without queues.
class PrintingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Jobs submitted since SetUp, once settled (bounded wait).
  std::vector<CupsJob> new_jobs(std::size_t count);

  ScratchDir tmp_{"hollin-tmp"};
  ScratchDir debug_{"hollin-debug"};
  ScratchDir files_{"hollin-files"};
  std::optional<ScopedEnv> tmp_env_;
  std::optional<ScopedEnv> debug_env_;
  int baseline_job_ = 0;
};

}  // namespace hollin::testing
