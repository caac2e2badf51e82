#include "core/commands/printer_commands.h"

#include <optional>
#include <string>

#include "core/printing/print_job.h"
#include "core/printing/printer.h"
#include "core/printing/test_page.h"

namespace hollin {

CommandResult cmd_list_printers(CommandContext&, NoArgs) {
  return write_value(enumerate_printers());
}

CommandResult cmd_get_computer_name(CommandContext&, NoArgs) { return Json(get_computer_name()); }

CommandResult cmd_print_raw_job(CommandContext& ctx, PrintRawJobArgs args) {
  const auto& printer = args.printer_name;
  PrintRequest request{
      .job_id = args.job_id,
      .title = args.title,
      .content_type = args.content_type,
      .content = args.content,
      .printer_name = printer ? std::optional<std::string_view>(*printer) : std::nullopt};
  auto entry = run_print_job(ctx.state, request).answer;
  if (!entry) return std::unexpected(std::move(entry.error()));
  return to_json(*entry);
}

CommandResult cmd_print_test_page(CommandContext& ctx, PrintTestPageArgs args) {
  auto entry = print_test_page(ctx.state, args.printer_name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return to_json(*entry);
}

}  // namespace hollin
