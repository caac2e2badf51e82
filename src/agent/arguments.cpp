/*
 * Turns the command line into an Invocation, or into an error text that main_entry prints above
 * the usage line. parse_arguments looks for a help option first, then for --version, then finds
 * the command in COMMANDS and reads the remaining arguments by that command's own rules; log has
 * enough options to get its own function. Nothing is run or looked up here: printer names and the
 * --since time are passed on as text, and the actions judge them.
 */
#include "agent/arguments.h"

#include <array>
#include <charconv>
#include <utility>

namespace hollin::agent {
namespace {

struct CommandName {
  std::string_view name;
  Action action;
};

// The words parse_arguments accepts as commands. help and version have no entry because they are
// options; a new command needs a line here, a case in main_entry and, if it takes arguments, one
// in parse_arguments.
constexpr std::array COMMANDS{
    CommandName{"login", Action::login},         CommandName{"logout", Action::logout},
    CommandName{"printers", Action::printers},   CommandName{"select", Action::select},
    CommandName{"status", Action::status},       CommandName{"run", Action::run},
    CommandName{"test-page", Action::test_page}, CommandName{"log", Action::log},
};

std::expected<Invocation, std::string> refuse(std::string text) {
  return std::unexpected(std::move(text));
}

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// -n N, --failed, --since TIME and --json, each at most once; "-nN",
// "--lines=N" and "--since=TIME" too.
std::expected<Invocation, std::string> parse_log_options(Invocation inv,
                                                         std::span<const std::string_view> rest) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    std::string_view arg = rest[i];
    // The value of an option: the part given in the same argument, or the next argument if that
    // part is empty. i is captured by reference, so taking the next argument also moves the loop
    // past it: for "-n 5" the 5 is not read again as an argument of its own.
    auto value_of = [&](std::string_view option,
                        std::string_view given) -> std::expected<std::string_view, std::string> {
      if (!given.empty()) return given;
      if (i + 1 == rest.size())
        return std::unexpected("log: " + std::string(option) + " needs a value");
      return rest[++i];
    };
    if (arg == "--json" || arg == "--failed") {
      // One branch serves both switches; flag refers to the matching field, so a second --json is
      // refused but --json with --failed is not.
      bool& flag = arg == "--json" ? inv.json : inv.failed;
      if (flag) return refuse("log: " + std::string(arg) + " given twice");
      flag = true;
    } else if (arg == "-n" || (arg.starts_with("-n") && arg.size() > 2) || arg == "--lines" ||
               arg.starts_with("--lines=")) {
      // "--lines=20" and "-n20" both give "20"; plain "-n" and "--lines" give nothing, which sends
      // value_of to the next argument.
      std::string_view given = arg.starts_with("--lines=") ? arg.substr(8)
                               : arg.starts_with("-n")     ? arg.substr(2)
                                                           : std::string_view();
      auto text = value_of(arg.starts_with("-n") ? "-n" : "--lines", given);
      if (!text) return std::unexpected(text.error());
      std::size_t n = 0;
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
      // The whole text must be a number that fits: "5x" stops before the end, "-5" has a sign that
      // an unsigned type does not take, and too many digits set ec. 0 passes and makes show_log
      // show no entries.
      if (text->empty() || ec != std::errc() || end != text->data() + text->size())
        return refuse("log: -n needs a whole number, not " + std::string(*text));
      if (inv.count) return refuse("log: -n given twice");
      inv.count = n;
    } else if (arg == "--since" || arg.starts_with("--since=")) {
      // "--since=" is 8 characters long, so the value starts at index 8. The text is stored
      // unchecked; show_log has since_bound judge it.
      auto text = value_of("--since", arg.size() > 8 ? arg.substr(8) : std::string_view());
      if (!text) return std::unexpected(text.error());
      if (inv.since) return refuse("log: --since given twice");
      inv.since = std::string(*text);
    } else {
      return refuse("log: unexpected argument " + std::string(arg));
    }
  }
  return inv;
}

}  // namespace

// main_entry writes this text as it stands, so it carries its own final newline.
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
         "  printers [--json]    list the printers: name, status, default, selected, and\n"
         "                       the scheduler's reasons for the status\n"
         "  select NAME...       print jobs that name no printer on these printers\n"
         "  status [--json]      account, link state, last connection event, recent log\n"
         "  run                  hold the service link and print jobs until SIGTERM,\n"
         "                       SIGINT or SIGHUP; one line per event on standard error\n"
         "  test-page [PRINTER]  print the test page on PRINTER, or on each selected\n"
         "                       printer, and say what CUPS answered\n"
         "  log [-n N] [--failed] [--since TIME] [--json]\n"
         "                       the print log, oldest first: the last N entries, only\n"
         "                       failures, only entries from TIME on (YYYY-MM-DD or\n"
         "                       \"YYYY-MM-DD HH:MM[:SS]\", local time)\n"
         "\n"
         "Options:\n"
         "  -h, --help           show this text\n"
         "  -V, --version        show the version\n"
         "\n"
         "Environment:\n"
         "  XDG_DATA_HOME        where corvanta/settings.json lives (~/.local/share)\n"
         "  CUPS_SERVER          the CUPS scheduler to print through\n"
         "  NOTIFY_SOCKET        set by systemd: READY=1 and WATCHDOG=1 are sent there\n"
         "  JOURNAL_STREAM       set by systemd: lines then carry a syslog priority\n"
         "\n"
         "Exit status:\n"
         "  0  success; for status, an agent runs and its link is online\n"
         "  1  the command failed (the reason is on standard error), or another\n"
         "     Hollin instance holds the service link\n"
         "  2  bad arguments\n"
         "  3  status only: no agent runs, or its link is offline\n";
}

std::expected<Invocation, std::string> parse_arguments(std::span<const std::string_view> args) {
  Invocation inv;
  // Has to come before args.front() below, which must not be called on an empty span.
  if (args.empty()) return refuse("no command given");
  for (auto arg : args) {
    // What follows "--" is not an option, so "select -- -h" selects a printer called -h and shows
    // no help.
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
        // An empty name, as from "--user=", passes here and is refused later by credentials.
        inv.user = std::string(*value);
      }
      return inv;
    case Action::select: {
      bool names_only = false;
      for (auto arg : rest) {
        // Only the first "--" is dropped; after it every argument is a name, even one that starts
        // with a dash or is a second "--".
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
    case Action::printers:
    case Action::status:
      for (auto arg : rest) {
        if (arg != "--json") return refuse(name + ": unexpected argument " + std::string(arg));
        // Repeating --json changes nothing here, while log refuses it.
        inv.json = true;
      }
      return inv;
    case Action::test_page:
      for (auto arg : rest) {
        // A lone "-" counts as a name here, though select takes it only after "--".
        if (arg.starts_with("-") && arg != "-")
          return refuse("test-page: unknown option " + std::string(arg));
        inv.names.emplace_back(arg);
      }
      // Giving no name is allowed: test_page then prints on the selected printers.
      if (inv.names.size() > 1) return refuse("test-page: give at most one printer name");
      return inv;
    case Action::log:
      return parse_log_options(inv, rest);
    // logout and run end up here.
    default:
      if (!rest.empty()) return refuse(name + " takes no arguments");
      return inv;
  }
}

}  // namespace hollin::agent
