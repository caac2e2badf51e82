#pragma once
// The shell's side of the print engine: it runs from start-up to exit,
// whether or not a page is loaded; its events go to the page, its job
// notifications to the desktop, and the page's settings saves and printer
// scans reach it.
#include <optional>
#include <string_view>

#include "app/shell.h"
#include "core/commands/commands.h"

namespace hollin::app {

// Builds shell.engine and starts it (connects when credentials are stored).
void start_engine(Shell& shell);

// Closes the link cleanly and lets running jobs finish, within a bound.
void stop_engine(Shell& shell);

// The engine's own page command, "get_engine_snapshot"; nullopt for others.
std::optional<CommandResult> run_engine_op(Shell& shell, std::string_view name);

// Wraps the reply of a table command the engine follows: a saved settings
// record makes it decide again about its link, a printer scan registers the
// fresh list. Other commands keep their reply.
Reply follow_command(Shell& shell, std::string_view name, Reply reply);

// The app's notification, with the embedded icon; a click shows the window.
void send_notification(Shell& shell, const char* title, const char* body);

}  // namespace hollin::app
