// The scheduler's answers about jobs and queues (see cups_job_queries.h).
#include "core/printing/cups_job_queries.h"

#include <cups/cups.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/printing/cups_library.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

// unique_ptr skips this for a null pointer, so cups() is reached only for a response that exists,
// which means libcups has been loaded.
struct IppDelete {
  void operator()(ipp_t* ipp) const noexcept { cups().ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

// An IPP response is one flat list of attributes, with a nameless separator between two jobs. The
// walk fills `current` until the job group breaks off, then stores it. For job-id 7, job-state 5,
// separator, job-id 8 it gives two records, the second with the default state. Strings are copied,
// so the result outlives the response.
std::vector<CupsJobStatus> read_jobs(ipp_t* response) {
  const CupsFunctions& f = cups();
  std::vector<CupsJobStatus> jobs;
  std::optional<CupsJobStatus> current;
  for (ipp_attribute_t* attr = f.ippFirstAttribute(response); attr != nullptr;
       attr = f.ippNextAttribute(response)) {
    const char* name = f.ippGetName(attr);
    if (f.ippGetGroupTag(attr) != IPP_TAG_JOB || name == nullptr) {
      // A separator (or another group) ends the job being read.
      if (current && current->id > 0) jobs.push_back(std::move(*current));
      current.reset();
      continue;
    }
    // Created at the first attribute of a job, so several separators in a row, or the operation
    // group at the start, produce no empty record.
    if (!current) current.emplace();
    std::string_view key = name;
    if (key == "job-id") {
      current->id = f.ippGetInteger(attr, 0);
    } else if (key == "job-state") {
      current->state = static_cast<CupsJobState>(f.ippGetInteger(attr, 0));  // kept as sent
    } else if (key == "job-state-reasons") {
      for (int i = 0; i < f.ippGetCount(attr); ++i) {
        if (const char* value = f.ippGetString(attr, i, nullptr))
          current->reasons.emplace_back(value);
      }
    } else if (key == "job-media-sheets-completed") {
      current->sheets_completed = f.ippGetInteger(attr, 0);
    } else if (key == "job-impressions-completed") {
      current->impressions_completed = f.ippGetInteger(attr, 0);
    } else if (key == "job-name") {
      if (const char* value = f.ippGetString(attr, 0, nullptr)) current->name = value;
    } else if (key == "time-at-creation") {
      current->created_at = f.ippGetInteger(attr, 0);
    } else if (key == "job-k-octets") {
      current->k_octets = f.ippGetInteger(attr, 0);
    } else if (key == "job-printer-state-message") {
      if (const char* value = f.ippGetString(attr, 0, nullptr)) {
        current->printer_message = utf8_lossy(value);
      }
    }
  }
  // No separator follows the last job in the list, so it is stored here. As in the loop, a record
  // without a positive job-id is dropped, since nobody could refer to it.
  if (current && current->id > 0) jobs.push_back(std::move(*current));
  return jobs;
}

// A request about one queue: its printer-uri, the user, the attributes asked
// for and whatever `add(functions, request)` puts in. The answer, or CUPS's
// own error text.
template <std::size_t N, class Add>
std::expected<IppPtr, std::string> ask_queue(ipp_op_t operation, std::string_view queue,
                                             const char* const (&attributes)[N], Add add) {
  // The name goes through "%s" below, which stops at a NUL: "a\0b" would ask about queue "a" and
  // return another queue's answer. An empty name would leave a URI that names no queue.
  std::string name(queue);
  if (name.empty() || name.find('\0') != std::string::npos) {
    return std::unexpected("Invalid printer name");
  }
  auto lib = load_cups();
  if (!lib) return std::unexpected(lib.error());
  const CupsFunctions& f = **lib;
  char uri[HTTP_MAX_URI];
  // Assembled by libcups so that characters not allowed in a URI are percent-encoded: the queue
  // "Front Desk" becomes "/printers/Front%20Desk". Port 0 leaves the port out of the URI.
  f.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.c_str());
  ipp_t* request = f.ippNewRequest(operation);
  f.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  f.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 f.cupsUser());
  add(f, request);
  f.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(N), nullptr, attributes);
  // cupsDoRequest takes the request and frees it on every path.
  IppPtr response(f.cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
  // The successful IPP statuses are 0 to 2, IPP_STATUS_OK_CONFLICTING being the highest, so an
  // answer with ignored or substituted attributes still counts. Above that an answer may exist but
  // is an error; IppPtr frees it on return.
  if (!response || f.cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    const char* text = f.cupsLastErrorString();
    // The text belongs to libcups and is copied here; the operation's name stands in when there is
    // none.
    return std::unexpected(utf8_lossy(text != nullptr ? text : f.ippOpString(operation)));
  }
  return response;
}

}  // namespace

std::expected<std::vector<CupsJobStatus>, std::string> query_queue_jobs(std::string_view queue,
                                                                        int first_id) {
  static const char* const ATTRIBUTES[] = {"job-id",
                                           "job-state",
                                           "job-state-reasons",
                                           "job-printer-state-message",
                                           "job-media-sheets-completed",
                                           "job-impressions-completed",
                                           "job-name",
                                           "time-at-creation",
                                           "job-k-octets"};
  auto response =
      ask_queue(IPP_OP_GET_JOBS, queue, ATTRIBUTES, [&](const CupsFunctions& f, ipp_t* request) {
        // Without these two the scheduler falls back to its defaults for Get-Jobs, which leave out
        // completed jobs.
        f.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        f.ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 0);
        // IPP job ids start at 1, so a `first_id` of 0 or below asks from the first job on; 42
        // stays 42.
        f.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id",
                        std::max(first_id, 1));
      });
  if (!response) return std::unexpected(std::move(response.error()));
  return read_jobs(response->get());
}

// An attribute that is absent, or has another value type than the one searched for, leaves its
// field at the default: idle, no reasons, empty message. Only a failed request is an error.
std::expected<CupsQueueStatus, std::string> query_queue_status(std::string_view queue) {
  static const char* const ATTRIBUTES[] = {"printer-state", "printer-state-reasons",
                                           "printer-state-message"};
  auto answer = ask_queue(IPP_OP_GET_PRINTER_ATTRIBUTES, queue, ATTRIBUTES,
                          [](const CupsFunctions&, ipp_t*) {});
  if (!answer) return std::unexpected(std::move(answer.error()));
  IppPtr& response = *answer;
  // Cannot throw here: ask_queue succeeded, so load_cups() has already given a usable library.
  const CupsFunctions& f = cups();
  CupsQueueStatus status;
  if (ipp_attribute_t* attr = f.ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM)) {
    status.state = static_cast<CupsPrinterState>(f.ippGetInteger(attr, 0));  // kept as sent
  }
  if (ipp_attribute_t* attr =
          f.ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD)) {
    for (int i = 0; i < f.ippGetCount(attr); ++i) {
      if (const char* value = f.ippGetString(attr, i, nullptr)) status.reasons.emplace_back(value);
    }
  }
  if (ipp_attribute_t* attr =
          f.ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT)) {
    if (const char* value = f.ippGetString(attr, 0, nullptr)) status.message = utf8_lossy(value);
  }
  return status;
}

}  // namespace hollin
