"""The broker link's life: refusals, closes, a silent broker and a rejection."""

import re
import time
import unittest

from selenium.webdriver.common.keys import Keys

from common import wait_until
from scenario import COUNTER, E2ETestCase

# A reconnect is never sooner than this after the close the service saw.
MIN_RECONNECT_S = 4.0
# Longer than the normal reconnect delay, far shorter than the one after a rejection.
REJECTED_WINDOW_S = 8.0


class LinkTest(E2ETestCase):
    def link_entries(self, app):
        return [(e["order_number"], e["status"], e["message"], e["printer_name"])
                for e in self.print_logs(app)]

    def wait_entry(self, app, entry, count=1):
        return wait_until(lambda: self.link_entries(app).count(entry) >= count, 15,
                          f"log entry {entry}")

    def test_closes_silence_and_rejection(self):
        svc = self.service
        svc.refuse_status = 403
        self.seed_signed_in(printers=[COUNTER])
        app = self.start_app()
        app.wait_signed_in()
        site = svc.base_url

        # A refused upgrade is a socket error and a close; the next attempt gets through.
        refused = svc.wait_for_connection(1)
        self.wait_entry(app, ("Cloud Connection", "error",
                              f"Connection error encountered on {site}", "Cloud Server"))
        svc.refuse_status = None
        first = self.connected_broker(count=2)
        self.assertGreaterEqual(first.opened_at - refused.closed_at, MIN_RECONNECT_S)
        app.wait_text("dash-status", "Online")
        self.wait_entry(app, ("Cloud Connection", "success", f"Connected successfully to {site}",
                              "Cloud Server"))
        self.wait_entry(app, ("Cloud Sync", "success", "Registering device with 2 printers.",
                              "Cloud Server"))

        # The broker closes: logged with its reason, then a reconnect that registers again.
        svc.close(first, 4000, "Broker maintenance")
        self.wait_entry(app, ("Cloud Connection", "error", "Connection closed: Broker maintenance",
                              "Cloud Server"))
        second = self.connected_broker(count=3)
        self.assertGreaterEqual(second.opened_at - first.closed_at, MIN_RECONNECT_S)
        app.wait_text("dash-status", "Online")

        # A broker that stops answering pings is dropped by the app after its ping.
        silent = ("Cloud Connection", "error", "Connection closed: No specific reason given",
                  "Cloud Server")
        silent_before = self.link_entries(app).count(silent)
        svc.answer_pings = False
        svc.wait_for_frame(second, "ping", timeout=40)
        svc.wait_for_close(second, timeout=20)
        self.assertEqual(svc.frames(second)[-1], {"type": "ping"})
        svc.answer_pings = True
        third = self.connected_broker(count=4)
        self.wait_entry(app, silent, count=silent_before + 1)

        # A rejection: the broker's words in a toast and the log, and no quick reconnect.
        svc.send(third, {"type": "error", "code": "connection_limit",
                         "message": "Device limit reached for this account."})
        app.wait_toast("Device limit reached for this account.", "error")
        app.wait_text("dash-status", "Offline")
        self.wait_entry(app, ("Cloud Connection", "error", "Device limit reached for this account.",
                              "Cloud Server"))
        svc.close(third, 1008, "Device limit")
        self.wait_entry(app, ("Cloud Connection", "error", "Connection closed: Device limit",
                              "Cloud Server"))
        time.sleep(REJECTED_WINDOW_S)
        self.assertEqual(len(svc.connections()), 4)
        delay = app.js("return typeof brokerReconnectDelay === 'undefined'"
                       " ? null : brokerReconnectDelay")
        if delay is not None:
            self.assertEqual(delay, 60000)

    def test_status_card_says_why_and_reconnect_now_connects(self):
        svc = self.service
        self.seed_signed_in(printers=[COUNTER])
        app = self.start_app()
        app.wait_signed_in()
        first = self.connected_broker()
        app.wait_text("dash-status", "Online")
        self.assertFalse(app.shown("dash-status-reason"))
        self.assertFalse(app.shown("btn-reconnect"))

        # Refused: the broker's words on the card; once it closes, a countdown
        # from the 60 s back-off (spread by up to 20 % either way) and the button.
        svc.send(first, {"type": "error", "code": "connection_limit",
                         "message": "Device limit reached."})
        app.wait_text("dash-status-reason", "Rejected: Device limit reached.")
        app.wait_text("dash-status", "Offline")
        svc.close(first, 1008, "Device limit")
        countdown = re.compile(r"Rejected: Device limit reached\. Retrying in (\d+) s")
        match = wait_until(lambda: countdown.fullmatch(app.text("dash-status-reason") or ""), 15,
                           "the countdown to the next attempt")
        self.assertTrue(38 <= int(match.group(1)) <= 72, match.group(0))
        self.assertTrue(app.shown("btn-reconnect"))
        # It ticks down while the card waits.
        later = wait_until(lambda: (m := countdown.fullmatch(app.text("dash-status-reason") or ""))
                           and int(m.group(1)) < int(match.group(1)) and m, 5, "a tick")
        self.assertEqual(int(later.group(1)), int(match.group(1)) - 1)

        # From the keyboard: focus the button, press Enter; the link comes back at once.
        app.js("document.getElementById('btn-reconnect').focus();")
        self.assertEqual(app.js("return document.activeElement.id;"), "btn-reconnect")
        app.el("btn-reconnect").send_keys(Keys.ENTER)
        second = self.connected_broker(count=2)
        self.assertLess(second.opened_at - first.closed_at, 30)
        app.wait_text("dash-status", "Online")
        self.assertFalse(app.shown("dash-status-reason"))
        self.assertFalse(app.shown("btn-reconnect"))
        app.wait_toast("Device limit reached.", "error")

        # Lost without a rejection: "Connection lost" and the normal 5 s wait
        # (4 to 6 s with the spread).
        svc.close(second, 4000, "Broker maintenance")
        lost = re.compile(r"Connection lost, retrying in ([1-6]) s")
        wait_until(lambda: lost.fullmatch(app.text("dash-status-reason") or ""), 15,
                   "the lost link's countdown")
        self.connected_broker(count=3)
        app.wait_text("dash-status", "Online")
        self.assertEqual(len(svc.connections()), 3)


if __name__ == "__main__":
    unittest.main()
