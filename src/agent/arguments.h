#pragma once
// The command line of hollin-agent: one command and its options.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hollin::agent {

enum class Action { help, version, login, logout, printers, select, status, run };

struct Invocation {
  Action action = Action::help;
  std::optional<std::string> user;  // login --user NAME
  std::vector<std::string> names;   // select NAME...
  bool json = false;                // status --json
};

inline constexpr std::string_view USAGE =
    "Usage: hollin-agent [--help | --version | login [--user NAME] | logout | printers | "
    "select NAME... | status [--json] | run]";

// The text of --help: commands, the environment it reads, exit statuses.
std::string help_text();

// `args` without the program name. The error says what is wrong, for one
// line before the usage line.
std::expected<Invocation, std::string> parse_arguments(std::span<const std::string_view> args);

}  // namespace hollin::agent
