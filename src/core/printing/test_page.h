#pragma once
// A one-page test document made on this computer, sent like any job.
#include <expected>
#include <string>
#include <string_view>

#include "core/state/models.h"

namespace hollin {

class AppStateWrapper;

inline constexpr std::string_view TEST_PAGE_TITLE = "Test page";

// An A4 PDF that names the printer, the time and the computer.
std::expected<std::string, std::string> test_page_pdf(std::string_view printer_name,
                                                      std::string_view time,
                                                      std::string_view computer_name);

// Prints the test page on `printer_name` through the normal job path; the
// entry is logged like a job's. Errors as a print job's answer.
std::expected<PrintLog, std::string> print_test_page(AppStateWrapper& state,
                                                     std::string_view printer_name);

}  // namespace hollin
