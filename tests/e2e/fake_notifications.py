"""A stand-in desktop notification server (org.freedesktop.Notifications).

As a program, `python3 fake_notifications.py LOG` owns the name on the session
bus, prints "ready", appends one JSON line per Notify call to LOG (with the id
it answered) and runs until it is terminated. A line "invoke ID ACTION" on its
standard input emits ActionInvoked, as a click on the notification does.
Tests use it through NotificationServer.
"""

import json
import os
import select
import subprocess
import sys

from common import wait_until

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


class NotificationServer:
    """The server as a child process; its records are read back from its log."""

    def __init__(self, log_path):
        self.log_path = str(log_path)
        self.process = None

    def start(self, timeout=10):
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), self.log_path],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready or self.process.stdout.readline().strip() != "ready":
            self.stop()
            raise AssertionError(f"the notification server did not start within {timeout} s")
        return self

    def notifications(self):
        """Every Notify call so far: dicts with the call's arguments by name."""
        try:
            with open(self.log_path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_for(self, count=1, timeout=20):
        """The notifications so far, once there are at least `count`."""
        def enough():
            found = self.notifications()
            return found if len(found) >= count else None
        return wait_until(enough, timeout, f"{count} notification(s)")

    def click(self, notification_id, action="default"):
        """What the server sends when the user clicks the notification (or one of its buttons)."""
        self.process.stdin.write(f"invoke {notification_id} {action}\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


def serve(log_path):
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    loop = GLib.MainLoop()
    next_id = [0]

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            (app_name, replaces_id, app_icon, summary, body, actions, hints,
             timeout) = params.unpack()
            next_id[0] += 1
            with open(log_path, "a") as f:
                f.write(json.dumps({"id": next_id[0], "app_name": app_name, "replaces_id": replaces_id,
                                    "app_icon": app_icon, "summary": summary, "body": body,
                                    "actions": actions, "hints": hints,
                                    "expire_timeout": timeout}) + "\n")
            invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "hollin-tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_bus(connection, name):
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML)
        connection.register_object(PATH, node.interfaces[0], on_call, None, None)

        def on_command(channel, condition):
            line = sys.stdin.readline()
            if not line:  # the test closed the pipe
                loop.quit()
                return False
            verb, notification_id, action = line.split()
            if verb == "invoke":
                connection.emit_signal(None, PATH, NAME, "ActionInvoked",
                                       GLib.Variant("(us)", (int(notification_id), action)))
            return True
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                          GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          on_command)

    def on_name(connection, name):
        print("ready", flush=True)

    def on_lost(connection, name):
        sys.stderr.write(f"fake_notifications: could not own {name}\n")
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, on_lost)
    loop.run()


if __name__ == "__main__":
    serve(sys.argv[1])
