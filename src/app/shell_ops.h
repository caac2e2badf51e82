#pragma once
// The shell's own operations that the page may request besides the command
// table: the autostart manager and the URL opener, plus the drag region's
// maximise toggle. Each is granted or denied by the window's permissions.
#include <optional>
#include <string_view>

#include "app/shell.h"
#include "core/commands/commands.h"

namespace hollin::app {

// nullopt when `name` is not a shell operation; else its answer (a denied
// operation answers "Not allowed: <name>" and does nothing).
std::optional<CommandResult> run_shell_op(Shell& shell, std::string_view name, const Json& args);

}  // namespace hollin::app
