#include "core/commands/printer_commands.h"

#include <optional>
#include <string>

#include "core/printing/polling.h"
#include "core/printing/printer.h"
#include "core/printing/test_page.h"

namespace hollin {

CommandResult cmd_list_printers(CommandContext&, NoArgs) {
  return write_value(enumerate_printers());
}

CommandResult cmd_get_computer_name(CommandContext&, NoArgs) { return Json(get_computer_name()); }

CommandResult cmd_print_raw_job(CommandContext& ctx, PrintRawJobArgs args) {
  const auto& printer = args.printer_name;
  auto entry = print_raw_job(ctx.state, args.job_id, args.title, args.content_type, args.content,
                             printer ? std::optional<std::string_view>(*printer) : std::nullopt);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return to_json(*entry);
}

CommandResult cmd_print_test_page(CommandContext& ctx, PrintTestPageArgs args) {
  auto entry = print_test_page(ctx.state, args.printer_name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return to_json(*entry);
}

}  // namespace hollin
