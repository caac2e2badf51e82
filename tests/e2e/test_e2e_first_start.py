"""First start on a fresh account: the sign-in screen, autostart, the default printer."""

import os
import unittest

from common import wait_until
from harness import APP_BINARY
from scenario import COUNTER, E2ETestCase


def autostart_entry():
    exe = os.path.realpath(APP_BINARY)
    return ("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Corvanta\n"
            f"Comment=Corvantastartup script\nExec={exe} \nStartupNotify=false\nTerminal=false")


class FirstStartTest(E2ETestCase):
    def test_first_start_signed_out_then_autostart_stays_off(self):
        app = self.start_app()
        app.wait_signed_out()
        self.assertFalse(app.shown("page-dashboard"))
        app.wait_toast(f"Default printer selected: {COUNTER}", "info")
        app.screenshot("sign-in")

        # Starting at login was switched on, byte for byte.
        wait_until(lambda: self.home.autostart_path.exists(), 15, "the autostart entry")
        self.assertEqual(self.home.autostart_path.read_bytes().decode(), autostart_entry())

        # The first printer was selected and saved; nothing secret is in the file.
        settings, mode = self.home.settings()
        self.assertEqual(mode, 0o600)
        self.assertEqual(settings["settings"]["selected_printers"], [COUNTER])
        self.assertEqual(settings["settings"]["broker_client_id"], "")
        self.assertEqual(settings["settings"]["socket_token"], "")
        app.wait_text("computer-name-label", "💻 Shop-PC")

        # Signed out: the service heard nothing.
        self.assertEqual(self.service.connections(), [])
        self.assertEqual(self.service.requests(), [])

        # The user signs in and switches starting at login off.
        self.sign_in_with_password(app)
        app.open_screen("settings")
        self.assertTrue(app.el("autostart-toggle").is_selected())
        app.toggle("autostart-toggle")
        app.click("btn-save-settings")
        app.wait_toast("Settings saved successfully!", "success")
        wait_until(lambda: not self.home.autostart_path.exists(), 15, "the entry to go")
        settings, _ = self.home.settings()
        self.assertEqual(settings["settings"]["selected_printers"], [COUNTER])
        self.assertEqual(settings["settings"]["broker_client_id"], "client_e2e_42")
        self.assertEqual(self.exit_via_tray(app), 0)

        # A later start keeps it off and signs straight in.
        again = self.start_app()
        again.wait_signed_in()
        self.connected_broker(count=2)
        again.open_screen("settings")
        self.assertFalse(again.el("autostart-toggle").is_selected())
        self.assertFalse(self.home.autostart_path.exists())
        self.assertEqual(self.exit_via_tray(again), 0)


if __name__ == "__main__":
    unittest.main()
