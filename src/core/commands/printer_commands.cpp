/*
 * Answers the printer commands by calling the printing code and turning its results into JSON. The
 * two print commands share the context's state with that code and pass its error text on
 * unchanged.
 */
#include "core/commands/printer_commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/engine.h"
#include "core/printing/print_job.h"
#include "core/printing/printer.h"
#include "core/printing/test_page.h"

namespace hollin {

CommandResult cmd_list_printers(CommandContext& ctx, NoArgs) {
  std::vector<PrinterInfo> printers = enumerate_printers();
  // Built before the scan is moved into the engine below; afterwards the vector could no longer be
  // relied on to hold the printers.
  Json list = write_value(printers);
  // The page's fresh scan is registered with the broker too.
  if (ctx.engine != nullptr) ctx.engine->printers_scanned(std::move(printers));
  return list;
}

CommandResult cmd_get_computer_name(CommandContext&, NoArgs) { return Json(get_computer_name()); }

CommandResult cmd_print_raw_job(CommandContext& ctx, PrintRawJobArgs args) {
  const auto& printer = args.printer_name;
  // The printer name is a view into args, which lives until this function returns. An absent name
  // stays nullopt, distinct from an empty one.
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
