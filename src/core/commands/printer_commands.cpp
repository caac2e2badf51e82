#include "core/commands/printer_commands.h"

#include <optional>
#include <string>

#include "core/printing/polling.h"
#include "core/printing/printer.h"
#include "core/printing/test_page.h"

namespace hollin {

CommandResult cmd_list_printers(CommandContext&, const Args&) {
  Json printers = Json::array();
  for (const PrinterInfo& printer : enumerate_printers()) printers.push_back(to_json(printer));
  return printers;
}

CommandResult cmd_get_computer_name(CommandContext&, const Args&) {
  return Json(get_computer_name());
}

// Arguments in table order: jobId, title, contentType, content, printerName.
CommandResult cmd_print_raw_job(CommandContext& ctx, const Args& args) {
  std::optional<std::string> printer;
  if (args.size() > 4 && args[4].is_string()) printer = args[4].get<std::string>();
  auto entry =
      print_raw_job(ctx.state, args.at(0).get<std::string>(), args.at(1).get<std::string>(),
                    args.at(2).get<std::string>(), args.at(3).get<std::string>(),
                    printer ? std::optional<std::string_view>(*printer) : std::nullopt);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return to_json(*entry);
}

CommandResult cmd_print_test_page(CommandContext& ctx, const Args& args) {
  auto entry = print_test_page(ctx.state, args.at(0).get<std::string>());
  if (!entry) return std::unexpected(std::move(entry.error()));
  return to_json(*entry);
}

}  // namespace hollin
