#pragma once
// Local printers through libcups: discovery, the computer's name, and handing
// one document to one printer (or, for simulated printers, to a debug file).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/printing/printer_trouble.h"
#include "core/state/models.h"

namespace hollin {

// ---- Discovery -------------------------------------------------------------

// One PrinterInfo per CUPS destination, in cupsGetDests order; empty when
// the scheduler reports none or cannot be reached.
std::vector<PrinterInfo> enumerate_printers();

// The first destination whose trimmed description or queue name equals
// `name` exactly.
std::optional<PrinterInfo> find_printer(std::string_view name);

// A printer as an administrator lists it: what the broker is told, the
// scheduler's own reasons ("media-empty-error", "paused"; "none" left out),
// and what they mean in plain words (printer_trouble.h).
struct PrinterDetails {
  PrinterInfo info;
  std::vector<std::string> reasons;
  // printer-state-message; read only for a paused queue whose reasons name
  // no known cause (`cupsdisable -r "out of paper"`), since the destination
  // list does not carry it.
  std::string message;
  std::optional<PrinterNote> note;
  bool operator==(const PrinterDetails&) const = default;
};

// Every CUPS destination, like enumerate_printers, but a scheduler that
// cannot be reached is an error ("no scheduler is running at
// /run/cups/cups.sock") instead of an empty list. One request for the
// destinations, and one more for each paused queue without a known cause.
std::expected<std::vector<PrinterDetails>, std::string> query_printers();

// "Offline", "Idle", "Printing", "Paused" or "Unknown" from the options
// "printer-state-reasons" and "printer-state".
std::string printer_status(std::string_view state_reasons, std::string_view printer_state);

// COMPUTERNAME, else the host name, else HOSTNAME, else "Unknown Computer".
std::string get_computer_name();

// ---- Submission ------------------------------------------------------------

inline constexpr std::string_view DEBUG_PRINT_DIR = "/Applications/web/app/hollin-app/debug_prints";
inline constexpr std::string_view RAW_JOB_TITLE = "Corvanta raw job";
inline constexpr std::string_view HTML_REFUSAL =
    "HTML printing is not supported natively on the client. Configure the broker to render the "
    "order to PDF and send a pdf_base64 or pdf_uri job instead.";

// DEBUG_PRINT_DIR, or $HOLLIN_DEBUG_PRINT_DIR when set and not empty.
std::filesystem::path debug_print_dir();
// Where a simulated printer's document goes: "<debug dir>/<printer>_print.<ext>",
// "/" in the printer's name replaced by "_".
std::filesystem::path debug_print_file(std::string_view printer_name, std::string_view ext);

// Names starting with "Simulated_" or "Engine_" never reach CUPS.
bool is_simulated_printer(std::string_view name);

// "png", "jpg", "gif", "bmp" or "tiff" from the first bytes; "png" otherwise.
std::string_view detect_image_ext(std::string_view data);

// A document CUPS accepted: the queue it went to and the job id it got.
struct CupsSubmission {
  std::string queue;
  int job_id = 0;
  bool operator==(const CupsSubmission&) const = default;
};

// Success carries the CUPS job; a simulated printer has none to follow.
using PrintResult = std::expected<std::optional<CupsSubmission>, std::string>;

// `job_name` is the CUPS job's name; empty = the file's path (for raw data,
// "Corvanta raw job").
PrintResult print_pdf(std::string_view printer_name, const std::filesystem::path& file,
                      std::string_view job_name = {});
PrintResult print_image(std::string_view printer_name, const std::filesystem::path& file,
                        std::string_view job_name = {});
// Raw printer data staged in `file` (which stays where it is), submitted
// unfiltered.
PrintResult print_raw_file(std::string_view printer_name, const std::filesystem::path& file,
                           std::string_view job_name = {});
PrintResult print_html(std::string_view printer_name, std::string_view html);

struct SubmitError {
  enum class Kind { file, print };
  Kind kind;
  std::string message;  // "cupsPrintFile" or the system's text
  std::string detail;   // CUPS's own explanation of a refusal, when it gave one
};

// "print error: cupsPrintFile (No such printer)", "file error: No space left on device".
std::string describe(const SubmitError& error);

using Options = std::vector<std::pair<std::string, std::string>>;

// cupsPrintFile to `queue`; the title defaults to the file path. Returns the
// CUPS job id.
std::expected<int, SubmitError> submit_print_file(std::string_view queue,
                                                  const std::filesystem::path& file,
                                                  std::optional<std::string_view> title,
                                                  const Options& options);

}  // namespace hollin
