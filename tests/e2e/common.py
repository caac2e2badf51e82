"""What the end-to-end harness and its helpers share: bounded waits, loopback ports, the
options that make WebKitWebDriver start the app, and the app's tray as a tray
host sees it on the session bus."""

import os
import socket
import time
import unittest

from selenium.webdriver.common.options import ArgOptions

WEBDRIVER = "/usr/bin/WebKitWebDriver"

# What each wrapper of tests/support sets beside the variables of its private
# service. A DBUS_SESSION_BUS_ADDRESS, DISPLAY or CUPS_SERVER without its
# marker belongs to whoever runs the tests (their desktop, their keyring,
# their printers) and is never used.
PRIVATE_SERVICES = {"bus": ("HOLLIN_TEST_BUS", "with-session-bus"),
                    "display": ("HOLLIN_TEST_DISPLAY", "with-xvfb"),
                    "cups": ("HOLLIN_TEST_CUPS", "with-cupsd")}


def require_private(*services):
    """Skips the tests unless each of `services` ("bus", "display", "cups") is
    the private one its wrapper started."""
    missing = [PRIVATE_SERVICES[s][1] for s in services
               if os.environ.get(PRIVATE_SERVICES[s][0]) != "1"]
    if missing:
        raise unittest.SkipTest("needs " + " and ".join(missing))


def wait_until(probe, timeout=20.0, what="condition", interval=0.05):
    """Polls probe() until it returns a truthy value (returned); fails after `timeout` s.
    A probe that raises is retried: it may race the page or the bus."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Exception as exc:
            last_error = exc
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise AssertionError(f"timed out after {timeout} s waiting for {what}{detail}")
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def port_open(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(0.2)
        return sock.connect_ex(("127.0.0.1", port)) == 0


class WebKitOptions(ArgOptions):
    """Makes WebKitWebDriver start `binary` (the app) with `args`."""

    def __init__(self, binary, args=()):
        super().__init__()
        self._caps = {"webkitgtk:browserOptions": {"binary": str(binary), "args": list(args)}}

    def to_capabilities(self):
        return dict(self._caps)

    @property
    def default_capabilities(self):
        return {}


# ---- the tray over D-Bus (StatusNotifierItem and its com.canonical.dbusmenu) ----

def _bus():
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    return Gio.bus_get_sync(Gio.BusType.SESSION, None), Gio, GLib


def _object_with(bus_name, interface):
    """The path of the first object of `bus_name` that has `interface`, or None."""
    bus, Gio, _ = _bus()
    todo, visited = ["/"], 0
    while todo and visited < 200:
        path = todo.pop()
        visited += 1
        xml = bus.call_sync(bus_name, path, "org.freedesktop.DBus.Introspectable", "Introspect",
                            None, None, 0, 5000, None).unpack()[0]
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        if any(i.name == interface for i in node.interfaces):
            return path
        todo.extend(path.rstrip("/") + "/" + child.path for child in node.nodes)
    return None


def tray_menu_path(bus_name):
    """The object path of the tray icon's exported menu, or None."""
    return _object_with(bus_name, "com.canonical.dbusmenu")


def tray_menu_items(bus_name, path):
    """[(id, label, type)] of the menu's top-level items, in order (type None for plain items)."""
    bus, _, GLib = _bus()
    reply = bus.call_sync(bus_name, path, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), None, 0, 5000, None).unpack()
    _, (_, _, children) = reply
    return [(child[0], child[1].get("label"), child[1].get("type")) for child in children]


def tray_menu_lines(bus_name, path):
    """[(label, enabled)] of the menu's top-level items, in order, as a tray host draws them."""
    bus, _, GLib = _bus()
    reply = bus.call_sync(bus_name, path, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), None, 0, 5000, None).unpack()
    _, (_, _, children) = reply
    return [(child[1].get("label"), child[1].get("enabled", True)) for child in children]


def click_tray_menu_item(bus_name, path, item_id):
    bus, _, GLib = _bus()
    bus.call_sync(bus_name, path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)),
                  None, 0, 5000, None)


def tray_item_title(bus_name):
    """The Title the tray icon gives the tray host."""
    bus, _, GLib = _bus()
    path = _object_with(bus_name, "org.kde.StatusNotifierItem")
    reply = bus.call_sync(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Title")),
                          None, 0, 5000, None)
    return reply.unpack()[0]
