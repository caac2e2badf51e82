#pragma once
// The one-shot loopback HTTP listener that completes a browser sign-in. It is
// bound synchronously on the caller's thread (so the caller learns the port at
// once); accepting, reading and answering then run as asynchronous GIO
// operations on a main context, without a thread of their own.
#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "core/account/sso_request.h"

namespace hollin {

struct SsoLimits {
  // An unused listener closes after this long without a connection.
  std::chrono::milliseconds idle_listener = std::chrono::minutes(30);
  // A connection must deliver its request line within this long; otherwise it
  // gets the 400 answer.
  std::chrono::milliseconds request_deadline = std::chrono::seconds(30);
  // The request line must end within this many bytes.
  std::size_t request_limit = 2048;
};

// Called on the main context's thread, after the 200 answer was written (or
// failed to be), at most once per listener.
using SsoSuccessHandler = std::function<void(const SsoSuccessPayload&)>;
// Called on the main context's thread when the listener has closed, whatever
// the outcome. Optional; tests wait on it.
using SsoClosedHandler = std::function<void()>;

// Binds 127.0.0.1:0 and returns the port. The listener then serves exactly one
// connection on `context` (null: the global default context). The error is
// "Failed to start local listener: " + the system's text.
std::expected<std::uint16_t, std::string> start_sso_listener(GMainContext* context,
                                                             SsoSuccessHandler on_success,
                                                             SsoLimits limits = {},
                                                             SsoClosedHandler on_closed = {});

}  // namespace hollin
