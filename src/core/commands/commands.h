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
#include <tuple>
#include <utility>

#include "core/state/fields.h"
#include "core/support/json.h"

namespace hollin {

class AppStateWrapper;
class Engine;

using CommandResult = std::expected<Json, std::string>;
// Called exactly once per claimed command: on the caller's thread for a
// synchronous command, on a worker thread for an asynchronous one.
using Reply = std::function<void(CommandResult)>;
// Delivers a native event (e.g. "sso_login_success") to the page. May be
// called from any thread; the shell marshals it to the UI thread.
using EventSink = std::function<void(std::string_view event, Json payload)>;

// What a command receives from the shell besides its arguments.
struct CommandContext {
  // A constructor rather than an aggregate, so what a host may leave out
  // stays optional wherever a context is built.
  CommandContext(AppStateWrapper& s, EventSink e = {}, GMainContext* context = nullptr)
      : state(s), emit(std::move(e)), main_context(context) {}

  AppStateWrapper& state;
  EventSink emit;
  // The main loop's context that loopback listeners attach to; null means
  // the global default context.
  GMainContext* main_context = nullptr;
  // The print engine of the host that runs one, for as long as it runs; null
  // otherwise. Engine members are called on the engine's thread only, which
  // is where synchronous commands run: a command that runs on a worker hands
  // its call over with post_to_loop.
  Engine* engine = nullptr;
};

enum class Mode { sync, async };

// One entry of a command table. The core's commands run with a
// CommandContext; the shell's own operations use the same entry with the
// shell as their context.
template <class Context>
struct CommandEntry {
  std::string_view name;
  Mode mode;
  std::span<const std::string_view> keys;  // argument keys, in reading order
  // Reads the argument object into the command's argument struct and runs
  // the handler with it; null for an operation that is never granted.
  CommandResult (*run)(Context&, std::string_view name, const Json& args);
  // Reading alone: nothing, or the standard missing-key or invalid-arguments
  // error text.
  std::expected<void, std::string> (*check)(std::string_view name, const Json& args);
};

using CommandSpec = CommandEntry<CommandContext>;

// Commands without arguments take NoArgs.
struct NoArgs {};
template <>
struct Fields<NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr std::tuple<> table{};
};

// "command <name> missing required key <key>" or
// "invalid args `<key>` for command `<name>`: <reason>".
std::string arg_error_text(std::string_view command, const ArgError& error);

namespace command_detail {

template <class F>
struct HandlerOf;
template <class C, class A>
struct HandlerOf<CommandResult (*)(C&, A)> {
  using Context = C;
  using Args = A;
};

template <Record A>
inline constexpr auto KEYS = field_keys<A>();

template <class Context, Record A, CommandResult (*Handler)(Context&, A)>
CommandResult run(Context& ctx, std::string_view name, const Json& raw) {
  auto args = read_args<A>(raw);
  if (!args) return std::unexpected(arg_error_text(name, args.error()));
  return Handler(ctx, std::move(*args));
}

template <Record A>
std::expected<void, std::string> check(std::string_view name, const Json& raw) {
  auto args = read_args<A>(raw);
  if (!args) return std::unexpected(arg_error_text(name, args.error()));
  return {};
}

}  // namespace command_detail

// The table entry of `CommandResult handler(Context&, Args)`: the page's
// argument object is read into Args by Args' field table, and the handler
// gets it by value.
template <auto Handler>
constexpr auto command(std::string_view name, Mode mode) {
  using Traits = command_detail::HandlerOf<decltype(Handler)>;
  using Context = typename Traits::Context;
  using Args = typename Traits::Args;
  return CommandEntry<Context>{name, mode, command_detail::KEYS<Args>,
                               command_detail::run<Context, Args, Handler>,
                               command_detail::check<Args>};
}

// An entry the page may name but is never granted.
template <class Context>
constexpr CommandEntry<Context> denied(std::string_view name) {
  return {name, Mode::sync, {}, nullptr, nullptr};
}

// The commands, in table order.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Reads `args` for `spec` without running it, one key at a time in table
// order; the first failing key ends reading with the standard missing-key or
// invalid-arguments error text.
std::expected<void, std::string> decode_args(const CommandSpec& spec, const Json& args);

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
