#include "app/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_exit.h"
#include "app/bridge.h"
#include "app/config.h"
#include "app/engine_host.h"
#include "app/engine_switches.h"
#include "app/font_config.h"
#include "app/main_window.h"
#include "app/page_supervisor.h"
#include "app/shell.h"
#include "app/view_release.h"
#include "app/webview.h"
#include "core/state/secret_store.h"
#include "core/state/storage.h"

namespace hollin::app {
namespace {

void fail_startup(Shell& shell, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  shell.exit_status = EXIT_STARTUP_FAILURE;
  g_application_quit(G_APPLICATION(shell.app));
}

// A stop from the session, a terminal or a service manager ends the app as
// its Exit does: jobs are answered and the link closes cleanly.
gboolean on_stop_signal(gpointer data) {
  begin_exit(*static_cast<Shell*>(data));
  return G_SOURCE_CONTINUE;  // a second signal during the exit changes nothing
}

// Primary instance only: the web context and the page's view, the window,
// the tray (the setup step). The page's load is requested as soon as the
// view exists: starting WebKit's web process is the longest step of start-up
// and runs while the window and the tray are built. A failed tray still ends
// start-up with status 101.
void on_startup(GApplication* app, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // The process ends only through "Exit Application", never because the
  // window is hidden.
  g_application_hold(app);
  // A later launch that reached the running instance over D-Bus never gets
  // here. One that could not (no session bus), or a running hollin-agent,
  // shows up as the lock's holder: this process must not hold a second
  // broker link nor write the state beside it.
  // A lock that cannot be made at all (the data directory is a file, or
  // read-only) stops nobody: the app runs unlocked, as it runs with its
  // state unsaved, and says so.
  auto lock = InstanceLock::acquire(instance_lock_path(), PACKAGE_NAME);
  if (!lock && lock.error().holder) {
    std::fprintf(stderr, "%s\n", lock.error().message.c_str());
    shell.exit_status = EXIT_ALREADY_RUNNING;
    g_application_quit(G_APPLICATION(shell.app));
    return;
  }
  if (lock) {
    shell.instance_lock.emplace(std::move(*lock));
  } else {
    std::fprintf(stderr, "%s; running without it\n", lock.error().message.c_str());
  }
  if (auto built = create_web_context(shell); !built) return fail_startup(shell, built.error());
  if (auto built = create_web_view(shell); !built) return fail_startup(shell, built.error());
  webkit_web_view_load_uri(shell.view, PAGE_START);
  create_main_window(shell);
  auto tray = Tray::create({
      .open_window = [&shell] { reveal_main_window(shell); },
      .exit_application = [&shell] { begin_exit(shell); },
  });
  if (!tray) return fail_startup(shell, tray.error());
  shell.tray = std::move(*tray);
  // Printing does not wait for the page: the link opens now.
  start_engine(shell);
  for (int stop_signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(stop_signal, on_stop_signal, &shell);
}

// The single-instance hand-over: a later launch's arguments and working
// directory arrive here over D-Bus; both are ignored and the window is
// revealed. The later process then exits with this handler's status.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (g_application_command_line_get_is_remote(command_line)) reveal_main_window(shell);
  return shell.exit_status;
}

// A click on one of the app's notifications (their default action), and the
// desktop's own "activate" (a notification host that activates the app
// itself, a launcher): the window comes forward, as from the tray.
void on_show_window(GSimpleAction*, GVariant*, gpointer data) {
  reveal_main_window(*static_cast<Shell*>(data));
}

void on_activate(GApplication*, gpointer data) { reveal_main_window(*static_cast<Shell*>(data)); }

// Ctrl+W closes the window as its close button does, Ctrl+Q ends the app as
// "Exit Application" does. Application accelerators are looked up before the
// focused widget sees the key, so they work while the page has the focus.
void on_hide_window(GSimpleAction*, GVariant*, gpointer data) {
  hide_main_window(*static_cast<Shell*>(data));
}

void on_quit(GSimpleAction*, GVariant*, gpointer data) { begin_exit(*static_cast<Shell*>(data)); }

void add_app_actions(Shell& shell) {
  struct Entry {
    const char* name;
    void (*activate)(GSimpleAction*, GVariant*, gpointer);
    const char* accel;
  };
  static constexpr Entry ACTIONS[] = {{SHOW_WINDOW_ACTION, on_show_window, nullptr},
                                      {HIDE_WINDOW_ACTION, on_hide_window, "<Control>w"},
                                      {QUIT_ACTION, on_quit, "<Control>q"}};
  for (const Entry& entry : ACTIONS) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(entry.name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(entry.activate), &shell);
    g_action_map_add_action(G_ACTION_MAP(shell.app), G_ACTION(action));
    if (entry.accel == nullptr) continue;
    const std::string detailed = std::string("app.") + entry.name;
    const char* accels[] = {entry.accel, nullptr};
    gtk_application_set_accels_for_action(shell.app, detailed.c_str(), accels);
  }
  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
}

void release(Shell& shell) {
  cancel_page_reload(shell);
  cancel_view_release(shell);
  // Exit has stopped it already; any other end of the loop stops it here.
  if (!stop_engine(shell)) shell.work_left_running = true;
  shell.tray.reset();  // removes the tray icon and its file
  for (auto& [id, request] : shell.pending) g_object_unref(request);
  shell.pending.clear();
  shell.page_events.clear();
  g_clear_object(&shell.events_poll);
  if (shell.window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell.window));
  shell.window = nullptr;
  shell.view = nullptr;
  if (shell.web_context != nullptr) g_object_unref(shell.web_context);
  shell.web_context = nullptr;
  g_clear_object(&shell.app);
}

}  // namespace

int run(int argc, char** argv) {
  set_engine_switches();
  const FontConfig font_config;
  // GTK would exit with status 1 on its own; a missing display is a fatal
  // start-up failure.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "Failed to start: cannot open display %s\n",
                 display != nullptr && *display != '\0' ? display : "(DISPLAY is not set)");
    return EXIT_STARTUP_FAILURE;
  }
  static Shell shell;  // outlives every queued UI task
  const char* automation = std::getenv("HOLLIN_AUTOMATION");
  shell.automation = automation != nullptr && std::strcmp(automation, "1") == 0;

  // The application; its D-Bus name is the single-instance guard. Without a
  // session bus GApplication runs as a lone, non-unique instance.
  shell.app = gtk_application_new(APP_ID, G_APPLICATION_HANDLES_COMMAND_LINE);
  // The name the desktop shows for the app's notifications.
  g_set_application_name(PRODUCT_NAME);
  g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), &shell);
  add_app_actions(shell);

  // The state is loaded (and its directory created) before the instance
  // decision; a later launch reads it and never writes it.
  shell.state = AppStateWrapper::load(make_secret_service_store());
  shell.commands.emplace(CommandContext{
      *shell.state,
      [](std::string_view event, Json payload) { emit_to_page(shell, event, std::move(payload)); },
      nullptr});

  g_signal_connect(shell.app, "startup", G_CALLBACK(on_startup), &shell);
  int status = g_application_run(G_APPLICATION(shell.app), argc, argv);
  if (shell.exit_status != 0) status = shell.exit_status;
  release(shell);
  if (shell.work_left_running) (void)shell.state.release();
  return status;
}

}  // namespace hollin::app
