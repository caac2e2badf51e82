#include "agent/arguments.h"

#include <array>
#include <utility>

namespace hollin::agent {
namespace {

struct CommandName {
  std::string_view name;
  Action action;
};

constexpr std::array COMMANDS{
    CommandName{"login", Action::login},       CommandName{"logout", Action::logout},
    CommandName{"printers", Action::printers}, CommandName{"select", Action::select},
    CommandName{"status", Action::status},     CommandName{"run", Action::run},
};

std::expected<Invocation, std::string> refuse(std::string text) {
  return std::unexpected(std::move(text));
}

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

std::string help_text() {
  return std::string(USAGE) +
         "\n"
         "\n"
         "Receives print jobs from the Corvanta cloud printing service and prints them\n"
         "through CUPS, without a desktop. It shares its settings, print log and sign-in\n"
         "with the Hollin desktop app; only one of the two holds the service link.\n"
         "\n"
         "Commands:\n"
         "  login [--user NAME]  sign in with a user name (or e-mail) and password; the\n"
         "                       password is read from the terminal without echo, or as\n"
         "                       the first line of standard input when it is not a terminal\n"
         "  logout               sign out\n"
         "  printers             list the printers: name, status, default, selected\n"
         "  select NAME...       print jobs that name no printer on these printers\n"
         "  status [--json]      account, link state, last connection event, recent log\n"
         "  run                  hold the service link and print jobs until SIGTERM or\n"
         "                       SIGINT; one line per event on standard error\n"
         "\n"
         "Options:\n"
         "  -h, --help           show this text\n"
         "  -V, --version        show the version\n"
         "\n"
         "Environment:\n"
         "  XDG_DATA_HOME        where corvanta/settings.json lives (~/.local/share)\n"
         "  CUPS_SERVER          the CUPS scheduler to print through\n"
         "  NOTIFY_SOCKET        set by systemd: READY=1 and WATCHDOG=1 are sent there\n"
         "\n"
         "Exit status:\n"
         "  0  success\n"
         "  1  the command failed (the reason is on standard error), or another\n"
         "     Hollin instance holds the service link\n"
         "  2  bad arguments\n";
}

std::expected<Invocation, std::string> parse_arguments(std::span<const std::string_view> args) {
  Invocation inv;
  if (args.empty()) return refuse("no command given");
  for (auto arg : args) {
    if (arg == "--") break;
    if (is_help(arg)) return inv;  // help wins wherever it stands
  }
  std::string_view first = args.front();
  if (first == "--version" || first == "-V") {
    if (args.size() > 1) return refuse("--version takes no arguments");
    inv.action = Action::version;
    return inv;
  }
  const CommandName* command = nullptr;
  for (const auto& c : COMMANDS) {
    if (c.name == first) command = &c;
  }
  if (command == nullptr) {
    if (first.starts_with("-")) return refuse("unknown option " + std::string(first));
    return refuse("unknown command " + std::string(first));
  }
  inv.action = command->action;
  auto rest = args.subspan(1);
  const std::string name(command->name);

  switch (inv.action) {
    case Action::login:
      for (std::size_t i = 0; i < rest.size(); ++i) {
        std::string_view arg = rest[i];
        std::optional<std::string_view> value;
        if (arg == "--user") {
          if (i + 1 == rest.size()) return refuse("login: --user needs a name");
          value = rest[++i];
        } else if (arg.starts_with("--user=")) {
          value = arg.substr(7);
        } else {
          return refuse("login: unexpected argument " + std::string(arg));
        }
        if (inv.user) return refuse("login: --user given twice");
        inv.user = std::string(*value);
      }
      return inv;
    case Action::select: {
      bool names_only = false;
      for (auto arg : rest) {
        if (!names_only && arg == "--") {
          names_only = true;
        } else if (!names_only && arg.starts_with("-")) {
          return refuse("select: unknown option " + std::string(arg));
        } else {
          inv.names.emplace_back(arg);
        }
      }
      if (inv.names.empty()) return refuse("select: give at least one printer name");
      return inv;
    }
    case Action::status:
      for (auto arg : rest) {
        if (arg != "--json") return refuse("status: unexpected argument " + std::string(arg));
        inv.json = true;
      }
      return inv;
    default:
      if (!rest.empty()) return refuse(name + " takes no arguments");
      return inv;
  }
}

}  // namespace hollin::agent
