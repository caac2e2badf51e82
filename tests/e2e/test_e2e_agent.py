"""hollin-agent as a user runs it on a computer without a desktop: its
command line, sign-in from a terminal or a script, the printer list and
selection, and status, against the fake service and the private cupsd."""

import base64
import json
import os
import pty
import select
import signal
import socket
import stat
import subprocess
import termios
import time
import unittest

from agent_env import AGENT, VERSION, AgentHome, completed_jobs, ensure_queues, require_agent
from common import require_private, wait_until
from fake_service.service import FakeService
from scenario import COUNTER, KITCHEN, sample_pdf, sample_png, stored_token

USAGE = ("Usage: hollin-agent [--help | --version | login [--user NAME] | logout | printers | "
         "select NAME... | status [--json] | run]")
HTML_REFUSAL = ("HTML printing is not supported natively on the client. Configure the broker to"
                " render the order to PDF and send a pdf_base64 or pdf_uri job instead.")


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
        self.assertEqual(self.home.agent("--version"), (0, f"hollin-agent {VERSION}\n", ""))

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

    def test_a_libcups_that_cannot_be_loaded_is_named_and_fails_the_list(self):
        # libcups is opened when first needed, so a broken one is reported
        # instead of stopping the program before it starts.
        broken = self.home.root / "broken-libs"
        broken.mkdir()
        (broken / "libcups.so.2").write_bytes(b"")
        env = self.home.env(LD_LIBRARY_PATH=str(broken))
        reason = f"{broken}/libcups.so.2: file too short"
        self.assertEqual(self.home.agent("printers", env=env),
                         (1, "", f"Cannot load libcups.so.2: {reason}\n"))
        self.assertEqual(self.home.agent("--version", env=env)[0], 0)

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


class Run(AgentCase):
    """`run` against the fake broker: registers, prints, reconnects, stops."""

    def start_signed_in(self, printers=(COUNTER,)):
        self.home.sign_in(printers)
        before = len(self.service.connections())
        proc = self.home.start_run()
        conn = self.service.wait_for_connection(before + 1, timeout=20)
        register = self.service.wait_for_frame(conn, "register", timeout=20)
        return proc, conn, register


    def test_registers_prints_every_kind_and_stops_on_sigterm(self):
        proc, conn, register = self.start_signed_in(printers=(COUNTER, KITCHEN))
        self.assertEqual(conn.query, {"client_id": "client_e2e_42", "token": "tok-e2e-7f3a"})
        self.assertEqual(register["client_id"], "client_e2e_42")
        self.assertEqual(register["computer_name"], "Shop-PC")
        self.assertEqual(sorted(p["name"] for p in register["printers"]), [COUNTER, KITCHEN])
        self.home.wait_line(proc, "link: connected")
        status = self.home.status()
        self.assertEqual((status["link"], status["holder"]),
                         ("online", {"program": "hollin-agent", "pid": proc.pid}))
        self.assertIn(f"Link:             online, held by hollin-agent (pid {proc.pid})",
                      self.home.agent("status")[1].splitlines())

        pdf, png, raw = sample_pdf("Order 1"), sample_png(), b"\x1b@Kitchen ticket\n\x1dV\x00"
        b64 = lambda data: base64.b64encode(data).decode()  # noqa: E731
        pdf_url = self.service.add_file("/files/order.pdf", pdf, "application/pdf")
        png_url = self.service.add_file("/files/label.png", png, "image/png")
        ok = "Job '{}' printed successfully on {}"
        cases = [
            ("a-1", "Order #1", "pdf_base64", b64(pdf), COUNTER, "success", ok.format("Order #1", COUNTER)),
            ("a-2", "Order #2", "pdf_uri", pdf_url, COUNTER, "success", ok.format("Order #2", COUNTER)),
            ("a-3", "Order #3", "image_base64", b64(png), KITCHEN, "success", ok.format("Order #3", KITCHEN)),
            ("a-4", "Order #4", "image_uri", png_url, KITCHEN, "success", ok.format("Order #4", KITCHEN)),
            ("a-5", "Order #5", "raw_base64", b64(raw), KITCHEN, "success", ok.format("Order #5", KITCHEN)),
            ("a-6", "Order #6", "html", "<h1>6</h1>", COUNTER, "error",
             f"Job 'Order #6' failed on {COUNTER}: {HTML_REFUSAL}"),
        ]
        for job_id, title, kind, content, printer, status_word, message in cases:
            with self.subTest(job=title):
                report = self.service.push_job(conn, job_id, title, kind, content, printer)
                self.assertEqual(report, {"type": "print_status", "job_id": job_id,
                                          "status": status_word, "message": message})
        jobs = completed_jobs()
        self.assertEqual([(j["queue"], j["format"], j["data"]) for j in jobs[-5:]], [
            ("Counter_Laser", "application/pdf", pdf),
            ("Counter_Laser", "application/pdf", pdf),
            ("Kitchen_Receipt", "image/png", png),
            ("Kitchen_Receipt", "image/png", png),
            ("Kitchen_Receipt", "application/vnd.cups-raw", raw)])
        self.home.wait_line(proc, "job success: Order #5")

        # A title with a line break stays on its one line.
        report = self.service.push_job(conn, "a-7", "Evil\nlog: success: forged", "raw_base64",
                                       b64(b"x"), "Simulated_Front")
        self.assertEqual(report["status"], "success")
        self.home.wait_line(proc, "job received: Evil\\u{a}log: success: forged")
        self.assertNotIn("log: success: forged", self.home.lines(proc))

        self.assertEqual(self.home.stop_run(proc), 0)
        lines = self.home.lines(proc)
        self.assertEqual(lines[-1], "stopped")
        self.service.wait_for_close(conn, timeout=10)
        self.assertEqual(conn.close_code, 1000)
        self.assertIsNone(self.home.status()["holder"])
        self.assertEqual(self.home.status()["link"], "stopped")

    def test_a_job_that_stops_after_submission_gets_one_log_line(self):
        # A queue stopped by hand: CUPS accepts the job and keeps it waiting.
        subprocess.run(["lpadmin", "-p", "Side_Desk", "-E", "-v", "file:///dev/null",
                        "-D", "Side Desk"], check=True, capture_output=True, timeout=20)
        self.addCleanup(subprocess.run, ["lpadmin", "-x", "Side_Desk"], timeout=20)
        self.addCleanup(subprocess.run, ["cancel", "-a", "Side_Desk"], timeout=20)
        subprocess.run(["cupsdisable", "-r", "Out of paper", "Side_Desk"], check=True,
                       capture_output=True, timeout=20)
        proc, conn, _ = self.start_signed_in(printers=("Side Desk",))
        self.addCleanup(self.home.stop_run, proc)
        report = self.service.push_job(conn, "a-9", "Order #9", "raw_base64",
                                       base64.b64encode(b"ticket").decode(), "Side Desk")
        self.assertEqual(report["status"], "success")

        line = ("log: error: Order #9 (Side Desk): "
                "Job 'Order #9' stopped on Side Desk: out of paper")
        self.home.wait_line(proc, line, timeout=30)
        time.sleep(11)  # two more polls
        self.assertEqual([l for l in self.home.lines(proc) if "stopped on Side Desk" in l], [line])
        self.assertEqual(len(self.service.frames(conn, "print_status")), 1)
        self.assertEqual(self.home.stop_run(proc), 0)

    def test_a_second_run_is_refused_while_one_runs(self):
        proc, _, _ = self.start_signed_in()
        self.assertEqual(self.home.agent("run"), (1, "", (
            f"Another Hollin instance is running: hollin-agent (pid {proc.pid})\n")))
        self.assertEqual(self.home.agent("select", KITCHEN), (1, "", (
            f"Another Hollin instance is running: hollin-agent (pid {proc.pid})\n")))
        self.assertIsNone(proc.poll())
        self.assertEqual(self.home.stop_run(proc, signal.SIGINT), 0)

    def test_refuses_to_run_signed_out_or_without_a_printer(self):
        self.assertEqual(self.home.agent("run"),
                         (1, "", "Not signed in: sign in with hollin-agent login first\n"))
        self.home.sign_in(printers=())
        self.assertEqual(self.home.agent("run"), (
            1, "", "No printer selected: choose one with hollin-agent select NAME\n"))

    def test_tells_systemd_ready_watchdog_and_stopping(self):
        # No systemd here: a datagram socket plays the service manager.
        self.home.sign_in()
        path = str(self.home.root / "run" / "notify.sock")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        sock.bind(path)
        sock.settimeout(0.2)
        messages = []

        def received(text):
            while True:
                try:
                    messages.append(sock.recv(4096).decode())
                except socket.timeout:
                    break
            return any(text in m.split("\n") for m in messages)

        before = len(self.service.connections())
        # WatchdogSec=1s: WATCHDOG=1 every half second.
        proc = self.home.start_run(env=self.home.env(NOTIFY_SOCKET=path, WATCHDOG_USEC="1000000"))
        wait_until(lambda: received("READY=1"), timeout=20, what="READY=1")
        conn = self.service.connections()[before]
        # Ready only once the broker has the register frame.
        self.assertTrue(self.service.frames(conn, "register"))
        ready_at = len(messages)

        def watchdog_pings():
            received("")  # collects what has arrived
            return sum(m == "WATCHDOG=1" for m in messages[ready_at:]) >= 3
        wait_until(watchdog_pings, timeout=10, what="three WATCHDOG=1 after READY=1")
        self.assertEqual(self.home.stop_run(proc), 0)
        wait_until(lambda: received("STOPPING=1"), timeout=5, what="STOPPING=1")
        self.assertEqual([m for m in messages if m == "READY=1"], ["READY=1"])



class Link(AgentCase):
    """The link's recoveries with the broker client's timings: again 5 s after
    a close, a ping every 25 s answered within 10 s, 60 s after a rejection;
    each retry delay spread by up to 20 % either way."""

    def next_connection(self, after):
        conn = self.service.wait_for_connection(after.number + 1, timeout=90)
        return conn, conn.opened_at - after.closed_at

    def test_survives_close_silence_and_rejection(self):
        self.home.sign_in()
        before = len(self.service.connections())
        proc = self.home.start_run()
        conn = self.service.wait_for_connection(before + 1)
        self.service.wait_for_frame(conn, "register")

        # The broker closes: a new link about 5 s later, registered again.
        self.service.close(conn, 1000, "maintenance")
        conn, gap = self.next_connection(conn)
        self.assertTrue(3.5 <= gap <= 9, gap)
        self.service.wait_for_frame(conn, "register")
        self.home.wait_line(proc, "Connection closed: maintenance")

        # Silence: pings go unanswered; the agent closes 10 s after the ping.
        self.service.answer_pings = False
        ping = self.service.wait_for_frame(conn, "ping", timeout=35)
        ping_at = time.monotonic()
        self.assertTrue(22 <= ping_at - conn.opened_at <= 29, ping_at - conn.opened_at)
        self.service.wait_for_close(conn, timeout=20)
        self.assertTrue(8 <= conn.closed_at - ping_at <= 13, conn.closed_at - ping_at)
        self.service.answer_pings = True
        conn, gap = self.next_connection(conn)
        self.assertTrue(3.5 <= gap <= 9, gap)

        # Rejection: the broker refuses the token; the next try waits 60 s
        # (48 to 72 s with the spread).
        self.service.account.socket_token = "revoked"
        self.addCleanup(setattr, self.service.account, "socket_token", "tok-e2e-7f3a")
        self.service.close(conn, 1000, "")
        rejected, _ = self.next_connection(conn)
        self.service.wait_for_close(rejected)
        self.home.wait_line(proc, "rejected: Invalid client credentials.")
        self.service.account.socket_token = "tok-e2e-7f3a"
        conn, gap = self.next_connection(rejected)
        self.assertTrue(47 <= gap <= 78, gap)
        self.service.wait_for_frame(conn, "register")
        self.assertIsNone(proc.poll())
        self.assertEqual(self.home.stop_run(proc), 0)


class WithSecretService(AgentCase):
    """Where a session bus with a Secret Service exists, the token lives there
    (run under with-session-bus; skipped in the headless run). Only the bus
    with-session-bus made will do: a DBUS_SESSION_BUS_ADDRESS inherited from a
    desktop is the developer's own, with their keyring behind it."""

    @classmethod
    def setUpClass(cls):
        require_private("bus")
        super().setUpClass()

    def test_token_moves_to_the_secret_service_and_sign_out_removes_it(self):
        acct = self.service.account
        env = self.home.env(DBUS_SESSION_BUS_ADDRESS=os.environ["DBUS_SESSION_BUS_ADDRESS"])
        self.assertEqual(self.home.agent("login", "--user", acct.username,
                                         input=acct.password + "\n", env=env),
                         (0, "Welcome, Ada Shop!\n", ""))
        self.assertEqual(self.home.agent("select", COUNTER, env=env)[0], 0)
        settings = self.home.settings()["settings"]
        self.assertEqual((settings["broker_client_id"], settings["socket_token"]),
                         (acct.client_id, ""))
        self.assertEqual(stored_token(), acct.socket_token)

        # run takes the token from the Secret Service.
        before = len(self.service.connections())
        proc = self.home.start_run(env=env)
        conn = self.service.wait_for_connection(before + 1)
        self.assertEqual(conn.query, {"client_id": acct.client_id, "token": acct.socket_token})
        self.assertEqual(self.home.stop_run(proc), 0)

        self.assertEqual(self.home.agent("logout", env=env), (0, "Signed out\n", ""))
        self.assertIsNone(stored_token())


if __name__ == "__main__":
    unittest.main()
