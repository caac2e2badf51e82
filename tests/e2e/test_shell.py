"""The desktop shell end to end: the real app, real WebKitGTK, real D-Bus."""

import faulthandler
import hashlib
import http.server
import os
import stat
import subprocess
import threading
import time
import unittest

from selenium.common.exceptions import SessionNotCreatedException
from selenium.webdriver.remote.remote_connection import RemoteConnection
from urllib3.exceptions import ReadTimeoutError

from common import (click_tray_menu_item, require_private, tray_item_title, tray_menu_items,
                    tray_menu_lines, tray_menu_path, wait_until)
from harness import (APP_BINARY, DEFAULT_SERVICE_URL, REPO, App, Home, InvokeError,
                     main_window_viewable, process_alive, window_facts, x_windows_of)
from xwm import input_focus, send_close_request

# Should anything wedge, show where before ctest's time-out kills the run.
faulthandler.dump_traceback_later(150, exit=True)


def setUpModule():
    require_private("display", "bus")


def autostart_entry(exec_path):
    return ("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Corvanta\n"
            "Comment=Corvantastartup script\nExec=" + exec_path + " \n"
            "StartupNotify=false\nTerminal=false")


class Bridge(unittest.TestCase):
    """window.hollin as the page sees it; one app for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.app = App().start()
        # The page's own start-up enables autostart on a first run and then
        # records the first-run flag; let it finish before the tests start.
        try:
            wait_until(lambda: cls.app.script("return localStorage.getItem('has_run_before')"),
                       timeout=30, what="the page's first-run start-up")
        except BaseException:
            cls.app.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def assertRejected(self, command, args, text):
        with self.assertRaises(InvokeError) as caught:
            self.app.invoke(command, args)
        self.assertEqual(caught.exception.text, text)
        self.assertEqual(caught.exception.kind, "string")

    def test_the_page_is_the_embedded_one_and_is_drawn(self):
        self.assertEqual(self.app.script("return location.href"), "hollin://app/index.html")
        self.assertEqual(self.app.script("return window.isSecureContext"), True)
        # Two frames after load the page has been painted; a blank (one-colour)
        # window would mean the view shows nothing.
        self.app.async_script("const done = arguments[0];"
                              "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        shot = self.app.screenshot("shell-main-window")
        spread = subprocess.run(["convert", shot, "-format", "%[fx:standard_deviation]", "info:"],
                                capture_output=True, text=True, timeout=30, check=True).stdout
        self.assertGreater(float(spread), 0.0)

    def test_rejections_carry_the_exact_text(self):
        before = len(self.app.home.opened_argv())
        cases = [
            # (command, args, rejection text)
            ("no_such_command", {}, "command no_such_command not found"),
            ("Get_Settings", None, "command Get_Settings not found"),
            ("is_Enabled", None, "command is_Enabled not found"),
            ("opener.open_path", {"path": "/etc"}, "Not allowed: opener.open_path"),
            ("window.start_dragging", None, "Not allowed: window.start_dragging"),
            ("window.close", None, "Not allowed: window.close"),
            ("opener.open_url", {"url": "file:///etc/passwd"},
             "Not allowed: opener.open_url file:///etc/passwd"),
            ("opener.open_url", {"url": "javascript:alert(1)"},
             "Not allowed: opener.open_url javascript:alert(1)"),
            ("opener.reveal_item_in_dir", {"path": "/no/such/item"},
             "Failed to reveal /no/such/item: No such file or directory"),
            ("opener.reveal_item_in_dir", {"path": "relative/item"},
             "Failed to reveal relative/item: not an absolute path"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command, args=args):
                self.assertRejected(command, args, text)
        # Nothing was handed to the desktop by any of them.
        self.app.invoke("is_enabled")
        self.assertEqual(self.app.home.opened_argv()[before:], [])

    def test_decode_errors_of_the_command_table_pass_through(self):
        cases = [
            ("add_log_entry", {"orderNumber": "1", "status": "ok", "message": "m"},
             "command add_log_entry missing required key printerName"),
            ("add_log_entry", "not an object", "command add_log_entry missing required key orderNumber"),
            ("print_raw_job", {"jobId": 7, "title": "t", "contentType": "pdf", "content": ""},
             "invalid args `jobId` for command `print_raw_job`: invalid type: integer `7`, expected a string"),
            ("save_settings", {}, "command save_settings missing required key settings"),
            ("opener.open_url", {}, "command opener.open_url missing required key url"),
            ("opener.open_url", {"url": 5},
             "invalid args `url` for command `opener.open_url`: invalid type: integer `5`, expected a string"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command):
                self.assertRejected(command, args, text)

    def test_commands_of_the_table_answer_through_the_bridge(self):
        settings = self.app.invoke("get_settings", [1, 2])  # a no-argument command ignores them
        self.assertIsInstance(settings, dict)
        self.assertEqual(self.app.invoke("get_print_logs"), [])
        self.assertIsNone(self.app.invoke("window.toggle_maximize"))
        # Asynchronous commands answer from a worker thread: a result ...
        port = self.app.invoke("start_sso_server")
        self.assertIsInstance(port, int)
        self.assertTrue(0 < port < 65536)
        # ... and an error (nothing listens at the test service's address).
        with self.assertRaises(InvokeError) as caught:
            self.app.invoke("login_user", {"payload": {"username": "u", "password": "p"}})
        self.assertEqual(caught.exception.kind, "string")

    def test_autostart_round_trip(self):
        entry = self.app.home.autostart_path
        # (The page itself enabled it on its first run.)
        self.assertIsNone(self.app.invoke("disable"))
        self.assertIs(self.app.invoke("is_enabled"), False)
        self.assertFalse(os.path.exists(entry))
        self.assertIsNone(self.app.invoke("enable"))
        self.assertIs(self.app.invoke("is_enabled"), True)
        with open(entry) as f:
            self.assertEqual(f.read(), autostart_entry(os.path.realpath(APP_BINARY)))
        self.assertIsNone(self.app.invoke("disable"))
        self.assertIs(self.app.invoke("is_enabled"), False)
        self.assertFalse(os.path.exists(entry))
        self.assertIsNone(self.app.invoke("disable"))

    def test_granted_urls_go_to_the_desktop_as_one_argument(self):
        before = len(self.app.home.opened_argv())
        urls = ["https://corvanta.com/a%20b?x=1&y=$(id)", "mailto:help@corvanta.com", "tel:+4912345"]
        for url in urls:
            self.assertIsNone(self.app.invoke("opener.open_url", {"url": url}))
        opened = wait_until(lambda: (lambda got: got if len(got) >= 3 else None)(
            self.app.home.opened_argv()[before:]), what="xdg-open calls")
        self.assertEqual(sorted(opened), sorted([[u] for u in urls]))

    def test_listen_delivers_native_events_with_their_payload(self):
        got = self.app.async_script(
            "const done = arguments[0]; const seen = [];"
            "const stop = window.hollin.listen('sso_login_success', (p) => {"
            "  seen.push(p); if (seen.length === 1) { stop(); done(seen); } });"
            "window.hollin.invoke('automation.emit', {event: 'other_event', payload: 1});"
            "window.hollin.invoke('automation.emit', {event: 'sso_login_success',"
            "  payload: {client_id: 'c-1', socket_token: 't\\u00e9\\u2028'}});")
        self.assertEqual(got, [{"client_id": "c-1", "socket_token": "t\u00e9\u2028"}])

    def test_the_bridge_object_is_read_only(self):
        self.assertEqual(self.app.script("return window.hollin.serviceUrl"), DEFAULT_SERVICE_URL)
        result = self.app.script(
            "window.hollin.serviceUrl = 'http://evil.example';"
            "window.hollin.invoke = null; window.hollin = {};"
            "return [window.hollin.serviceUrl, typeof window.hollin.invoke];")
        self.assertEqual(result, [DEFAULT_SERVICE_URL, "function"])

    def test_only_page_files_are_served(self):
        statuses = self.app.async_script(
            "const done = arguments[0];"
            "Promise.all(['index.html', 'icons/128x128.png', '../icons/128x128.png', 'nope.js']"
            "  .map((p) => fetch(p).then((r) => r.status))).then(done, (e) => done(String(e)));")
        self.assertEqual(statuses, [200, 404, 404, 404])

    def test_the_bridge_answers_only_its_own_requests(self):
        answers = self.app.async_script(
            "const done = arguments[0];"
            "Promise.all([['GET', 'bridge/command'], ['POST', 'bridge/elsewhere'],"
            "             ['POST', 'bridge/command', '[1]']]"
            "  .map(([method, path, body]) => fetch(path, {method, body}).then((r) => r.json())))"
            "  .then(done, (e) => done(String(e)));")
        self.assertEqual(answers, [
            {"ok": False, "error": "Not allowed: the bridge serves only the embedded page"},
            {"ok": False, "error": "Invalid bridge message: no such request"},
            {"ok": False, "error": "Invalid bridge message: not a JSON object"},
        ])

    def test_notifications_are_granted_to_the_page(self):
        self.assertEqual(self.app.script("return Notification.permission"), "granted")

    def test_the_page_is_never_replaced(self):
        before = len(self.app.home.opened_argv())
        for target in ["http://127.0.0.1:9/elsewhere", "file:///etc/passwd", "about:blank"]:
            with self.subTest(target=target):
                self.app.script("window.__marker = 42; location.href = arguments[0];", target)
                # A navigation that went through would have replaced the page
                # and lost the marker; give it a round trip to the UI first.
                self.app.invoke("is_enabled")
                self.assertEqual(self.app.script("return [location.href, window.__marker]"),
                                 ["hollin://app/index.html", 42])
        # Script navigations are not clicks: nothing went to the browser either.
        self.assertEqual(self.app.home.opened_argv()[before:], [])

    def test_link_handler_sends_new_window_links_to_the_browser(self):
        before = len(self.app.home.opened_argv())
        self.app.script(
            "const box = document.createElement('div');"
            "box.style = 'position:fixed;top:60px;left:60px;z-index:2147483647;background:#fff';"
            "document.body.append(box);"
            "for (const [id, href, target] of arguments[0]) {"
            "  const a = document.createElement('a'); a.id = id; a.href = href;"
            "  a.style = 'display:block;padding:4px';"
            "  if (target) a.target = target; a.textContent = id; box.append(a); }"
            "document.getElementById('prevented').addEventListener('click', (e) => e.preventDefault());",
            [["blank", "https://corvanta.com/help", "_blank"],
             ["prevented", "https://corvanta.com/prevented", "_blank"],
             ["plain-file", "file:///etc/hosts", "_blank"]])
        for link_id in ["blank", "prevented", "plain-file"]:
            self.app.driver.find_element("id", link_id).click()
        self.app.invoke("is_enabled")
        opened = wait_until(lambda: self.app.home.opened_argv()[before:], what="the browser hand-over")
        self.assertEqual(opened, [["https://corvanta.com/help"]])
        self.assertEqual(self.app.script("return location.href"), "hollin://app/index.html")
        self.app.script("document.getElementById('blank').parentElement.remove()")


class Lifecycle(unittest.TestCase):
    """Start, hand-over, hide, tray exit: the app started directly."""

    def test_second_launch_hands_over_and_close_only_hides(self):
        with App(driver=False) as app:
            wait_until(lambda: main_window_viewable(app.pid), what="the main window")
            window_id = x_windows_of(app.pid)[0][0]

            send_close_request(window_id)
            wait_until(lambda: not main_window_viewable(app.pid), what="the window to hide")
            self.assertTrue(app.alive())

            status, out, err = app.launch_again("--some", "extra args")
            self.assertEqual((status, out, err), (0, "", ""))
            wait_until(lambda: main_window_viewable(app.pid), what="the window to come back")
            wait_until(lambda: input_focus() == window_id, what="the window to get the focus")
            self.assertTrue(app.alive())
            # The second launch opened no window of its own.
            self.assertEqual(len(x_windows_of(app.pid)), 1)

    def test_tray_menu_and_exit_application(self):
        with App(driver=False) as app:
            wait_until(lambda: main_window_viewable(app.pid), what="the main window")
            # What the window tells the window manager: size, centring on the
            # 1400x900 screen, minimum size, the product's name as title.
            self.assertEqual(window_facts(x_windows_of(app.pid)[0][0]),
                             {"x": 150, "y": 90, "width": 1100, "height": 720,
                              "min_width": 600, "min_height": 300, "title": "Corvanta"})
            path = wait_until(lambda: tray_menu_path("com.corvanta.hollin"), what="the tray menu")
            items = tray_menu_items("com.corvanta.hollin", path)
            self.assertEqual([(label, kind) for _, label, kind in items],
                             [("Signed out", None), ("Open Window", None),
                              ("Exit Application", None)])
            # The first line says how the app is; it is not a command.
            self.assertEqual(tray_menu_lines("com.corvanta.hollin", path),
                             [("Signed out", False), ("Open Window", True),
                              ("Exit Application", True)])
            ids = {label: item_id for item_id, label, _ in items}
            self.assertEqual(tray_item_title("com.corvanta.hollin"), "Corvanta")

            # The tray icon: the embedded icon, in a private directory.
            runtime = app.env["XDG_RUNTIME_DIR"]
            dirs = [d for d in os.listdir(runtime) if d.startswith("hollin-tray-")]
            self.assertEqual(len(dirs), 1)
            icon_dir = os.path.join(runtime, dirs[0])
            self.assertEqual(stat.S_IMODE(os.stat(icon_dir).st_mode), 0o700)
            with open(os.path.join(icon_dir, "corvanta.png"), "rb") as f, \
                    open(REPO / "icons" / "128x128.png", "rb") as g:
                self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(g.read()).digest())

            # "Open Window" brings a hidden window back.
            send_close_request(x_windows_of(app.pid)[0][0])
            wait_until(lambda: not main_window_viewable(app.pid), what="the window to hide")
            click_tray_menu_item("com.corvanta.hollin", path, ids["Open Window"])
            wait_until(lambda: main_window_viewable(app.pid), what="the window to come back")
            wait_until(lambda: input_focus() == x_windows_of(app.pid)[0][0],
                       what="the window to get the focus")

            click_tray_menu_item("com.corvanta.hollin", path, ids["Exit Application"])
            self.assertEqual(app.wait_exit(timeout=20), 0)
            self.assertEqual(os.listdir(runtime), [])  # icon and its directory removed

    def test_exit_application_lets_a_running_job_finish_first(self):
        """A job whose download is under way when "Exit Application" is chosen
        is finished (printed, logged, its staged file removed) before the
        process ends; the window goes at once."""
        body = b"%PDF-1.4\n" + b"x" * 4096 + b"\n%%EOF\n"
        release = threading.Event()

        class SlowDocument(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[:16])
                self.wfile.flush()
                release.wait(60)
                self.wfile.write(body[16:])

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SlowDocument)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/order.pdf"

        try:
            with App() as app:
                tmp = app.env["TMPDIR"]
                debug = app.env["HOLLIN_DEBUG_PRINT_DIR"]

                def staged():
                    return [n for n in os.listdir(tmp) if n.startswith("hollin_")]

                pid = app.pid
                app.script("window.hollin.invoke('print_raw_job',"
                           " {jobId: 'J1', title: 'Order 1', contentType: 'pdf_uri',"
                           "  content: arguments[0], printerName: 'Simulated_Desk'});", url)
                wait_until(staged, what="the job's download to start")
                path = wait_until(lambda: tray_menu_path("com.corvanta.hollin"),
                                  what="the tray menu")
                ids = {label: item_id for item_id, label, _ in
                       tray_menu_items("com.corvanta.hollin", path)}
                click_tray_menu_item("com.corvanta.hollin", path, ids["Exit Application"])
                wait_until(lambda: not main_window_viewable(pid), what="the window to go")
                time.sleep(1)
                self.assertTrue(process_alive(pid), "the app ended under a running job")

                release.set()
                self.assertEqual(app.wait_exit(timeout=40), 0)
                self.assertEqual(staged(), [])
                with open(os.path.join(debug, "Simulated_Desk_print.pdf"), "rb") as f:
                    self.assertEqual(f.read(), body)
                logs = app.home.settings()[0]["print_logs"]
                self.assertEqual([entry["message"] for entry in logs],
                                 ["Job 'Order 1' printed successfully on Simulated_Desk"])
                self.assertNotIn("Exit Application:", app.stderr())
        finally:
            release.set()
            server.shutdown()
            server.server_close()

    def test_no_display_is_a_fatal_start_up_failure(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([str(APP_BINARY)], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 101)
        self.assertEqual(done.stderr, "Failed to start: cannot open display (DISPLAY is not set)\n")

    def test_without_a_session_bus_it_runs_alone(self):
        env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
        with App(driver=False, env=env) as app:
            wait_until(lambda: main_window_viewable(app.pid), timeout=30, what="the main window")
            self.assertTrue(app.alive())
            self.assertNotIn("another instance", app.stderr().lower())


def local_storage_holds(home, key):
    """Whether a file of the webview's local storage holds `key` (SQLite keeps
    text as UTF-8 or UTF-16)."""
    wanted = (key.encode(), key.encode("utf-16-le"))
    for path in (home.root / "data" / "corvanta" / "webview").rglob("*"):
        try:
            data = path.read_bytes() if path.is_file() else b""
        except OSError:
            continue
        if any(w in data for w in wanted):
            return True
    return False


class PageStorage(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        home = Home()
        self.addCleanup(home.remove)
        with App(home=home) as app:
            self.assertIsNone(app.script("return localStorage.getItem('first_run_done')"))
            app.script("localStorage.setItem('first_run_done', 'yes')")
            # WebKit writes local storage a moment later; the app is then ended
            # abruptly, so wait until the write has reached the disk.
            wait_until(lambda: local_storage_holds(home, "first_run_done"), timeout=10,
                       what="local storage to reach the disk")
        self.assertTrue((home.root / "data" / "corvanta" / "webview").is_dir())
        with App(home=home) as app:
            self.assertEqual(app.script("return localStorage.getItem('first_run_done')"), "yes")


class AutomationHook(unittest.TestCase):
    def test_without_the_variable_no_driver_session_starts(self):
        # WebKitWebDriver starts the app but never gets a session: it waits for
        # one until the client gives up, bounded here at 20 s.
        RemoteConnection.set_timeout(20)
        self.addCleanup(RemoteConnection.set_timeout, 60)
        app = App(env={"HOLLIN_AUTOMATION": None})
        self.addCleanup(app.close)
        with self.assertRaises((ReadTimeoutError, SessionNotCreatedException)):
            app.start()
        self.assertIsNone(app.driver)
        self.assertTrue(app.alive())  # the app itself runs on, undriven


class ServiceOverride(unittest.TestCase):
    def test_a_non_loopback_override_is_ignored_and_not_given_to_the_page(self):
        with App(env={"HOLLIN_SERVICE_URL": "https://example.com"}) as app:
            self.assertIsNone(app.script("return window.hollin.serviceUrl ?? null"))
            self.assertFalse(app.script("return 'serviceUrl' in window.hollin"))


if __name__ == "__main__":
    unittest.main()
