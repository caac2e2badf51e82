"""Signing in with a password and with Google, and signing out."""

import json
import unittest

from common import wait_until
from scenario import COUNTER, ENTER, KITCHEN, E2ETestCase, stored_token
from fake_service.service import GOOGLE_PATH, LOGIN_PATH

PRINTERS = [
    {"name": COUNTER, "is_default": False, "id": "Counter_Laser", "status": "Idle",
     "page_width": None, "page_height": None},
    {"name": KITCHEN, "is_default": True, "id": "Kitchen_Receipt", "status": "Idle",
     "page_width": None, "page_height": None},
]


class SignInTest(E2ETestCase):
    def assert_signed_in_everywhere(self, app, conn):
        acct = self.service.account
        app.wait_text("dash-status", "Online")
        app.wait_text("dash-client-id", acct.client_id)
        self.assertEqual(app.active_page(), "page-dashboard")
        self.assertEqual(conn.query, {"client_id": acct.client_id, "token": acct.socket_token})
        self.assertEqual(self.service.frames(conn, "register")[0], {
            "type": "register", "client_id": acct.client_id, "computer_name": "Shop-PC",
            "printers": PRINTERS})
        # The token went to the Secret Service, not into the owner-only state file.
        self.assertEqual(stored_token(), acct.socket_token)
        settings, mode = self.home.settings()
        self.assertEqual(mode, 0o600)
        self.assertEqual(settings["settings"]["broker_client_id"], acct.client_id)
        self.assertEqual(settings["settings"]["socket_token"], "")
        self.assertIn('"socket_token": ""', self.home.settings_path.read_text())

    def test_password_sign_in_with_the_keyboard(self):
        app = self.start_app()
        app.wait_signed_out()
        acct = self.service.account

        # Enter in the user name moves on to the password; Enter there signs in.
        app.el("login-username").send_keys(f"  {acct.username}  ", ENTER)
        wait_until(lambda: app.js("return document.activeElement.id") == "login-password", 10,
                   "the focus to move to the password")
        app.el("login-password").send_keys("wrong password", ENTER)
        app.wait_toast("The username or password you entered is incorrect.", "error")
        self.assertTrue(app.shown("login-container"))
        self.assertEqual(app.el("login-username").get_attribute("value"), f"  {acct.username}  ")
        self.assertEqual(app.el("login-password").get_attribute("value"), "wrong password")
        self.assertEqual(self.service.connections(), [])

        app.el("login-password").clear()
        app.el("login-password").send_keys(f" {acct.password} ", ENTER)
        app.wait_toast("The username or password you entered is incorrect.", "error", count=2)
        app.el("login-password").clear()
        app.el("login-password").send_keys(acct.password, ENTER)
        app.wait_toast(f"Welcome, {acct.display_name}!", "success")
        app.wait_signed_in()
        conn = self.connected_broker()
        self.assert_signed_in_everywhere(app, conn)
        self.assertEqual(app.el("login-username").get_attribute("value"), "")
        self.assertEqual(app.el("login-password").get_attribute("value"), "")

        # The user name was trimmed, the password sent as typed.
        sent = [json.loads(r.body) for r in self.service.requests(LOGIN_PATH)]
        self.assertEqual(sent, [
            {"username": acct.username, "password": "wrong password"},
            {"username": acct.username, "password": f" {acct.password} "},
            {"username": acct.username, "password": acct.password}])

    def test_service_failure_texts_reach_the_user(self):
        app = self.start_app()
        app.wait_signed_out()
        cases = [
            ((500, b"<html>Service down</html>", "text/html"),
             "Authentication failed with HTTP code 500 Internal Server Error"),
            ((403, b'{"message": 42}', "application/json"), "Authentication failed"),
            ((401, b'{"message": "Account suspended."}', "application/json"),
             "Account suspended."),
        ]
        for failure, text in cases:
            with self.subTest(text=text):
                self.service.login_failure = failure
                app.el("login-username").clear()
                app.el("login-username").send_keys("someone")
                app.el("login-password").clear()
                app.el("login-password").send_keys("pw", ENTER)
                app.wait_toast(text, "error")
                self.assertTrue(app.shown("login-container"))
        # Empty fields never reach the service.
        app.el("login-username").clear()
        app.el("login-username").send_keys("   ")
        app.click("btn-login")
        app.wait_toast("Please enter both username/email and password.", "warning")
        self.assertEqual(len(self.service.requests(LOGIN_PATH)), 3)

    def test_google_sign_in_through_the_browser(self):
        app = self.start_app()
        app.wait_signed_out()
        app.click("btn-google-login")
        app.wait_toast("Opening default browser for Google Sign In...", "info")
        page = self.service.wait_for_request(GOOGLE_PATH)
        port = page.query["tq_port"]
        self.assertTrue(port.isdigit())

        acct = self.service.account
        app.wait_toast(f"Welcome, {acct.client_id}!", "success")
        app.wait_signed_in()
        conn = self.connected_broker()
        self.assert_signed_in_everywhere(app, conn)

        # The browser opened the service's page and landed on the app's success page.
        opened = wait_until(lambda: [r for r in self.home.opened() if r["event"] == "done"],
                            10, "the browser to finish")
        self.assertEqual(self.home.opened()[0], {
            "event": "open", "url": f"{self.service.base_url}{GOOGLE_PATH}?tq_port={port}"})
        self.assertEqual(opened[0]["status"], 200)
        self.assertIn("<title>Corvanta Login Success</title>", opened[0]["body"])
        self.assertIn("✓ Authenticated Successfully", opened[0]["body"])

    def test_sign_out_closes_the_link_and_forgets_the_token(self):
        self.seed_signed_in(printers=[KITCHEN, COUNTER])
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        wait_until(lambda: stored_token() == self.service.account.socket_token, 15,
                   "the token to move into the Secret Service")
        app.screenshot("dashboard-empty")

        app.click("btn-logout")
        app.wait_toast("Signed out successfully.", "info")
        app.wait_signed_out()
        self.service.wait_for_close(conn)
        self.assertIsNone(stored_token())
        settings, mode = self.home.settings()
        self.assertEqual(mode, 0o600)
        self.assertEqual(settings["settings"]["broker_client_id"], "")
        self.assertEqual(settings["settings"]["socket_token"], "")
        self.assertEqual(settings["settings"]["selected_printers"], [KITCHEN, COUNTER])
        self.assertEqual(len(self.service.connections()), 1)


if __name__ == "__main__":
    unittest.main()
