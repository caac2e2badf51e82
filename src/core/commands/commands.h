#pragma once
// The command table and the dispatcher through which the page reaches every
// native operation. Headless: the shell hands in a reply callback and posts
// asynchronous replies back to its UI thread itself.
#include <glib.h>

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json.h"

namespace hollin {

class AppStateWrapper;

using CommandResult = std::expected<Json, std::string>;
// Called exactly once per claimed command: on the caller's thread for a
// synchronous command, on a worker thread for an asynchronous one.
using Reply = std::function<void(CommandResult)>;
// Delivers a native event (e.g. "sso_login_success") to the page. May be
// called from any thread; the shell marshals it to the UI thread.
using EventSink = std::function<void(std::string_view event, Json payload)>;

// What a command receives from the shell besides its arguments.
struct CommandContext {
  AppStateWrapper& state;
  EventSink emit;
  // The main loop's context that loopback listeners attach to; null means
  // the global default context.
  GMainContext* main_context = nullptr;
};

enum class ArgKind {
  string,           // JSON string
  optional_string,  // JSON string or null; absent reads as null
  settings,         // HollinSettings object
  login_payload,    // LoginPayload object
};

struct ArgSpec {
  std::string_view key;  // as the page writes it (camelCase)
  ArgKind kind;
  bool required;
};

// Decoded arguments in table order; each element has been checked against its
// ArgSpec (a string is a string, a settings object decodes, ...).
using Args = std::vector<Json>;
using Handler = CommandResult (*)(CommandContext&, const Args&);

enum class Mode { sync, async };

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  Mode mode;
  Handler handler;
};

// The commands, in table order.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Decodes `args` for `spec`, one key at a time in table order; the first
// failing key ends decoding with the standard missing-key or invalid-arguments
// error text.
std::expected<Args, std::string> decode_args(const CommandSpec& spec, const Json& args);

// Claims and runs a command. Returns false (and never calls `reply`) when the
// name is not in the table; the caller answers with not_found_error(name).
// Synchronous commands reply before dispatch returns; asynchronous ones are
// decoded and run on a worker thread, which calls `reply`. An asynchronous
// command the worker pool refuses (the program is shutting down, no thread can
// be started) is answered at once with "command <name> not started: " and the
// reason, and never runs. A handler that throws is answered with an error
// text, never unwinds into the caller.
bool dispatch(CommandContext& ctx, std::string_view name, const Json& args, Reply reply);

// dispatch for a spec already looked up (or one a test builds).
void dispatch_spec(CommandContext& ctx, const CommandSpec& spec, const Json& args, Reply reply);

std::string not_found_error(std::string_view name);

}  // namespace hollin
