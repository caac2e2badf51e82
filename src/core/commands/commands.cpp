#include "core/commands/commands.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "core/support/worker_pool.h"

namespace hollin {
namespace {

CommandResult run_command(const CommandSpec& spec, CommandContext& ctx, const Json& raw) {
  try {
    return spec.run(ctx, spec.name, raw);
  } catch (const std::exception& e) {
    return std::unexpected("command " + std::string(spec.name) + " failed: " + e.what());
  } catch (...) {
    return std::unexpected("command " + std::string(spec.name) + " failed");
  }
}

void deliver(const Reply& reply, CommandResult result) {
  try {
    reply(std::move(result));
  } catch (...) {
    // The reply belongs to the shell; its failure must not unwind into GLib.
    std::fputs("command reply failed\n", stderr);
  }
}

}  // namespace

std::string arg_error_text(std::string_view command, const ArgError& error) {
  if (error.reason.empty()) {
    return "command " + std::string(command) + " missing required key " + std::string(error.key);
  }
  return "invalid args `" + std::string(error.key) + "` for command `" + std::string(command) +
         "`: " + error.reason;
}

std::expected<void, std::string> decode_args(const CommandSpec& spec, const Json& args) {
  return spec.check(spec.name, args);
}

void dispatch_spec(CommandContext& ctx, const CommandSpec& spec, const Json& args, Reply reply) {
  if (spec.mode == Mode::sync) {
    deliver(reply, run_command(spec, ctx, args));
    return;
  }
  // The task owns copies of everything it needs: the caller's context and
  // argument object may be gone by the time it runs. The reply is shared so
  // that a task the pool refuses is answered here, and then never runs.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto queued = run_in_background([spec, ctx = ctx, args = Json(args), shared_reply]() mutable {
    deliver(*shared_reply, run_command(spec, ctx, args));
  });
  if (!queued) {
    deliver(*shared_reply, std::unexpected("command " + std::string(spec.name) +
                                           " not started: " + queued.error()));
  }
}

bool dispatch(CommandContext& ctx, std::string_view name, const Json& args, Reply reply) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  dispatch_spec(ctx, *spec, args, std::move(reply));
  return true;
}

std::string not_found_error(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace hollin
