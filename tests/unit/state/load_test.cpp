// Many jobs at once through the dispatcher against a private cupsd: every
// job gets exactly one log entry per target printer, nothing is left in
// TMPDIR, and a process killed at any moment of that load leaves a state
// file that still reads.
// hollin-test: cups with-cupsd
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "core/commands/commands.h"
#include "core/printing/base64.h"
#include "core/state/models.h"
#include "core/state/storage.h"
#include "support/printing_fixture.h"
#include "support/printing_http_server.h"

namespace hollin {
namespace {

using testing::add_queue;
using testing::CupsJob;
using testing::http_reply;
using testing::HttpServer;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDir;

constexpr int JOBS = 50;
const std::string PDF = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string JPG = "\xFF\xD8\xFF\xE0\0\x10JFIF";
const std::vector<std::string> QUEUES = {"Load_A", "Load_B", "Load_C"};
const std::vector<std::string> SELECTED = {"Load_A", "Simulated_Load"};

// Job i of the mix: the content type cycles through every kind the broker
// sends, the printer through three queues, a simulated printer and "all
// selected" (null).
struct Job {
  std::string title;
  std::string content_type;
  std::string content;
  std::optional<std::string> printer;
};

std::vector<Job> job_mix(const std::string& pdf_url, const std::string& png_url) {
  std::vector<Job> jobs;
  for (int i = 0; i < JOBS; ++i) {
    Job job;
    job.title = "Load " + std::to_string(i);
    switch (i % 6) {
      case 0:
        job.content_type = "pdf_base64", job.content = base64::encode(PDF);
        break;
      case 1:
        job.content_type = "image_base64", job.content = base64::encode(PNG);
        break;
      case 2:
        job.content_type = "raw_base64", job.content = base64::encode("\x1b@load\n");
        break;
      case 3:
        job.content_type = "pdf_uri", job.content = pdf_url;
        break;
      case 4:
        job.content_type = "image_uri", job.content = png_url;
        break;
      default:
        job.content_type = "image_base64", job.content = base64::encode(JPG);
        break;
    }
    switch (i % 5) {
      case 4:
        break;  // all selected printers
      case 3:
        job.printer = "Simulated_Load";
        break;
      default:
        job.printer = QUEUES[static_cast<std::size_t>(i % 5)];
        break;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

Json job_args(const Job& job, int index) {
  return Json{{"jobId", "L" + std::to_string(index)},
              {"title", job.title},
              {"contentType", job.content_type},
              {"content", job.content},
              {"printerName", job.printer ? Json(*job.printer) : Json(nullptr)}};
}

// Dispatches every job at once and waits (bounded) for all replies.
std::vector<std::optional<CommandResult>> run_all(AppStateWrapper& state,
                                                  const std::vector<Job>& jobs) {
  CommandContext ctx{state, nullptr, nullptr};
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::optional<CommandResult>> replies(jobs.size());
  std::size_t answered = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    bool claimed = dispatch(ctx, "print_raw_job", job_args(jobs[i], static_cast<int>(i)),
                            [&, i](CommandResult result) {
                              std::lock_guard lock(mutex);
                              replies[i] = std::move(result);
                              ++answered;
                              done.notify_one();
                            });
    EXPECT_TRUE(claimed);
  }
  std::unique_lock lock(mutex);
  done.wait_for(lock, std::chrono::seconds(180), [&] { return answered == jobs.size(); });
  return replies;
}

class Load : public testing::PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    if (testing::cups_dir().empty()) GTEST_SKIP() << "needs tests/support/with-cupsd";
    for (const auto& queue : QUEUES) add_queue(queue, queue + " queue");
    data_env_.emplace("XDG_DATA_HOME", data_.path().string());
    server_.on("/doc.pdf", http_reply("200 OK", PDF));
    server_.on("/img.png", http_reply("200 OK", PNG));
  }
  void TearDown() override {
    data_env_.reset();
    PrintingTest::TearDown();
  }

  ScratchDir data_{"hollin-load-data"};
  std::optional<ScopedEnv> data_env_;
  HttpServer server_;
};

TEST_F(Load, FiftyJobsAtOnceLogOncePerPrinterAndLeaveNoTemporaryFile) {
  AppStateWrapper state(AppState{}, nullptr);
  ASSERT_TRUE(state.with_lock([](AppState& s) { s.settings.selected_printers = SELECTED; }));
  const std::vector<Job> jobs = job_mix(server_.url("/doc.pdf"), server_.url("/img.png"));

  ::testing::internal::CaptureStdout();
  auto replies = run_all(state, jobs);
  ::testing::internal::GetCapturedStdout();

  // What each job should have produced: one success entry per target.
  std::map<std::pair<std::string, std::string>, int> expected;
  std::size_t cups_submissions = 0;
  int downloads = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    const std::vector<std::string> targets =
        job.printer ? std::vector<std::string>{*job.printer} : SELECTED;
    for (const auto& printer : targets) {
      expected[{job.title, printer}] = 1;
      if (!printer.starts_with("Simulated_")) ++cups_submissions;
    }
    if (job.content_type.ends_with("_uri")) ++downloads;  // fetched once for all its printers
    ASSERT_TRUE(replies[i].has_value()) << job.title << ": no reply";
    ASSERT_TRUE(*replies[i]) << job.title << ": " << replies[i]->error();
    EXPECT_EQ((**replies[i])["message"],
              "Job '" + job.title + "' printed successfully on " + targets.back())
        << job.content_type;
  }

  std::map<std::pair<std::string, std::string>, int> in_memory;
  ASSERT_TRUE(state.with_lock([&](AppState& s) {
    for (const PrintLog& log : s.print_logs) {
      ++in_memory[{log.order_number, log.printer_name}];
      EXPECT_EQ(log.status, "success") << log.message;
    }
  }));
  EXPECT_EQ(in_memory, expected);

  // The last save holds every entry too.
  auto on_disk = parse_app_state(read_file(get_settings_path()));
  ASSERT_TRUE(on_disk) << on_disk.error();
  std::map<std::pair<std::string, std::string>, int> saved;
  for (const PrintLog& log : on_disk->print_logs) ++saved[{log.order_number, log.printer_name}];
  EXPECT_EQ(saved, expected);

  const std::vector<CupsJob> submitted = new_jobs(cups_submissions);
  EXPECT_EQ(submitted.size(), cups_submissions);
  for (const CupsJob& job : submitted) EXPECT_EQ(job.state, 9) << "job " << job.id;  // completed
  EXPECT_EQ(server_.hits("/doc.pdf") + server_.hits("/img.png"), downloads);
  // TearDown checks that TMPDIR is empty.
}

// The child side of the kill test, started by it with HOLLIN_LOAD_CHILD set
// to the download server's address and the parent's XDG_DATA_HOME, TMPDIR
// and queues: rounds of the job mix until it is killed (bounded: at most a
// minute). Skipped in an ordinary run.
TEST(LoadChild, RunsLoadUntilKilled) {
  const char* base = std::getenv("HOLLIN_LOAD_CHILD");
  if (base == nullptr)
    GTEST_SKIP() << "only started by Load.KilledAtRandomMomentsLeavesReadableState";
  auto state = AppStateWrapper::load(nullptr);
  ASSERT_TRUE(state->with_lock([](AppState& s) { s.settings.selected_printers = SELECTED; }));
  const std::vector<Job> jobs =
      job_mix(std::string(base) + "/doc.pdf", std::string(base) + "/img.png");
  // Descriptor 3 is the parent's "ready" pipe.
  if (::write(3, "ready\n", 6) != 6) ADD_FAILURE() << "cannot tell the parent";
  ::close(3);
  // Far longer than any kill delay, still bounded.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 500 && std::chrono::steady_clock::now() < until; ++round) {
    run_all(*state, jobs);
  }
}

TEST_F(Load, KilledAtRandomMomentsLeavesReadableState) {
  // A valid file from the start, so there is always one to read back.
  {
    AppStateWrapper seed(AppState{}, nullptr);
    ASSERT_TRUE(seed.save());
  }
  const std::filesystem::path path = get_settings_path();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string url = server_.url("/doc.pdf");
  std::vector<std::string> env_text = {"HOLLIN_LOAD_CHILD=" + url.substr(0, url.size() - 8)};
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = "load_test", arg1 = "--gtest_filter=LoadChild.RunsLoadUntilKilled";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_ms(20, 1500);
  SCOPED_TRACE("random seed " + std::to_string(seed));

  for (int round = 0; round < 6; ++round) {
    const int delay = delay_ms(rng);
    SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(delay) +
                 " ms into the load");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    // The jobs' progress lines are not needed; a closed pipe must not end
    // the child before the kill does.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    ASSERT_EQ(spawned, 0);
    // The child says "ready" once its state is loaded; the kill then lands
    // somewhere inside the load.
    char buf[4096];
    std::string said;
    while (said.find("ready\n") == std::string::npos) {
      const ssize_t n = ::read(ready[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    EXPECT_NE(said.find("ready\n"), std::string::npos) << "child did not start: " << said;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child ended before the kill";

    auto state = parse_app_state(read_file(path));
    ASSERT_TRUE(state) << state.error();
    EXPECT_LE(state->print_logs.size(), MAX_PRINT_LOGS);
    for (const PrintLog& log : state->print_logs) EXPECT_EQ(log.status, "success") << log.message;
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".bad"));
    // A kill between creating and renaming the replacement leaves its
    // "settings.json.tmp-XXXXXX" behind; nothing else may appear.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
      if (entry.path() == path) continue;
      EXPECT_TRUE(entry.path().filename().string().starts_with("settings.json.tmp-"))
          << entry.path();
      std::filesystem::remove(entry.path());
    }
  }
  // Documents the killed children had staged in TMPDIR: nobody was left to
  // remove them.
  for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
    std::filesystem::remove_all(entry.path());
  }
}

}  // namespace
}  // namespace hollin
