#pragma once
// Everything the running shell holds, created in start-up order and released
// in reverse when the event loop ends. Lives and is touched on the UI thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/tray.h"
#include "core/commands/commands.h"
#include "core/engine/engine.h"
#include "core/state/instance_lock.h"
#include "core/state/storage.h"

namespace hollin::app {

struct Shell {
  GtkApplication* app = nullptr;
  std::unique_ptr<AppStateWrapper> state;
  std::optional<CommandContext> commands;
  // Held from start-up to exit: the agent and a second desktop instance
  // without a session bus are refused while this instance runs. Declared
  // before the engine, so the engine is gone before the lock is let go.
  std::optional<InstanceLock> instance_lock;
  // The print engine: primary instance only, from start-up to exit.
  std::unique_ptr<Engine> engine;

  WebKitWebContext* web_context = nullptr;
  GtkWindow* window = nullptr;  // "main"; owned by the application
  WebKitWebView* view = nullptr;
  std::unique_ptr<Tray> tray;

  // The page's commands waiting for their answer, by id (references of
  // ours); answered on the UI thread.
  std::unordered_map<std::uint64_t, WebKitURISchemeRequest*> pending;
  std::uint64_t next_reply_id = 1;
  // Native events the page has not read yet (each "[name, payload]"), and
  // its request waiting for them (a reference of ours).
  std::vector<std::string> page_events;
  WebKitURISchemeRequest* events_poll = nullptr;

  // The page's reload after its web process ended (page_supervisor).
  guint page_reload_source = 0;
  gint64 page_reload_delay_ms = 0;
  gint64 page_ended_at_ms = 0;
  // Releases the view after the window stayed hidden (view_release).
  guint view_release_source = 0;
  guint view_trim_source = 0;  // gives back the released engine's memory

  bool automation = false;
  bool exiting = false;  // "Exit Application" is waiting for running jobs
  // A closed window on a desktop without a tray was explained once this run.
  bool told_no_tray = false;
  // The engine's shutdown ended with work still running, which still uses
  // the state: it is left to the process's end instead of being freed.
  bool work_left_running = false;
  int exit_status = 0;
};

// Shows the main window, then gives it the focus; nothing when there is none.
void reveal_main_window(Shell& shell);

// Hides the main window, as its close button does: the app runs on.
void hide_main_window(Shell& shell);

}  // namespace hollin::app
