/*
 * Declares the printer commands and the arguments they take. Each argument struct is paired with a
 * Fields specialization whose table ties JSON keys to members, so a new argument needs both a
 * member and a table entry.
 */
#pragma once
// list_printers, get_computer_name, print_raw_job, print_test_page.
#include <optional>
#include <string>
#include <tuple>

#include "core/commands/commands.h"

namespace hollin {

struct PrintRawJobArgs {
  std::string job_id;
  std::string title;
  std::string content_type;
  std::string content;
  std::optional<std::string> printer_name;  // absent or null: every selected printer
};
template <>
struct Fields<PrintRawJobArgs> {
  static constexpr std::string_view name = "PrintRawJobArgs";
  // Keys are the JSON spelling: "jobId" fills job_id. Renaming a member leaves callers unaffected,
  // while renaming a key changes what they must send.
  static constexpr std::tuple table{
      field("jobId", &PrintRawJobArgs::job_id),
      field("title", &PrintRawJobArgs::title),
      field("contentType", &PrintRawJobArgs::content_type),
      field("content", &PrintRawJobArgs::content),
      optional_field("printerName", &PrintRawJobArgs::printer_name),
  };
};

// The scan also goes to the context's engine, when there is one
// (printers_scanned).
CommandResult cmd_list_printers(CommandContext&, NoArgs);
CommandResult cmd_get_computer_name(CommandContext&, NoArgs);
CommandResult cmd_print_raw_job(CommandContext&, PrintRawJobArgs);

// The name is a plain string with no absent state, so unlike PrintRawJobArgs it cannot stand for
// every selected printer.
struct PrintTestPageArgs {
  std::string printer_name;
};
template <>
struct Fields<PrintTestPageArgs> {
  static constexpr std::string_view name = "PrintTestPageArgs";
  static constexpr std::tuple table{field("printerName", &PrintTestPageArgs::printer_name)};
};

CommandResult cmd_print_test_page(CommandContext&, PrintTestPageArgs);

}  // namespace hollin
