"""The world an end-to-end scenario runs in: the private cupsd's two queues, a
fresh home for the app, the fake service and browser, the real app started
through WebKitWebDriver, and readers for what the app leaves behind (CUPS
jobs, the state file, the Secret Service, the autostart entry).

Run under tests/support/with-xvfb, with-session-bus and with-cupsd, which
provide DISPLAY, DBUS_SESSION_BUS_ADDRESS, CUPS_SERVER and HOLLIN_CUPS_DIR.
Every wait here is bounded; `E2ETestCase` stops everything it started, also
when a test fails, and bounds each test with an alarm.
"""

import faulthandler
import json
import os
import pathlib
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request
import struct
import zlib

from common import (WEBDRIVER, WebKitOptions, click_tray_menu_item, free_port,
                    tray_menu_items, tray_menu_path, wait_until)
from fake_service.service import FakeService

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
APP_BINARY = pathlib.Path(os.environ.get("HOLLIN_E2E_APP", REPO / "build/src/app/hollin-app"))
ARTIFACTS = pathlib.Path(os.environ.get("HOLLIN_E2E_ARTIFACTS", REPO / "test-artifacts/e2e"))
FAKE_BIN = HERE / "fake_service"

# Queue name, description as CUPS keeps it, default?
QUEUES = [("Counter_Laser", "  Counter Laser  ", False),
          ("Kitchen_Receipt", "Kitchen Receipt", True)]
COUNTER, KITCHEN = "Counter Laser", "Kitchen Receipt"
COMPUTER_NAME = "Shop-PC.local"
APP_ID = "com.corvanta.hollin"
TEST_SECONDS = 180
ENTER = "\ue007"  # the WebDriver key code of Enter


def sample_pdf(text="Order"):
    """A small, well-formed one-page PDF."""
    stream = f"BT /F1 24 Tf 72 720 Td ({text}) Tj ET".encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
               b" /Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def sample_png():
    """A 2x2 RGB PNG."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def require_private_services():
    missing = [v for v in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "CUPS_SERVER", "HOLLIN_CUPS_DIR")
               if not os.environ.get(v)]
    if missing:
        raise unittest.SkipTest("needs with-xvfb, with-session-bus and with-cupsd: "
                                + ", ".join(missing) + " unset")
    if not APP_BINARY.exists():
        raise unittest.SkipTest(f"app not built: {APP_BINARY}")


# ---- CUPS -------------------------------------------------------------------

def ensure_queues():
    have = subprocess.run(["lpstat", "-p"], capture_output=True, text=True, timeout=20).stdout
    out = pathlib.Path(os.environ["HOLLIN_CUPS_DIR"]) / "out"
    for queue, description, default in QUEUES:
        if f"printer {queue} " not in have:
            subprocess.run(["lpadmin", "-p", queue, "-E", "-v", f"file://{out}/{queue}.prn",
                            "-D", description], check=True, capture_output=True, timeout=20)
        if default:
            subprocess.run(["lpadmin", "-d", queue], check=True, capture_output=True, timeout=20)


def cups_socket_uri(queue):
    sock = os.environ["CUPS_SERVER"]
    return "ipp://" + urllib.parse.quote(sock, safe="") + "/printers/" + queue


_JOB_ATTRS_TEST = """{
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job_id
  ATTR name requesting-user-name root
  DISPLAY job-name
  DISPLAY document-format
}
"""


def completed_jobs():
    """Finished CUPS jobs, oldest first: queue, id, title, document format and the spooled bytes."""
    def idle():
        return not subprocess.run(["lpstat", "-o"], capture_output=True, text=True,
                                  timeout=20).stdout.strip()
    wait_until(idle, timeout=30, what="CUPS to finish its queued jobs")
    listing = subprocess.run(["lpstat", "-W", "completed", "-o"], capture_output=True,
                             text=True, timeout=20, check=True).stdout
    jobs = []
    spool = pathlib.Path(os.environ["HOLLIN_CUPS_DIR"]) / "spool"
    with tempfile.NamedTemporaryFile("w", suffix=".test", delete=False) as test_file:
        test_file.write(_JOB_ATTRS_TEST)
    try:
        for line in listing.splitlines():
            match = re.match(r"(\S+)-(\d+)\s", line)
            if not match:
                continue
            queue, number = match.group(1), int(match.group(2))
            attrs = subprocess.run(["ipptool", "-t", "-d", f"job_id={number}",
                                    cups_socket_uri(queue), test_file.name],
                                   capture_output=True, text=True, timeout=20).stdout
            found = dict(re.findall(r"^\s+([\w-]+) \([^)]*\) = (.*)$", attrs, re.M))
            data_path = spool / f"d{number:05d}-001"
            jobs.append({"queue": queue, "id": number, "title": found.get("job-name"),
                         "format": found.get("document-format"),
                         "data": data_path.read_bytes() if data_path.exists() else None})
    finally:
        os.unlink(test_file.name)
    return sorted(jobs, key=lambda j: j["id"])


# ---- the Secret Service -----------------------------------------------------

def stored_token():
    """The app's token in the session's Secret Service, or None when there is none."""
    found = subprocess.run(["secret-tool", "lookup", "application", APP_ID],
                           capture_output=True, text=True, timeout=20)
    return found.stdout if found.returncode == 0 else None


# ---- X11 ---------------------------------------------------------------------

def app_windows():
    """Mapped top-level windows on the private display (the app is the only client)."""
    from Xlib import X, display
    disp = display.Display()
    try:
        root = disp.screen().root
        shown = []
        for win in root.query_tree().children:
            attrs = win.get_attributes()
            if attrs.map_state == X.IsViewable and win.get_wm_class():
                shown.append(win.id)
        return shown
    finally:
        disp.close()


def _png(width, height, rgb_rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + row for row in rgb_rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def capture_window(window_id, path):
    """Writes what the X server shows of the window as a PNG (24-bit TrueColor visuals)."""
    from Xlib import X, display
    disp = display.Display()
    try:
        win = disp.create_resource_object("window", window_id)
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
        pathlib.Path(path).write_bytes(_png(geom.width, geom.height, rows))
    finally:
        disp.close()


# ---- the user's machine and the app ----------------------------------------

class Home:
    """A fresh home for one user of the app; may outlive several app starts."""

    def __init__(self, service, name="home"):
        self.service = service
        self.root = pathlib.Path(tempfile.mkdtemp(prefix=f"hollin-e2e-{name}-"))
        for sub in ("home", "data/applications", "config", "cache", "tmp", "debug_prints",
                    "bin", "run"):
            (self.root / sub).mkdir(parents=True, exist_ok=True)
        # The fake browser, both as xdg-open on PATH and as the desktop's http handler.
        shutil.copy(FAKE_BIN / "xdg-open", self.root / "bin" / "xdg-open")
        (self.root / "data/applications/e2e-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=E2E Browser\n"
            f"Exec={self.root / 'bin' / 'xdg-open'} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        (self.root / "config/mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
            "x-scheme-handler/https=e2e-browser.desktop\n")
        wrapper = self.root / "bin" / "hollin-under-test"
        wrapper.write_text(
            "#!/bin/sh\n"
            "# Starts the app for the driver and records its pid and exit status.\n"
            f"run={self.root / 'run'}\n"
            f"\"{APP_BINARY}\" \"$@\" >>\"$run/app.out\" 2>>\"$run/app.err\" &\n"
            "pid=$!\n"
            "echo $pid >\"$run/app.pid\"\n"
            "wait $pid\n"
            "echo $? >\"$run/app.status\"\n")
        wrapper.chmod(0o755)
        self.wrapper = wrapper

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
            "TMPDIR": str(self.root / "tmp"),
            "PATH": f"{self.root / 'bin'}:{env.get('PATH', '/usr/bin:/bin')}",
            "HOLLIN_SERVICE_URL": self.service.base_url,
            "HOLLIN_AUTOMATION": "1",
            "HOLLIN_DEBUG_PRINT_DIR": str(self.root / "debug_prints"),
            "HOLLIN_E2E_OPENED_LOG": str(self.opened_log),
            "COMPUTERNAME": COMPUTER_NAME,
            "GDK_BACKEND": "x11",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        return env

    def settings(self):
        """(parsed state file, its permission bits)."""
        mode = stat.S_IMODE(self.settings_path.stat().st_mode)
        return json.loads(self.settings_path.read_text()), mode

    def opened(self):
        if not self.opened_log.exists():
            return []
        return [json.loads(line) for line in self.opened_log.read_text().splitlines()]

    def app_output(self):
        out = self.root / "run" / "app.out"
        return out.read_text(errors="replace") if out.exists() else ""

    def exit_status(self):
        status = self.root / "run" / "app.status"
        return int(status.read_text()) if status.exists() and status.read_text().strip() else None

    def app_pid(self):
        pid = self.root / "run" / "app.pid"
        return int(pid.read_text()) if pid.exists() else None

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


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
return window.__e2eToasts.length;
"""

_INVOKE = """
const done = arguments[arguments.length - 1];
window.hollin.invoke(arguments[0], arguments[1]).then(
    (value) => done({ok: true, value: value}),
    (error) => done({ok: false, error: String(error)}));
"""


class App:
    """The real app in `home`, started by WebKitWebDriver and driven through a session."""

    def __init__(self, home):
        self.home = home
        self.driver = None
        self._driver_proc = None

    def start(self):
        from selenium import webdriver
        from selenium.webdriver.remote.remote_connection import RemoteConnection
        RemoteConnection.set_timeout(30)  # a wedged driver fails the test instead of hanging it
        port = free_port()
        log = open(self.home.root / "run" / "webdriver.log", "ab")
        self._driver_proc = subprocess.Popen([WEBDRIVER, f"--port={port}"], env=self.home.env(),
                                             stdout=log, stderr=log, start_new_session=True)
        log.close()
        wait_until(lambda: urllib.request.urlopen(f"http://127.0.0.1:{port}/status",
                                                  timeout=2).status == 200,
                   timeout=15, what="WebKitWebDriver to listen")
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}",
                                       options=WebKitOptions(self.home.wrapper))
        self.driver.set_script_timeout(30)
        wait_until(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && !!window.hollin"
            " && !!document.getElementById('toast-container')"),
            timeout=30, what="the page to load")
        self.driver.execute_script(_TOAST_RECORDER)
        return self

    def stop(self):
        """Ends the session, the app and the driver, whatever state they are in."""
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:  # the window may already be gone
                pass
            self.driver = None
        pid = self.home.app_pid()
        if pid and self.home.exit_status() is None:
            for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    break
                try:
                    wait_until(lambda: self.home.exit_status() is not None, timeout=wait,
                               what="the app to end")
                    break
                except AssertionError:
                    continue
        if self._driver_proc is not None:
            try:
                os.killpg(self._driver_proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self._driver_proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self._driver_proc.pid, signal.SIGKILL)
                self._driver_proc.wait(5)
            self._driver_proc = None

    # ---- page ----------------------------------------------------------------

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def invoke(self, command, args=None):
        """A command through the page's bridge: {"ok": True, "value": …} or {"ok": False, "error": …}."""
        return self.driver.execute_async_script(_INVOKE, command, args or {})

    def el(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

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

    def open_screen(self, name, timeout=15):
        """Clicks the sidebar button of screen `name`; waits until it is shown and settled
        (entry animation over, no button of it busy)."""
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
        return self.js(_TOAST_RECORDER.replace("return window.__e2eToasts.length;",
                                               "return window.__e2eToasts;"))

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

    def click(self, element_id):
        self.el(element_id).click()

    def screenshot(self, name):
        """The app's window as the X server shows it. (WebDriver's own screenshot waits for
        a rendering update, which an idle page under Xvfb may never make.)"""
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        windows = wait_until(app_windows, 10, "a shown window to capture")
        capture_window(windows[0], ARTIFACTS / f"{name}.png")


class E2ETestCase(unittest.TestCase):
    """Gives each test the fake service and a fresh home; stops everything afterwards."""

    @classmethod
    def setUpClass(cls):
        require_private_services()
        ensure_queues()

    def setUp(self):
        def overtime(signum, frame):
            raise TimeoutError(f"test ran longer than {TEST_SECONDS} s")
        signal.signal(signal.SIGALRM, overtime)
        signal.alarm(TEST_SECONDS)
        self.addCleanup(signal.alarm, 0)
        # Where a stuck test was stuck, shortly before the alarm ends it.
        faulthandler.dump_traceback_later(TEST_SECONDS - 2)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)
        self.service = FakeService().start()
        self.addCleanup(self.service.stop)
        self.home = self.new_home()

    def new_home(self, name="home"):
        home = Home(self.service, name)
        self.addCleanup(home.remove)
        return home

    def start_app(self, home=None):
        app = App(home or self.home)
        self.addCleanup(app.stop)
        self.addCleanup(self._report_if_failed, app)
        return app.start()

    def _report_if_failed(self, app):
        """On failure, what the user saw and what the app and service said."""
        result = self._outcome.result
        if not any(test is self for test, _ in result.failures + result.errors):
            return
        lines = ["---- e2e diagnostics"]
        try:
            if app.driver is not None:
                lines.append(f"toasts: {app.toasts()}")
                lines.append(f"activity: {app.activity()}")
                app.screenshot(f"failed-{self._testMethodName}")
        except Exception as exc:
            lines.append(f"(page unreachable: {exc})")
        keep = ARTIFACTS / f"failed-{self._testMethodName}-run"
        shutil.rmtree(keep, ignore_errors=True)
        shutil.copytree(app.home.root / "run", keep, dirs_exist_ok=True)
        lines.append(f"app, driver and browser logs kept in {keep}")
        lines.append(f"requests: {self.service.requests()}")
        lines.append(f"connections: {self.service.connections()}")
        err = app.home.root / "run" / "app.err"
        lines.append("app stderr (tail):\n" + (err.read_text(errors="replace")[-3000:]
                                              if err.exists() else ""))
        lines.append("app stdout (tail):\n" + app.home.app_output()[-2000:])
        print("\n".join(lines), file=sys.stderr, flush=True)

    def sign_in_with_password(self, app):
        acct = self.service.account
        app.el("login-username").send_keys(acct.username)
        app.el("login-password").send_keys(acct.password, ENTER)
        app.wait_signed_in()

    def connected_broker(self, count=1):
        """The count-th broker connection, once its register frame has arrived."""
        conn = self.service.wait_for_connection(count, timeout=20)
        self.service.wait_for_frame(conn, "register", timeout=20)
        return conn

    def seed_signed_in(self, home=None, printers=(COUNTER,), notifications=False):
        """A state file as a signed-in user left it (the token not yet in the Secret Service)."""
        home = home or self.home
        acct = self.service.account
        home.settings_path.parent.mkdir(parents=True, exist_ok=True)
        home.settings_path.write_text(json.dumps({
            "settings": {"selected_printers": list(printers), "broker_url": "",
                         "broker_client_id": acct.client_id, "socket_token": acct.socket_token,
                         "enable_notifications": notifications},
            "print_logs": []}, indent=2))
        home.settings_path.chmod(0o600)

    def tray_menu(self):
        """(bus name, path) of the app's tray menu, once it is on the bus."""
        path = wait_until(lambda: tray_menu_path(APP_ID), 20, "the tray menu on D-Bus")
        return APP_ID, path

    def click_tray_item(self, label):
        name, path = self.tray_menu()
        items = {text: item_id for item_id, text, _ in tray_menu_items(name, path)}
        click_tray_menu_item(name, path, items[label])

    def exit_via_tray(self, app):
        self.click_tray_item("Exit Application")
        status = wait_until(lambda: app.home.exit_status() is not None and
                            (app.home.exit_status(),), 20, "the app to exit")[0]
        app.stop()
        return status

    def print_logs(self, app):
        answer = app.invoke("get_print_logs")
        self.assertTrue(answer["ok"], answer)
        return answer["value"]
