#include "core/account/sso_listener.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/support/fd.h"
#include "core/support/glib_ptr.h"

namespace hollin {
namespace {

using SourcePtr = GPtr<GSource>;
using ContextPtr = GPtr<GMainContext>;

// Asynchronous operations deliver their results to the context that is the
// thread default when they start; the loop running `context` need not have
// pushed it, so every start is wrapped in this.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }

 private:
  GMainContext* context_;
};

// One listener and its one connection. Owned by the pending asynchronous
// operation: every callback either starts the next operation or ends in
// finish(), which deletes it. Nothing here throws into GLib.
class Listener {
 public:
  Listener(GMainContext* context, GPtr<GSocket> socket, SsoSuccessHandler on_success,
           SsoLimits limits, SsoClosedHandler on_closed)
      : context_(g_main_context_ref(context)),
        socket_(std::move(socket)),
        on_success_(std::move(on_success)),
        on_closed_(std::move(on_closed)),
        limits_(limits),
        buffer_(limits.request_limit, '\0') {}

  // Called on the building thread just before the listener goes to the main
  // context. GLib's own lock orders that hand-over, but ThreadSanitizer cannot
  // see it; this release and the acquires below state the same order.
  void hand_over() { handed_over_.store(true, std::memory_order_release); }

  // Handed to the main context; runs there once.
  static gboolean start(gpointer data) {
    auto* self = static_cast<Listener*>(data);
    (void)self->handed_over_.load(std::memory_order_acquire);
    self->started_ = true;
    self->begin_accept();
    return G_SOURCE_REMOVE;
  }
  // The start source's destroy-notify: frees the listener only if it never ran
  // (its context went away first).
  static void drop_unstarted(gpointer data) {
    auto* self = static_cast<Listener*>(data);
    (void)self->handed_over_.load(std::memory_order_acquire);
    if (!self->started_) delete self;
  }

 private:
  void begin_accept() {
    listener_.reset(g_socket_listener_new());
    if (!g_socket_listener_add_socket(listener_.get(), socket_.get(), nullptr, nullptr)) {
      finish();
      return;
    }
    cancellable_.reset(g_cancellable_new());
    arm_timer(limits_.idle_listener);
    ThreadDefault scope(context_.get());
    g_socket_listener_accept_async(listener_.get(), cancellable_.get(), on_accepted, this);
  }

  static void on_accepted(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    GSocketConnection* connection =
        g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, nullptr);
    self->timer_.reset();
    // One connection per listener: later ones find the port closed.
    self->close_listener();
    if (connection == nullptr) {
      self->finish();
      return;
    }
    self->connection_.reset(connection);
    self->cancellable_.reset(g_cancellable_new());
    self->arm_timer(self->limits_.request_deadline);
    self->read_more();
  }

  void read_more() {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection_.get()));
    ThreadDefault scope(context_.get());
    g_input_stream_read_async(in, buffer_.data() + filled_, buffer_.size() - filled_,
                              G_PRIORITY_DEFAULT, cancellable_.get(), on_read, this);
  }

  // TCP keeps no message boundaries: reading goes on until the request line
  // has ended, so a line cut by the network is never judged on its start.
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (count < 0) {  // failed, or cancelled by the deadline
      self->answer(std::nullopt);
      return;
    }
    const std::size_t before = self->filled_;
    self->filled_ += static_cast<std::size_t>(count);
    const std::string_view received(self->buffer_.data(), self->filled_);
    const bool line_ended = received.find('\n', before) != std::string_view::npos;
    if (count == 0 || line_ended) {
      self->answer(judge_sso_request(received));
    } else if (self->filled_ == self->buffer_.size()) {
      self->answer(std::nullopt);
    } else {
      self->read_more();
    }
  }

  void answer(std::optional<SsoSuccessPayload> payload) {
    payload_ = std::move(payload);
    const std::string_view text =
        payload_ ? std::string_view(sso_success_answer()) : sso_bad_request_answer();
    // The read's cancellable may have been spent by the deadline; the write
    // gets a fresh one and a deadline of its own.
    cancellable_.reset(g_cancellable_new());
    arm_timer(limits_.request_deadline);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
    ThreadDefault scope(context_.get());
    g_output_stream_write_all_async(out, text.data(), text.size(), G_PRIORITY_DEFAULT,
                                    cancellable_.get(), on_written, this);
  }

  // A failed write (the browser went away) is ignored; the event still goes.
  static void on_written(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    self->timer_.reset();
    g_io_stream_close(G_IO_STREAM(self->connection_.get()), nullptr, nullptr);
    if (self->payload_ && self->on_success_) {
      try {
        self->on_success_(*self->payload_);
      } catch (...) {
        // A failure to deliver the event is ignored.
      }
    }
    self->finish();
  }

  void arm_timer(std::chrono::milliseconds limit) {
    const auto ms = static_cast<guint>(std::max<std::int64_t>(0, limit.count()));
    timer_.reset(g_timeout_source_new(ms));
    g_source_set_callback(timer_.get(), on_timer, this, nullptr);
    g_source_attach(timer_.get(), context_.get());
  }

  // The limit ran out: cancelling makes the pending operation complete with
  // an error, and its callback moves on (closing, or the 400 answer).
  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<Listener*>(data);
    g_cancellable_cancel(self->cancellable_.get());
    return G_SOURCE_REMOVE;
  }

  void close_listener() {
    if (listener_) g_socket_listener_close(listener_.get());
    listener_.reset();
    if (socket_) g_socket_close(socket_.get(), nullptr);
    socket_.reset();
  }

  void finish() {
    timer_.reset();
    close_listener();
    connection_.reset();
    if (on_closed_) {
      try {
        on_closed_();
      } catch (...) {
      }
    }
    delete this;
  }

  ContextPtr context_;
  GPtr<GSocket> socket_;
  GPtr<GSocketListener> listener_;
  GPtr<GSocketConnection> connection_;
  GPtr<GCancellable> cancellable_;
  SourcePtr timer_;
  SsoSuccessHandler on_success_;
  SsoClosedHandler on_closed_;
  SsoLimits limits_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::optional<SsoSuccessPayload> payload_;
  bool started_ = false;
  std::atomic<bool> handed_over_{false};
};

std::string bind_error(int error) { return "Failed to start local listener: " + errno_text(error); }

}  // namespace

std::expected<std::uint16_t, std::string> start_sso_listener(GMainContext* context,
                                                             SsoSuccessHandler on_success,
                                                             SsoLimits limits,
                                                             SsoClosedHandler on_closed) {
  if (context == nullptr) context = g_main_context_default();
  if (limits.request_limit == 0) limits.request_limit = 1;

  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(bind_error(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    return std::unexpected(bind_error(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(bind_error(errno));
  }
  const std::uint16_t port = ntohs(address.sin_port);

  GError* error = nullptr;
  GPtr<GSocket> socket(g_socket_new_from_fd(fd.get(), &error));
  if (!socket) {
    std::string message = "Failed to start local listener: " + std::string(error->message);
    g_error_free(error);
    return std::unexpected(message);
  }
  fd.release();  // the GSocket owns it now

  // Bound here, served on the main context: the caller (a worker thread) gets
  // the port at once and no thread waits for the browser.
  auto* listener =
      new Listener(context, std::move(socket), std::move(on_success), limits, std::move(on_closed));
  listener->hand_over();
  GSource* start = g_idle_source_new();
  g_source_set_priority(start, G_PRIORITY_DEFAULT);
  g_source_set_callback(start, Listener::start, listener, Listener::drop_unstarted);
  g_source_attach(start, context);
  g_source_unref(start);
  return port;
}

}  // namespace hollin
