"""Drives the real desktop app for end-to-end tests.

Run under tests/support/with-xvfb and tests/support/with-session-bus (a private
X display and a private, quiet session bus). The app binary comes from
HOLLIN_APP; artifacts (screenshots) go to HOLLIN_ARTIFACTS.

Two ways to start the app:
  * App(...)            the app is driven through WebKitWebDriver (the driver
                        launches it); `invoke` calls window.hollin.invoke.
  * App(driver=False)   the app is started directly, so its exit status and
                        output can be checked.
Every wait here is bounded and fails the test when the bound is reached.
"""

import os
import shutil
import signal
import subprocess
import tempfile

from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection

from common import WEBDRIVER, WebKitOptions, free_port, port_open, wait_until

# Every call to the driver is bounded; a wedged driver fails the test.
RemoteConnection.set_timeout(60)

DEFAULT_SERVICE_URL = "http://127.0.0.1:9"  # nothing listens there


def app_binary():
    return os.environ["HOLLIN_APP"]


def artifacts_dir():
    path = os.environ.get("HOLLIN_ARTIFACTS") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "test-artifacts")
    os.makedirs(path, exist_ok=True)
    return path


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except OSError:
        return False


class InvokeError(Exception):
    """The page's promise was rejected; `text` is the rejection value."""

    def __init__(self, text, kind):
        super().__init__(text)
        self.text = text
        self.kind = kind  # JS typeof of the rejection value


class App:
    """The app in a scratch home with its own data, cache, config and runtime dirs.

    env: extra variables (None as a value removes one). Directories are kept
    in self.home until close(). A fake `xdg-open` on PATH records every call
    (one argv per line, NUL-separated) in self.opened_log.
    """

    def __init__(self, driver=True, env=None, args=(), home=None):
        self.use_driver = driver
        self.extra_env = env or {}
        self.args = list(args)
        self.driver = None
        self.proc = None
        self.driver_proc = None
        # A caller-given home outlives the app (for restarts); else a scratch one.
        self.given_home = home
        self.home = None

    # -- set-up ------------------------------------------------------------
    def _environment(self):
        self.home = self.given_home or tempfile.mkdtemp(prefix="hollin-e2e-")
        env = dict(os.environ)
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        fake_bin = os.path.join(self.home, "bin")
        os.makedirs(fake_bin, exist_ok=True)
        self.opened_log = os.path.join(self.home, "opened.log")
        with open(os.path.join(fake_bin, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\0" "$@" >> "$HOLLIN_OPENED_LOG"\nprintf "\\n" >> "$HOLLIN_OPENED_LOG"\n')
        os.chmod(os.path.join(fake_bin, "xdg-open"), 0o755)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": runtime,
            "PATH": fake_bin + os.pathsep + env.get("PATH", ""),
            "HOLLIN_OPENED_LOG": self.opened_log,
            "HOLLIN_SERVICE_URL": DEFAULT_SERVICE_URL,
        })
        env.pop("APPIMAGE", None)
        if self.use_driver:
            env["HOLLIN_AUTOMATION"] = "1"
        for key, value in self.extra_env.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        self.env = env
        return env

    def start(self):
        env = self._environment()
        self.stdout_path = os.path.join(self.home, "app.out")
        self.stderr_path = os.path.join(self.home, "app.err")
        out = open(self.stdout_path, "wb")
        err = open(self.stderr_path, "wb")
        if not self.use_driver:
            self.proc = subprocess.Popen([app_binary(), *self.args], env=env, stdout=out, stderr=err)
            out.close()
            err.close()
            return self
        port = free_port()
        self.driver_proc = subprocess.Popen([WEBDRIVER, f"--port={port}"], env=env,
                                            stdout=out, stderr=err)
        out.close()
        err.close()
        wait_until(lambda: port_open(port), timeout=20, what="WebKitWebDriver")
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}",
                                       options=WebKitOptions(app_binary(), self.args))
        self.driver.set_script_timeout(30)
        wait_until(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && !!window.hollin"),
            timeout=30, what="the page and its bridge")
        return self

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exc):
        self.close()

    # -- the running app ---------------------------------------------------
    @property
    def pid(self):
        if self.proc is not None:
            return self.proc.pid
        kids = [p for p in children_of(self.driver_proc.pid)
                if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(app_binary())]
        return kids[0] if kids else None

    def alive(self):
        pid = self.pid
        return pid is not None and process_alive(pid)

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def invoke(self, command, args=None):
        """window.hollin.invoke(command, args): the result, or InvokeError."""
        outcome = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const call = arguments[1] === null"
            "  ? window.hollin.invoke(arguments[0])"
            "  : window.hollin.invoke(arguments[0], arguments[1]);"
            "call.then((value) => done({ok: true, value: value === undefined ? null : value}),"
            "          (error) => done({ok: false, error: String(error), kind: typeof error}));",
            command, args)
        if outcome["ok"]:
            return outcome["value"]
        raise InvokeError(outcome["error"], outcome["kind"])

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    def async_script(self, source, *args):
        return self.driver.execute_async_script(source, *args)

    def opened(self):
        """The argv lists that the fake xdg-open received, in order."""
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log, "rb") as f:
            lines = [l for l in f.read().split(b"\0\n") if l]
        return [[a.decode() for a in l.split(b"\0")] for l in lines]

    def launch_again(self, *args, timeout=20):
        """A second launch with the same environment: (status, stdout, stderr)."""
        done = subprocess.run([app_binary(), *args], env=self.env, capture_output=True,
                              timeout=timeout)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def screenshot(self, name):
        path = os.path.join(artifacts_dir(), name)
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
        return path

    # -- tear-down ---------------------------------------------------------
    def close(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:  # "no such window" after the app went away
                pass
            self.driver = None
        leftover = children_of(self.driver_proc.pid) if self.driver_proc is not None else []
        for proc in (self.proc, self.driver_proc):
            if proc is None:
                continue
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=10)
        self.proc = self.driver_proc = None
        # The driver's app child, if the driver left it behind; wait until it
        # is gone, or a next start would hand over to it as a second launch.
        for pid in leftover:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for pid in leftover:
            wait_until(lambda: not process_alive(pid), timeout=10, what=f"process {pid} to end")
        if self.home and not self.given_home:
            shutil.rmtree(self.home, ignore_errors=True)
        self.home = None


# -- the desktop around the app: its X windows -------------------------------

_x_display = None


def _display():
    """One X connection held for the whole run: Xvfb resets itself whenever
    its last client leaves, and a connection made during a reset fails."""
    global _x_display
    if _x_display is None:
        from Xlib import display
        _x_display = display.Display()
    return _x_display


def x_windows_of(pid):
    """Top-level X windows of `pid` that the user could see: [(id, viewable)].
    GDK's hidden client-leader window (its own WM_CLIENT_LEADER), windows
    without a window type and override-redirect pop-ups are left out."""
    from Xlib import X, error
    d = _display()
    net_pid = d.intern_atom("_NET_WM_PID")
    leader = d.intern_atom("WM_CLIENT_LEADER")
    window_type = d.intern_atom("_NET_WM_WINDOW_TYPE")
    found = []
    for w in d.screen().root.query_tree().children:
        try:
            prop = w.get_full_property(net_pid, X.AnyPropertyType)
            if prop is None or not prop.value or int(prop.value[0]) != pid:
                continue
            lead = w.get_full_property(leader, X.AnyPropertyType)
            if lead is not None and lead.value and int(lead.value[0]) == w.id:
                continue
            if w.get_full_property(window_type, X.AnyPropertyType) is None:
                continue  # e.g. the fallback XEmbed tray icon
            attributes = w.get_attributes()
            if attributes.override_redirect:  # menus and pop-ups
                continue
            found.append((w.id, attributes.map_state == X.IsViewable))
        except error.XError:  # the window went away meanwhile
            continue
    return found


def main_window_viewable(pid):
    return any(viewable for _, viewable in x_windows_of(pid))


def window_facts(window_id):
    """Geometry, minimum size (WM_NORMAL_HINTS) and title of an X window."""
    from Xlib import X
    d = _display()
    window = d.create_resource_object("window", window_id)
    geometry = window.get_geometry()
    position = window.translate_coords(d.screen().root, 0, 0)
    hints = window.get_wm_normal_hints()
    title = window.get_full_property(d.intern_atom("_NET_WM_NAME"), X.AnyPropertyType)
    return {"x": -position.x, "y": -position.y, "width": geometry.width,
            "height": geometry.height, "min_width": hints.min_width,
            "min_height": hints.min_height,
            "title": title.value.decode() if title is not None else None}
