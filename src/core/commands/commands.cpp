#include "core/commands/commands.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "core/commands/worker_pool.h"
#include "core/state/models.h"

namespace hollin {
namespace {

std::string missing_key_error(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// Checks one present value against its kind; the result is what the handler
// receives (records in their full written form, every key present).
std::expected<Json, std::string> decode_value(ArgKind kind, const Json& value) {
  switch (kind) {
    case ArgKind::string:
    case ArgKind::optional_string:
      if (kind == ArgKind::optional_string && value.is_null()) return value;
      if (auto s = string_from_json(value); !s) return std::unexpected(s.error());
      return value;
    case ArgKind::settings: {
      auto settings = settings_from_json(value);
      if (!settings) return std::unexpected(settings.error());
      return to_json(*settings);
    }
    case ArgKind::login_payload: {
      auto payload = login_payload_from_json(value);
      if (!payload) return std::unexpected(payload.error());
      return to_json(*payload);
    }
  }
  return std::unexpected(std::string("unknown argument kind"));
}

CommandResult run_command(const CommandSpec& spec, CommandContext& ctx, const Json& raw) {
  try {
    auto args = decode_args(spec, raw);
    if (!args) return std::unexpected(args.error());
    return spec.handler(ctx, *args);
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

std::expected<Args, std::string> decode_args(const CommandSpec& spec, const Json& args) {
  Args out;
  out.reserve(spec.args.size());
  for (const ArgSpec& arg : spec.args) {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) value = &*it;
    }
    if (!value) {
      if (arg.required) return std::unexpected(missing_key_error(spec.name, arg.key));
      out.emplace_back(nullptr);
      continue;
    }
    auto decoded = decode_value(arg.kind, *value);
    if (!decoded) return std::unexpected(invalid_args_error(spec.name, arg.key, decoded.error()));
    out.push_back(std::move(*decoded));
  }
  return out;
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
