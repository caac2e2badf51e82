#pragma once
// The command line of hollin-agent: one command and its options.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hollin::agent {

enum class Action { help, version, login, logout, printers, select, status, run, test_page, log };

struct Invocation {
  Action action = Action::help;
  std::optional<std::string> user;   // login --user NAME
  std::vector<std::string> names;    // select NAME..., test-page [PRINTER]
  bool json = false;                 // printers, status and log --json
  std::optional<std::size_t> count;  // log -n N
  bool failed = false;               // log --failed
  std::optional<std::string> since;  // log --since TIME
};

inline constexpr std::string_view USAGE =
    "Usage: hollin-agent [--help | --version | login [--user NAME] | logout | printers [--json] | "
    "select NAME... | status [--json] | run | test-page [PRINTER] | "
    "log [-n N] [--failed] [--since TIME] [--json]]";

// The text of --help: commands, the environment it reads, exit statuses.
std::string help_text();

// `args` without the program name. The error says what is wrong, for one
// line before the usage line.
std::expected<Invocation, std::string> parse_arguments(std::span<const std::string_view> args);

}  // namespace hollin::agent
