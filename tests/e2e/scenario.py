"""The world an end-to-end scenario runs in: the private cupsd's two queues,
the fake service, a fresh home for the app (harness.Home) and the real app
started through WebKitWebDriver (harness.App), and readers for what the app
leaves behind (CUPS jobs, the Secret Service).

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
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from common import (click_tray_menu_item, require_private, tray_menu_items, tray_menu_path,
                    wait_until)
from fake_service.service import FakeService
from harness import APP_BINARY, ARTIFACTS, App, Home, png_bytes

# Queue name, description as CUPS keeps it, default?
QUEUES = [("Counter_Laser", "  Counter Laser  ", False),
          ("Kitchen_Receipt", "Kitchen Receipt", True)]
COUNTER, KITCHEN = "Counter Laser", "Kitchen Receipt"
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
    return png_bytes(2, 2, [b"\xff\x00\x00" * 2] * 2)


def require_private_services():
    require_private("display", "bus", "cups")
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


def add_stopped_queue(case, queue, description):
    """A queue stopped by hand (paper out): CUPS takes its jobs and keeps them
    waiting. Removed, with its jobs, at the test's cleanup."""
    subprocess.run(["lpadmin", "-p", queue, "-E", "-v", "file:///dev/null", "-D", description],
                   check=True, capture_output=True, timeout=20)
    case.addCleanup(subprocess.run, ["lpadmin", "-x", queue], timeout=20)
    case.addCleanup(subprocess.run, ["cancel", "-a", queue], timeout=20)
    subprocess.run(["cupsdisable", "-r", "Out of paper", queue], check=True,
                   capture_output=True, timeout=20)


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
        home = Home(self.service.base_url, name)
        self.addCleanup(home.remove)
        return home

    def start_app(self, home=None, env=None):
        app = App(home=home or self.home, env=env)
        self.addCleanup(app.close)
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
        lines.append("app stderr (tail):\n" + app.home.app_errors()[-3000:])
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
        status = app.wait_exit(timeout=20)
        app.close()
        return status

    def print_logs(self, app):
        return app.invoke("get_print_logs")
