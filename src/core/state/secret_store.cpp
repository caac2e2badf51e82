#include "core/state/secret_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <mutex>

#include "core/support/glib_ptr.h"

namespace hollin {
namespace {

constexpr const char* APP_ID = "com.corvanta.hollin";
constexpr const char* LABEL = "Hollin sign-in token";
// After a timed-out call is cancelled, how long to wait for libsecret to
// settle it before giving up on the call's memory.
constexpr guint CANCEL_GRACE_MS = 500;

const SecretSchema* token_schema() {
  static const SecretSchema* schema = [] {
    auto* s = new SecretSchema{};
    s->name = APP_ID;
    s->flags = SECRET_SCHEMA_NONE;
    s->attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// One libsecret call in flight. Lives on the heap: if the call never settles
// even after cancelling, it is left behind rather than freed under libsecret.
struct Call {
  bool done = false;
  bool ok = false;
  gchar* password = nullptr;  // lookup only; freed with secret_password_free
  ~Call() { secret_password_free(password); }
};

gboolean set_flag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Iterates `ctx` until `call.done` or `ms` have passed. True when done.
bool iterate_until_done(GMainContext* ctx, const Call& call, guint ms) {
  bool expired = false;
  GSource* timer = g_timeout_source_new(ms);
  g_source_set_callback(timer, set_flag, &expired, nullptr);
  g_source_attach(timer, ctx);
  while (!call.done && !expired) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return call.done;
}

// Runs one asynchronous libsecret call on a private main context with a
// bounded wait, so an unlock prompt that nobody answers cannot hold the caller.
// `start` begins the call with (cancellable, callback data); the callback sets
// done/ok. Returns the settled call, or null when it did not settle in time.
template <class Start>
std::unique_ptr<Call> run_bounded(std::chrono::milliseconds timeout, Start start) {
  GPtr<GMainContext> ctx(g_main_context_new());
  g_main_context_push_thread_default(ctx.get());
  GPtr<GCancellable> cancel(g_cancellable_new());
  auto call = std::make_unique<Call>();
  start(cancel.get(), call.get());

  auto ms = static_cast<guint>(timeout.count() > 0 ? timeout.count() : 1);
  bool settled = iterate_until_done(ctx.get(), *call, ms);
  if (!settled) {
    g_cancellable_cancel(cancel.get());
    if (!iterate_until_done(ctx.get(), *call, CANCEL_GRACE_MS)) {
      // The callback may still come one day; its data must stay valid.
      (void)call.release();
    }
  }
  g_main_context_pop_thread_default(ctx.get());
  if (!settled) return nullptr;
  return call;
}

void on_lookup(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  GError* error = nullptr;
  call->password = secret_password_lookup_finish(result, &error);
  call->ok = error == nullptr;
  g_clear_error(&error);
  call->done = true;
}

void on_store(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  GError* error = nullptr;
  call->ok = secret_password_store_finish(result, &error) && error == nullptr;
  g_clear_error(&error);
  call->done = true;
}

void on_clear(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove: also settled.
  secret_password_clear_finish(result, &error);
  call->ok = error == nullptr;
  g_clear_error(&error);
  call->done = true;
}

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::optional<std::string> read() override {
    std::lock_guard lock(mutex_);
    auto call = run_bounded(timeout_, [](GCancellable* cancel, Call* c) {
      secret_password_lookup(token_schema(), cancel, on_lookup, c, "application", APP_ID, nullptr);
    });
    if (!call || !call->ok) return std::nullopt;
    return std::string(call->password ? call->password : "");
  }

  bool write(const std::string& token) override {
    std::lock_guard lock(mutex_);
    std::unique_ptr<Call> call;
    if (token.empty()) {
      call = run_bounded(timeout_, [](GCancellable* cancel, Call* c) {
        secret_password_clear(token_schema(), cancel, on_clear, c, "application", APP_ID, nullptr);
      });
    } else {
      call = run_bounded(timeout_, [&token](GCancellable* cancel, Call* c) {
        secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, LABEL, token.c_str(),
                              cancel, on_store, c, "application", APP_ID, nullptr);
      });
    }
    return call && call->ok;
  }

 private:
  std::mutex mutex_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store(std::chrono::milliseconds timeout) {
  return std::make_shared<SecretServiceStore>(timeout);
}

}  // namespace hollin
