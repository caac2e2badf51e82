#include "app/app_exit.h"

#include "app/engine_host.h"
#include "core/support/main_loop.h"

namespace hollin::app {

void begin_exit(Shell& shell) {
  if (shell.exiting) return;
  shell.exiting = true;
  if (shell.window != nullptr) gtk_widget_hide(GTK_WIDGET(shell.window));
  // The shutdown iterates the loop until the work is done, so it runs from
  // the loop itself rather than inside the tray menu's handler that asked
  // for the exit.
  Shell* target = &shell;
  post_to_loop(nullptr, [target] {
    target->work_left_running = !stop_engine(*target);
    g_application_quit(G_APPLICATION(target->app));
  });
}

}  // namespace hollin::app
