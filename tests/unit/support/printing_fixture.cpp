/*
 * Prepares the surroundings of a print test and observes the outcome from the scheduler's side.
 * SetUp redirects the environment, clears leftover queues and records the highest existing job id.
 * A test then adds queues and prints, and new_jobs polls over IPP for jobs above that id. TearDown
 * checks for stray temporary files before restoring the environment. Without HOLLIN_CUPS_DIR,
 * SetUp leaves the scheduler alone.
 */
#include "support/printing_fixture.h"

#include <cups/cups.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace hollin::testing {

ScratchDir::ScratchDir(std::string_view tag) {
  std::string pattern = "/tmp/" + std::string(tag) + ".XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the real name
  // is known only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, which would terminate the
  // program from a destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration order is unspecified; sorting lets callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int run_command(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  gboolean ok =
      g_spawn_sync(nullptr, args.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                   nullptr, nullptr, &out, nullptr, &status, &error);
  if (!ok) {
    if (output) *output = error->message;
    g_error_free(error);
    return -1;
  }
  if (output) *output = out ? out : "";
  g_free(out);
  // The wait status is not the exit code itself: on Linux, exit code 3 arrives as 768 and is
  // decoded here. Death by signal gives -1, the same as a failed launch, and no real exit code can
  // equal it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run_ok(const std::vector<std::string>& argv) {
  std::string output;
  // ASSERT_EQ returns from this function only, so the caller carries on after a failure unless it
  // checks for one.
  ASSERT_EQ(run_command(argv, &output), 0) << output;
}

std::filesystem::path cups_dir() {
  const char* dir = std::getenv("HOLLIN_CUPS_DIR");
  return dir ? dir : "";
}

void add_queue(const std::string& name, const std::string& description, bool raw) {
  std::vector<std::string> argv = {
      "lpadmin", "-p",       name,
      "-E",      "-v",       "file://" + (cups_dir() / "out" / (name + ".prn")).string(),
      "-D",      description};
  if (raw) argv.insert(argv.end(), {"-m", "raw"});
  std::string output;
  ASSERT_EQ(run_command(argv, &output), 0) << output;
}

void remove_queue(const std::string& name) {
  std::string output;
  ASSERT_EQ(run_command({"lpadmin", "-x", name}, &output), 0) << output;
}

namespace {

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

std::string text_attr(ipp_t* ipp, const char* name) {
  // IPP_TAG_ZERO matches whatever value type the attribute has, so one helper reads names, MIME
  // types and URIs. A missing attribute becomes an empty string.
  ipp_attribute_t* attr = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
  const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return value ? value : "";
}

CupsJob read_job(int id) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  // cupsDoRequest frees the request itself, so only the response needs an owner. With no response,
  // the job carries just its id.
  Ipp response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
  CupsJob job;
  job.id = id;
  if (!response) return job;
  job.title = text_attr(response.get(), "job-name");
  job.format = text_attr(response.get(), "document-format");
  std::string uri = text_attr(response.get(), "job-printer-uri");
  job.printer = uri.substr(uri.rfind('/') + 1);
  ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
  job.state = state ? ippGetInteger(state, 0) : 0;
  return job;
}

}  // namespace

std::vector<CupsJob> cups_jobs() {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  // Without "all" the scheduler lists only unfinished jobs, and those already printed would be
  // missed.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "job-id");
  Ipp response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
  std::vector<int> ids;
  if (response) {
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a;
         a = ippNextAttribute(response.get())) {
      // Separators between job groups have a null name, hence the check before comparing.
      if (ippGetName(a) && std::string_view(ippGetName(a)) == "job-id") {
        ids.push_back(ippGetInteger(a, 0));
      }
    }
  }
  std::sort(ids.begin(), ids.end());
  std::vector<CupsJob> jobs;
  for (int id : ids) jobs.push_back(read_job(id));
  return jobs;
}

std::string spooled_document(int job_id) {
  char name[32];
  // Job 7 gives "d00007-001", the first document of that job; ids above 99999 simply widen the
  // field.
  std::snprintf(name, sizeof name, "d%05d-001", job_id);
  return read_file(cups_dir() / "spool" / name);
}

void PrintingTest::SetUp() {
  tmp_env_.emplace("TMPDIR", tmp_.path().string());
  debug_env_.emplace("HOLLIN_DEBUG_PRINT_DIR", (debug_.path() / "debug_prints").string());
  if (cups_dir().empty()) return;
  std::string queues;
  run_command({"lpstat", "-e"}, &queues);
  std::istringstream lines(queues);
  for (std::string name; std::getline(lines, name);) {
    if (!name.empty()) remove_queue(name);
  }
  // Finished jobs of earlier tests stay listed, so new ones are told apart by id: if the highest
  // is 7, new_jobs takes 8 and up.
  for (const CupsJob& job : cups_jobs()) baseline_job_ = std::max(baseline_job_, job.id);
}

void PrintingTest::TearDown() {
  // EXPECT rather than ASSERT, so the overrides below are still undone after a failure.
  EXPECT_EQ(tmp_.entries(), std::vector<std::string>{}) << "temporary files left behind";
  debug_env_.reset();
  tmp_env_.reset();
}

std::vector<CupsJob> PrintingTest::new_jobs(std::size_t count) {
  std::vector<CupsJob> fresh;
  for (int i = 0; i < 200; ++i) {  // at most ~10 s
    fresh.clear();
    for (const CupsJob& job : cups_jobs()) {
      if (job.id > baseline_job_) fresh.push_back(job);
    }
    // count is a minimum, and extra jobs must settle too. When time runs out, the last snapshot is
    // returned as it is, so callers still have to check its size and states.
    bool settled =
        fresh.size() >= count && std::all_of(fresh.begin(), fresh.end(), [](const CupsJob& j) {
          return j.state != IPP_JSTATE_PENDING && j.state != IPP_JSTATE_PROCESSING;
        });
    if (settled) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fresh;
}

}  // namespace hollin::testing
