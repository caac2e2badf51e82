#pragma once
// Owning pointers for the GLib objects the core holds beyond one scope
// (g_autoptr covers a single scope but cannot be moved or stored).
#include <gio/gio.h>
#include <glib-object.h>

#include <memory>

namespace hollin {

struct GLibDeleter {
  void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
  void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
  void operator()(GError* error) const noexcept { g_error_free(error); }
  // A source is taken off its context as well: nothing fires after its owner.
  void operator()(GSource* source) const noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
  // Every GObject (GCancellable, GSocketService, ...).
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

template <typename T>
using GPtr = std::unique_ptr<T, GLibDeleter>;

}  // namespace hollin
