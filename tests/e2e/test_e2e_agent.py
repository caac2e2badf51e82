"""hollin-agent as a user runs it on a computer without a desktop: its
command line, sign-in from a terminal or a script, the printer list and
selection, and status, against the fake service and the private cupsd."""

import json
import os
import pty
import select
import stat
import subprocess
import termios
import time
import unittest

from agent_env import AGENT, AgentHome, ensure_queues, require_agent
from fake_service.service import FakeService

USAGE = ("Usage: hollin-agent [--help | --version | login [--user NAME] | logout | printers | "
         "select NAME... | status [--json] | run]")


class AgentCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_agent()
        ensure_queues()
        cls.service = FakeService().start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        self.home = AgentHome(self.service)
        self.addCleanup(self.home.remove)


class CommandLine(AgentCase):
    def test_help_and_version(self):
        code, out, err = self.home.agent("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith(USAGE + "\n"))
        self.assertIn("  2  bad arguments\n", out)
        self.assertEqual(self.home.agent("status", "--help")[:2], (0, out))
        self.assertEqual(self.home.agent("--version"), (0, "hollin-agent 0.1.0\n", ""))

    def test_bad_arguments_get_a_usage_line_and_status_2(self):
        rows = [
            ((), "no command given"),
            (("print",), "unknown command print"),
            (("--verbose",), "unknown option --verbose"),
            (("login", "--user"), "login: --user needs a name"),
            (("login", "--user", "a", "--user=b"), "login: --user given twice"),
            (("login", "ada"), "login: unexpected argument ada"),
            (("select",), "select: give at least one printer name"),
            (("select", "--all"), "select: unknown option --all"),
            (("status", "--yaml"), "status: unexpected argument --yaml"),
            (("run", "now"), "run takes no arguments"),
            (("--version", "x"), "--version takes no arguments"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                self.assertEqual(self.home.agent(*args),
                                 (2, "", f"hollin-agent: {message}\n{USAGE}\n"))
        self.assertFalse(self.home.settings_path.exists())


class SignIn(AgentCase):
    def test_password_from_standard_input(self):
        acct = self.service.account
        code, out, err = self.home.agent("login", "--user", f"  {acct.username} ",
                                         input=acct.password + "\nignored\n")
        self.assertEqual((code, out, err), (0, "Welcome, Ada Shop!\n", ""))
        sent = json.loads(self.service.requests("/wp-json/tovrin-auth/v1/me")[-1].body)
        self.assertEqual(sent, {"username": acct.username, "password": acct.password})
        # No session bus here: the token stays in the owner-only state file.
        settings = self.home.settings()["settings"]
        self.assertEqual(settings["broker_client_id"], acct.client_id)
        self.assertEqual(settings["socket_token"], acct.socket_token)
        self.assertEqual(stat.S_IMODE(self.home.settings_path.stat().st_mode), 0o600)

        self.assertEqual(self.home.agent("logout"), (0, "Signed out\n", ""))
        settings = self.home.settings()["settings"]
        self.assertEqual((settings["broker_client_id"], settings["socket_token"]), ("", ""))

    def test_password_from_a_terminal_is_not_echoed(self):
        acct = self.service.account
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        proc = subprocess.Popen([str(AGENT), "login"], stdin=follower, stdout=follower,
                                stderr=follower, env=self.home.env(), start_new_session=True)
        os.close(follower)
        seen = bytearray()

        def read_until(text, timeout=20):
            deadline = time.monotonic() + timeout
            while text.encode() not in seen:
                left = deadline - time.monotonic()
                self.assertGreater(left, 0, f"no {text!r} on the terminal: {bytes(seen)!r}")
                if select.select([leader], [], [], left)[0]:
                    try:
                        seen.extend(os.read(leader, 4096))
                    except OSError:  # the agent has exited and closed the terminal
                        break

        read_until("Username or email: ")
        os.write(leader, f"{acct.username}\n".encode())
        read_until("Password: ")
        self.assertTrue(termios.tcgetattr(leader)[3] & termios.ECHO == 0, "echo is still on")
        os.write(leader, f"{acct.password}\n".encode())
        read_until("Welcome, Ada Shop!")
        self.assertEqual(proc.wait(20), 0)
        self.assertTrue(termios.tcgetattr(leader)[3] & termios.ECHO, "echo was not put back")
        self.assertIn(acct.username.encode(), seen)  # the name is echoed as typed
        self.assertNotIn(acct.password.encode(), seen)
        self.assertEqual(self.home.settings()["settings"]["socket_token"], acct.socket_token)

    def test_wrong_password_prints_the_services_text(self):
        code, out, err = self.home.agent("login", "--user", self.service.account.username,
                                         input="wrong\n")
        self.assertEqual((code, out, err),
                         (1, "", "The username or password you entered is incorrect.\n"))
        self.assertFalse(self.home.settings_path.exists())

    def test_input_that_cannot_sign_in_is_refused_before_sending(self):
        rows = [
            (("login",), "secret\n", "login: --user is needed when standard input is not a terminal"),
            (("login", "--user", "ada"), "", "login: no input on standard input"),
            (("login", "--user", "ada"), "\n", "login: the password is empty"),
            (("login", "--user", "  "), "secret\n", "login: the user name is empty"),
        ]
        before = len(self.service.requests("/wp-json/tovrin-auth/v1/me"))
        for args, given, message in rows:
            with self.subTest(args=args, input=given):
                self.assertEqual(self.home.agent(*args, input=given), (1, "", message + "\n"))
        self.assertEqual(len(self.service.requests("/wp-json/tovrin-auth/v1/me")), before)


class Printers(AgentCase):
    def test_list_and_select(self):
        code, out, err = self.home.agent("printers")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines()[0].split(), ["NAME", "STATUS", "DEFAULT", "SELECTED"])
        rows = {line[:15].strip(): line[15:].split() for line in out.splitlines()[1:]}
        self.assertEqual(rows["Counter Laser"], ["Idle", "no", "no"])
        self.assertEqual(rows["Kitchen Receipt"], ["Idle", "yes", "no"])

        # By description or by queue name; saved as the list spells it.
        self.assertEqual(self.home.agent("select", "Kitchen_Receipt", "Counter Laser"),
                         (0, "Selected: Kitchen Receipt, Counter Laser\n", ""))
        self.assertEqual(self.home.settings()["settings"]["selected_printers"],
                         ["Kitchen Receipt", "Counter Laser"])
        out = self.home.agent("printers")[1]
        self.assertTrue(all(line.endswith("yes") for line in out.splitlines()[1:]), out)

    def test_unknown_name_changes_nothing(self):
        self.home.agent("select", "Counter Laser")
        self.assertEqual(self.home.agent("select", "Kitchen Receipt", "Nope\x1b"),
                         (1, "", 'No printer named "Nope\\u{1b}"\n'))
        self.assertEqual(self.home.settings()["settings"]["selected_printers"], ["Counter Laser"])

    def test_a_selected_printer_cups_no_longer_has_is_shown(self):
        self.home.settings_path.parent.mkdir(parents=True, exist_ok=True)
        self.home.settings_path.write_text(json.dumps(
            {"settings": {"selected_printers": ["Old Laser"]}, "print_logs": []}))
        out = self.home.agent("printers")[1]
        self.assertIn("Old Laser", out)
        old = next(line for line in out.splitlines() if line.startswith("Old Laser"))
        self.assertEqual(old.split()[2:], ["Missing", "no", "yes"])


class Status(AgentCase):
    def test_signed_out_and_stopped(self):
        self.assertEqual(self.home.status(), {
            "signed_in": False, "client_id": "", "selected_printers": [], "holder": None,
            "link": "stopped", "last_connection_event": None, "recent_logs": []})
        code, out, err = self.home.agent("status")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            "Signed in as:     (signed out)",
            "Printers:         (none selected)",
            "Link:             stopped",
            "Last connection:  (none)",
            "Recent log: (empty)"])

    def test_newest_ten_entries_and_the_last_connection_event(self):
        self.home.sign_in()
        state = self.home.settings()
        entry = lambda n, title="Job", status="success": {
            "order_id": 0, "order_number": title, "printed_at": f"2026-12-16 10:{n:02d}:00",
            "printer_name": "Cloud Server", "status": status, "message": f"entry {n}"}
        state["print_logs"] = ([entry(n) for n in range(12)]
                               + [entry(12, "Cloud Connection", "error"), entry(13)])
        self.home.settings_path.write_text(json.dumps(state))
        status = self.home.status()
        self.assertEqual([e["message"] for e in status["recent_logs"]],
                         [f"entry {n}" for n in range(4, 14)])
        self.assertEqual(status["last_connection_event"], entry(12, "Cloud Connection", "error"))
        self.assertEqual((status["signed_in"], status["client_id"], status["selected_printers"]),
                         (True, "client_e2e_42", ["Counter Laser"]))
        out = self.home.agent("status")[1].splitlines()
        self.assertEqual(out[3], "Last connection:  2026-12-16 10:12:00  error  Cloud Connection "
                                 "(Cloud Server): entry 12")
        self.assertEqual(len(out), 5 + 10)


if __name__ == "__main__":
    unittest.main()
