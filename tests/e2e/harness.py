"""Drives the real desktop app for end-to-end tests.

Run under tests/support/with-xvfb and tests/support/with-session-bus (a private
X display and a private, quiet session bus). The app binary comes from
HOLLIN_APP; artifacts (screenshots) go to HOLLIN_ARTIFACTS.

Every app runs in a `Home`: a scratch home with its own data, cache, config,
runtime and temporary directories, the fake browser as `xdg-open`, and a small
wrapper that starts the app and records its pid and exit status. Two ways to
start the app in it:
  * App(...)            the app is driven through WebKitWebDriver (the driver
                        launches it through the wrapper); `invoke` calls
                        window.hollin.invoke.
  * App(driver=False)   the app is started directly, so its exit status and
                        output can be checked.
Every wait here is bounded and fails the test when the bound is reached.
"""

import json
import os
import pathlib
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import zlib

from common import WEBDRIVER, WebKitOptions, free_port, port_open, wait_until

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
APP_BINARY = pathlib.Path(os.environ.get("HOLLIN_APP", REPO / "build/src/app/hollin-app"))
ARTIFACTS = pathlib.Path(os.environ.get("HOLLIN_ARTIFACTS", REPO / "test-artifacts/e2e"))
FAKE_OPENER = HERE / "fake_service" / "xdg-open"
DEFAULT_SERVICE_URL = "http://127.0.0.1:9"  # nothing listens there
COMPUTER_NAME = "Shop-PC.local"


# ---- processes ---------------------------------------------------------------

def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except OSError:
        return False


def _end_process(pid, is_over):
    """SIGTERM, then SIGKILL, each with a bounded wait for `is_over()`."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        try:
            wait_until(is_over, timeout=5, what=f"process {pid} to end")
            return
        except AssertionError:
            continue


# ---- the user's machine ------------------------------------------------------

class Home:
    """A fresh home for one user of the app; may outlive several app starts.

    The fake browser (tests/e2e/fake_service/xdg-open) is both `xdg-open` on
    PATH and the desktop's http handler; it logs every address handed to it."""

    def __init__(self, service_url=DEFAULT_SERVICE_URL, name="home"):
        self.service_url = service_url
        self.root = pathlib.Path(tempfile.mkdtemp(prefix=f"hollin-e2e-{name}-"))
        for sub in ("home", "data/applications", "config", "cache", "tmp", "debug_prints",
                    "bin", "run"):
            (self.root / sub).mkdir(parents=True, exist_ok=True)
        (self.root / "runtime").mkdir(mode=0o700)
        shutil.copy(FAKE_OPENER, self.root / "bin" / "xdg-open")
        (self.root / "data/applications/e2e-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=E2E Browser\n"
            f"Exec={self.root / 'bin' / 'xdg-open'} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        (self.root / "config/mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
            "x-scheme-handler/https=e2e-browser.desktop\n")
        self.wrapper = self.root / "bin" / "hollin-under-test"
        self.wrapper.write_text(
            "#!/bin/sh\n"
            "# Starts the app for the driver and records its pid and exit status.\n"
            f"run={self.root / 'run'}\n"
            f"\"{APP_BINARY}\" \"$@\" >>\"$run/app.out\" 2>>\"$run/app.err\" &\n"
            "pid=$!\n"
            "echo $pid >\"$run/app.pid\"\n"
            "wait $pid\n"
            "echo $? >\"$run/app.status\"\n")
        self.wrapper.chmod(0o755)

    @property
    def runtime_dir(self):
        return self.root / "runtime"

    @property
    def settings_path(self):
        return self.root / "data" / "corvanta" / "settings.json"

    @property
    def autostart_path(self):
        return self.root / "home" / ".config" / "autostart" / "Corvanta.desktop"

    @property
    def opened_log(self):
        return self.root / "run" / "opened.jsonl"

    def env(self):
        env = dict(os.environ)
        env.update({
            "HOME": str(self.root / "home"),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "TMPDIR": str(self.root / "tmp"),
            "PATH": f"{self.root / 'bin'}:{env.get('PATH', '/usr/bin:/bin')}",
            "HOLLIN_SERVICE_URL": self.service_url,
            "HOLLIN_DEBUG_PRINT_DIR": str(self.root / "debug_prints"),
            "HOLLIN_E2E_OPENED_LOG": str(self.opened_log),
            "COMPUTERNAME": COMPUTER_NAME,
            "GDK_BACKEND": "x11",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        env.pop("APPIMAGE", None)
        env.pop("HOLLIN_AUTOMATION", None)
        return env

    def settings(self):
        """(parsed state file, its permission bits)."""
        mode = stat.S_IMODE(self.settings_path.stat().st_mode)
        return json.loads(self.settings_path.read_text()), mode

    def opened(self):
        """What the fake browser logged, one record per event, in order."""
        if not self.opened_log.exists():
            return []
        return [json.loads(line) for line in self.opened_log.read_text().splitlines()]

    def opened_argv(self):
        """The argument lists the fake browser was started with, in order."""
        return [[r["url"]] if r["event"] == "open" else r["args"]
                for r in self.opened() if r["event"] in ("open", "bad-args")]

    def app_output(self):
        out = self.root / "run" / "app.out"
        return out.read_text(errors="replace") if out.exists() else ""

    def app_errors(self):
        err = self.root / "run" / "app.err"
        return err.read_text(errors="replace") if err.exists() else ""

    def exit_status(self):
        """The exit status of the app the wrapper started last, or None while it runs."""
        status = self.root / "run" / "app.status"
        text = status.read_text().strip() if status.exists() else ""
        return int(text) if text else None

    def app_pid(self):
        pid = self.root / "run" / "app.pid"
        text = pid.read_text().strip() if pid.exists() else ""
        return int(text) if text else None

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


# ---- the page ----------------------------------------------------------------

class InvokeError(Exception):
    """The page's promise was rejected; `text` is the rejection value."""

    def __init__(self, text, kind):
        super().__init__(text)
        self.text = text
        self.kind = kind  # JS typeof of the rejection value


_INVOKE = """
const done = arguments[arguments.length - 1];
const call = arguments[1] === null
  ? window.hollin.invoke(arguments[0])
  : window.hollin.invoke(arguments[0], arguments[1]);
call.then((value) => done({ok: true, value: value === undefined ? null : value}),
          (error) => done({ok: false, error: String(error), kind: typeof error}));
"""

# Records every toast as it appears, so short-lived ones can be asserted later.
_TOAST_RECORDER = """
if (!window.__e2eToasts) {
  window.__e2eToasts = [];
  const record = (el) => {
    if (!(el instanceof HTMLElement) || !el.classList.contains('toast')) return;
    window.__e2eToasts.push({classes: Array.from(el.classList),
                             parts: Array.from(el.children).map(c => c.textContent.trim())});
  };
  const box = document.getElementById('toast-container');
  if (box) {
    Array.from(box.children).forEach(record);
    new MutationObserver((changes) => changes.forEach(
        (c) => c.addedNodes.forEach(record))).observe(box, {childList: true});
  }
}
return window.__e2eToasts;
"""


# ---- the app -----------------------------------------------------------------

class App:
    """The real app in `home` (a scratch Home of its own when none is given,
    removed again by close()).

    env: extra variables (None as a value removes one); args: the app's
    command line."""

    def __init__(self, driver=True, env=None, args=(), home=None):
        self.use_driver = driver
        self.extra_env = env or {}
        self.args = list(args)
        self.own_home = home is None
        self.home = home or Home()
        self.driver = None
        self.proc = None
        self.driver_proc = None
        self.env = None

    # -- set-up ------------------------------------------------------------
    def _environment(self):
        env = self.home.env()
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
        run = self.home.root / "run"
        for name in ("app.pid", "app.status"):
            (run / name).unlink(missing_ok=True)
        if not self.use_driver:
            with open(run / "app.out", "ab") as out, open(run / "app.err", "ab") as err:
                self.proc = subprocess.Popen([str(APP_BINARY), *self.args], env=env,
                                             stdout=out, stderr=err)
            return self
        from selenium import webdriver
        from selenium.webdriver.remote.remote_connection import RemoteConnection
        RemoteConnection.set_timeout(60)  # a wedged driver fails the test instead of hanging it
        port = free_port()
        with open(run / "webdriver.log", "ab") as log:
            self.driver_proc = subprocess.Popen([WEBDRIVER, f"--port={port}"], env=env,
                                                stdout=log, stderr=log, start_new_session=True)
        wait_until(lambda: port_open(port), timeout=20, what="WebKitWebDriver to listen")
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}",
                                       options=WebKitOptions(self.home.wrapper, self.args))
        self.driver.set_script_timeout(30)
        wait_until(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && !!window.hollin"
            " && !!document.getElementById('toast-container')"),
            timeout=30, what="the page and its bridge")
        self.driver.execute_script(_TOAST_RECORDER)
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
        return self.proc.pid if self.proc is not None else self.home.app_pid()

    def alive(self):
        pid = self.pid
        return pid is not None and process_alive(pid)

    def exit_status(self):
        if self.proc is not None:
            return self.proc.poll()
        return self.home.exit_status()

    def stderr(self):
        return self.home.app_errors()

    def wait_exit(self, timeout=20):
        """The app's exit status once it has ended by itself."""
        return wait_until(lambda: self.exit_status() is not None and (self.exit_status(),),
                          timeout, "the app to exit")[0]

    def launch_again(self, *args, timeout=20):
        """A second launch with the same environment: (status, stdout, stderr)."""
        done = subprocess.run([str(APP_BINARY), *args], env=self.env, capture_output=True,
                              timeout=timeout)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def windows(self):
        """The app's shown top-level windows."""
        pid = self.pid
        return [w for w, viewable in x_windows_of(pid) if viewable] if pid else []

    def screenshot(self, name):
        """The app's window as the X server shows it, as ARTIFACTS/<name>.png (the path).
        (WebDriver's own screenshot waits for a rendering update, which an idle
        page under Xvfb may never make.)"""
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTIFACTS / f"{name}.png"
        capture_window(wait_until(self.windows, 10, "a shown window to capture")[0], path)
        return str(path)

    # -- the page ----------------------------------------------------------
    def invoke(self, command, args=None):
        """window.hollin.invoke(command, args): the result, or InvokeError."""
        outcome = self.driver.execute_async_script(_INVOKE, command, args)
        if outcome["ok"]:
            return outcome["value"]
        raise InvokeError(outcome["error"], outcome["kind"])

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    js = script

    def async_script(self, source, *args):
        return self.driver.execute_async_script(source, *args)

    def el(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def click(self, element_id):
        self.el(element_id).click()

    def text(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]);"
                       " return e ? e.textContent.trim() : null;", element_id)

    def wait_text(self, element_id, expected, timeout=15):
        wait_until(lambda: self.text(element_id) == expected, timeout,
                   f"#{element_id} to read {expected!r} (reads {self.text(element_id)!r})")

    def shown(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]);"
                       " return !!e && getComputedStyle(e).display !== 'none'"
                       " && e.getClientRects().length > 0;", element_id)

    def active_page(self):
        return self.js("const p = document.querySelector('section.page.active');"
                       " return p ? p.id : null;")

    def open_screen(self, name, timeout=15, script_click=False):
        """Clicks the sidebar button of screen `name`; waits until it is shown and settled
        (entry animation over, no button of it busy). script_click: the click from a
        script, where WebDriver's pointer misses (a page zoomed by the text scale)."""
        if script_click:
            self.js("document.getElementById(arguments[0]).click();", f"nav-{name}")
        else:
            self.click(f"nav-{name}")
        wait_until(lambda: self.js(
            "const p = document.getElementById('page-' + arguments[0]);"
            " return !!p && p.classList.contains('active')"
            " && getComputedStyle(p).opacity === '1'"
            " && !p.querySelector('button[disabled]');", name),
            timeout, f"the {name} screen to settle")

    def wait_signed_in(self, timeout=20):
        wait_until(lambda: self.shown("page-dashboard") and not self.shown("login-container"),
                   timeout, "the dashboard")

    def wait_signed_out(self, timeout=20):
        wait_until(lambda: self.shown("login-container"), timeout, "the sign-in screen")

    def toasts(self):
        return self.js(_TOAST_RECORDER)

    def wait_toast(self, message, kind, timeout=15, count=1):
        """Waits until `count` toasts of `kind` whose message is exactly `message` have shown."""
        def seen():
            hits = [t for t in self.toasts() if message in t["parts"] and kind in t["classes"]]
            return hits if len(hits) >= count else None
        return wait_until(seen, timeout, f"{kind} toast {message!r}")

    def toggle(self, element_id):
        """Clicks a checkbox, through its label when the box itself is styled away."""
        from selenium.common.exceptions import WebDriverException
        try:
            self.el(element_id).click()
        except WebDriverException:
            self.js("document.getElementById(arguments[0]).click();", element_id)

    def activity(self):
        return self.js("return Array.from(document.querySelectorAll("
                       "'#recent-activity-list .activity-item')).map(e => e.textContent);")

    def log_items(self):
        return self.js("return Array.from(document.querySelectorAll('#logs-list .log-item'))"
                       ".map(e => e.textContent.replace(/\\s+/g, ' ').trim());")

    # -- tear-down ---------------------------------------------------------
    def close(self):
        """Ends the session, the app and the driver, whatever state they are in."""
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:  # "no such window" after the app went away
                pass
            self.driver = None
        if self.proc is not None:
            if self.proc.poll() is None:
                _end_process(self.proc.pid, lambda: self.proc.poll() is not None)
            self.proc = None
        elif self.driver_proc is not None:
            # The driver's app, started through the wrapper. Wait until it is
            # gone, or a next start would hand over to it as a second launch.
            pid = self.home.app_pid()
            if pid and self.home.exit_status() is None:
                _end_process(pid, lambda: self.home.exit_status() is not None
                             or not process_alive(pid))
        if self.driver_proc is not None:
            try:
                os.killpg(self.driver_proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.driver_proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver_proc.pid, signal.SIGKILL)
                self.driver_proc.wait(5)
            self.driver_proc = None
        if self.own_home:
            self.home.remove()


# ---- the desktop around the app: its X windows -------------------------------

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


def png_bytes(width, height, rgb_rows):
    """An 8-bit RGB PNG of the given rows (each width * 3 bytes)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + row for row in rgb_rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def capture_window(window_id, path):
    """Writes what the X server shows of the window as a PNG (24-bit TrueColor visuals)."""
    from Xlib import X
    win = _display().create_resource_object("window", window_id)
    geom = win.get_geometry()
    image = win.get_image(0, 0, geom.width, geom.height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
    stride = len(data) // geom.height
    rows = []
    for y in range(geom.height):
        line = data[y * stride: y * stride + geom.width * 4]
        rgb = bytearray(geom.width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows.append(bytes(rgb))
    pathlib.Path(path).write_bytes(png_bytes(geom.width, geom.height, rows))
