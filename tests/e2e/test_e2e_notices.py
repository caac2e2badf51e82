"""What reaches a user whose window is closed: an outage told once and its end,
a job that was not printed, where the app went on a desktop without a tray,
and the keys that close the window and end the app."""

import base64
import json
import subprocess
import sys
import time
import unittest

from common import tray_menu_lines, wait_until
from fake_notifications import NotificationServer
from harness import REPO
from scenario import COUNTER, E2ETestCase
from xwm import send_close_request, type_into_window

OFFLINE_NOTICE_S = 9
BACKGROUND = ("background", "Corvanta keeps printing in the background",
              "Print jobs go on printing with the window closed. To open it again, start "
              "Corvanta from your applications.")


def tray_menu_dump():
    """The menu as scripts/tray-menu prints it for a desktop."""
    done = subprocess.run([sys.executable, str(REPO / "scripts" / "tray-menu")],
                          capture_output=True, text=True, timeout=20)
    if done.returncode != 0:
        raise AssertionError(f"scripts/tray-menu failed: {done.stderr}")
    return done.stdout


def show(notices):
    """The recorded notifications as the server logged them, for the test's output."""
    for n in notices:
        hints = {k: v for k, v in n["hints"].items() if k != "image-path"}
        print("  " + json.dumps({**n, "hints": hints}, ensure_ascii=False))


def said(notices):
    """(summary, body, urgency, replaces_id) of each notification, in order."""
    return [(n["summary"], n["body"], n["hints"].get("urgency"), n["replaces_id"])
            for n in notices]


class NoticesTest(E2ETestCase):
    def start_hidden(self, **env):
        """The app signed in, connected, its window closed; notifications on."""
        self.notices = NotificationServer(self.home.root / "notifications.jsonl").start()
        self.addCleanup(self.notices.stop)
        self.seed_signed_in(printers=[COUNTER], notifications=True)
        app = self.start_app(env=env)
        app.wait_signed_in()
        conn = self.connected_broker()
        send_close_request(wait_until(app.windows, 15, "the main window")[0])
        wait_until(lambda: not app.windows(), 15, "the window to hide")
        # No tray host on this bus: the first close says where the app went.
        [first] = self.notices.wait_for(1)
        self.assertEqual(said([first]), [(BACKGROUND[1], BACKGROUND[2], 1, 0)])
        return app, conn

    def tray_line(self):
        name, path = self.tray_menu()
        return tray_menu_lines(name, path)[0]

    def test_an_outage_is_told_once_after_the_wait_then_its_end(self):
        app, conn = self.start_hidden(HOLLIN_OFFLINE_NOTICE_SECONDS=str(OFFLINE_NOTICE_S))
        wait_until(lambda: self.tray_line() == ("Online · 2 printers", False), 15, "online")

        # The service refuses every attempt: the retries (about 5 s, then 10 s)
        # fall on both sides of the wait, which is told once.
        self.service.refuse_status = 503
        lost_at = time.monotonic()
        self.service.close(conn, 4000, "Broker maintenance")
        wait_until(lambda: self.tray_line() == ("Offline: HTTP 503", False), 15,
                   "the tray to say why")
        print("\n" + tray_menu_dump(), end="")
        found = self.notices.wait_for(2, timeout=OFFLINE_NOTICE_S + 10)
        self.assertGreaterEqual(time.monotonic() - lost_at, OFFLINE_NOTICE_S - 1)
        offline = ("Corvanta is offline: HTTP 503",
                   f"No connection to the service for {OFFLINE_NOTICE_S} seconds (HTTP 503). "
                   "New print jobs wait there until Corvanta is back online.", 2, 0)
        self.assertEqual(said(found[1:]), [offline])
        self.assertGreaterEqual(len(self.service.connections()), 2, "no refused retry yet")

        # Back: one more notice, in place of the outage's.
        self.service.refuse_status = None
        found = self.notices.wait_for(3, timeout=30)
        self.assertEqual(said(found[1:]),
                         [offline, ("Corvanta is back online", "Print jobs are received again.", 1,
                                    found[1]["id"])])
        wait_until(lambda: self.tray_line() == ("Online · 2 printers", False), 15, "online again")
        self.assertEqual(len(self.notices.notifications()), 3)
        print(tray_menu_dump(), end="")
        show(self.notices.notifications())

    def test_a_job_for_an_unknown_printer_is_told_with_its_reason(self):
        app, conn = self.start_hidden()
        raw = base64.b64encode(b"Ticket\n").decode()
        report = self.service.push_job(conn, "j-12", "Order #12", "raw_base64", raw, "Kitchen")
        self.assertEqual(report["status"], "error")
        found = self.notices.wait_for(3)
        self.assertEqual(said(found[1:]),
                         [("Corvanta", "New print job: Order #12", 1, 0),
                          ("Order #12 was not printed", report["message"], 1, found[1]["id"])])
        print(f"\n  the broker heard: {report['message']}")
        show(found)

    def test_ctrl_w_hides_and_ctrl_q_exits_while_the_page_has_the_focus(self):
        self.seed_signed_in(printers=[COUNTER])
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        [window] = wait_until(app.windows, 15, "the main window")
        app.el("btn-quick-settings").click()  # the page has the keyboard
        type_into_window(window, control_keys="w")
        wait_until(lambda: not app.windows(), 15, "the window to hide")
        self.assertIsNone(self.home.exit_status())
        self.click_tray_item("Open Window")
        [window] = wait_until(app.windows, 15, "the window to come back")
        app.el("nav-logs").click()
        type_into_window(window, control_keys="q")
        self.assertEqual(app.wait_exit(timeout=20), 0)
        self.service.wait_for_close(conn)


if __name__ == "__main__":
    unittest.main()
