/*
 * Turns the arguments into one action and its exit status. They go through parse_arguments; a
 * refusal becomes an error line, the usage line and EXIT_USAGE, and otherwise the chosen action's
 * own status is returned unchanged.
 */
#include "agent/agent.h"

#include <string>
#include <string_view>
#include <vector>

#include "agent/actions.h"
#include "agent/arguments.h"
#include "core/support/console.h"
#include "hollin/version.h"

namespace hollin::agent {

int main_entry(int argc, char** argv) {
  // Skips the program name; with argc 0 the list stays empty and parse_arguments refuses it.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto inv = parse_arguments(args);
  if (!inv) {
    error_line("hollin-agent: " + inv.error());
    error_line(USAGE);
    return EXIT_USAGE;
  }
  switch (inv->action) {
    case Action::help:
      std::fputs(help_text().c_str(), stdout);
      return EXIT_OK;
    case Action::version:
      console_line("hollin-agent " HOLLIN_VERSION);
      return EXIT_OK;
    case Action::login:
      return login(inv->user);
    case Action::logout:
      return logout();
    case Action::printers:
      return printers(inv->json);
    case Action::select:
      return select(inv->names);
    case Action::status:
      return status(inv->json);
    case Action::run:
      return run();
    case Action::test_page:
      return test_page(inv->names);
    case Action::log:
      return show_log(*inv);
  }
  // Reached only if action holds no named value of the enum, since each of those has a case above.
  return EXIT_USAGE;
}

}  // namespace hollin::agent
