"""hollin-agent as a user runs it on a computer without a desktop: its
command line, sign-in from a terminal or a script, the printer list and
selection, and status, against the fake service and the private cupsd."""

import base64
import datetime
import json
import os
import pty
import re
import select
import signal
import socket
import stat
import subprocess
import termios
import time
import unittest

from agent_env import AGENT, VERSION, AgentCase, completed_jobs
from common import free_port, require_private, wait_until
from scenario import COUNTER, KITCHEN, add_stopped_queue, sample_pdf, sample_png, stored_token

USAGE = ("Usage: hollin-agent [--help | --version | login [--user NAME] | logout | printers [--json] | "
         "select NAME... | status [--json] | run | test-page [PRINTER] | "
         "log [-n N] [--failed] [--since TIME] [--json]]")
HTML_REFUSAL = ("HTML printing is not supported natively on the client. Configure the broker to"
                " render the order to PDF and send a pdf_base64 or pdf_uri job instead.")


def iso_time(printed_at):
    """A print-log time as the agent's JSON gives it: ISO 8601 with the zone."""
    return datetime.datetime.strptime(printed_at, "%Y-%m-%d %H:%M:%S").astimezone().isoformat()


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


class AdminCommands(AgentCase):
    """What an administrator runs on a shop's computer: a dead scheduler, the
    status exit codes, a test page, the log and the printers as JSON."""

    def test_a_scheduler_that_cannot_be_reached_fails_printers_and_select(self):
        env = self.home.env(CUPS_SERVER=str(self.home.root / "no-cupsd.sock"))
        reason = ("Cannot reach the print scheduler (CUPS): no scheduler is running at "
                  f"{self.home.root / 'no-cupsd.sock'}\n")
        for args in (("printers",), ("printers", "--json"), ("select", COUNTER),
                     ("test-page", COUNTER)):
            with self.subTest(args=args):
                self.assertEqual(self.home.agent(*args, env=env), (1, "", reason))

    def test_printers_as_json_hold_what_cups_holds(self):
        subprocess.run(["lpadmin", "-p", "Paused_Desk", "-E", "-v", "file:///dev/null",
                        "-D", "Paused Desk"], check=True, capture_output=True, timeout=20)
        self.addCleanup(subprocess.run, ["lpadmin", "-x", "Paused_Desk"], timeout=20)
        subprocess.run(["cupsdisable", "-r", "Out of paper", "Paused_Desk"], check=True,
                       capture_output=True, timeout=20)
        self.home.agent("select", KITCHEN)
        code, out, err = self.home.agent("printers", "--json")
        self.assertEqual((code, err), (0, ""))
        printers = {p["name"]: p for p in json.loads(out)}
        self.assertEqual(printers[KITCHEN], {"name": KITCHEN, "queue": "Kitchen_Receipt",
                                             "status": "Idle", "reasons": [], "default": True,
                                             "selected": True})
        # The message given to cupsdisable is the reason in plain words.
        self.assertEqual(printers["Paused Desk"], {
            "name": "Paused Desk", "queue": "Paused_Desk", "status": "Paused",
            "reasons": ["paused"], "default": False, "selected": False,
            "reason": "out of paper",
            "advice": "Add paper; the queue resumes when CUPS sees it, or resume it in the "
                      "system's printer settings"})
        lines = self.home.agent("printers")[1].splitlines()
        self.assertEqual(lines[0].split(),
                         ["NAME", "STATUS", "DEFAULT", "SELECTED", "REASONS", "PROBLEM"])
        row = next(l for l in lines if l.startswith("Paused Desk"))
        self.assertEqual(row.split(), ["Paused", "Desk", "Paused", "no", "no", "paused", "out",
                                       "of", "paper"])
        kitchen = next(l for l in lines if l.startswith(KITCHEN))
        self.assertEqual(kitchen.split()[2:], ["Idle", "yes", "yes"])

    def test_test_page_reaches_cups_and_is_logged(self):
        self.home.sign_in(printers=(KITCHEN,))
        before = len(completed_jobs())
        code, out, err = self.home.agent("test-page")
        # After the job path's own progress lines.
        self.assertEqual((code, out.splitlines()[-1], err),
                         (0, f"Job 'Test page' printed successfully on {KITCHEN}", ""))
        jobs = completed_jobs()
        self.assertEqual(len(jobs), before + 1)
        self.assertEqual((jobs[-1]["queue"], jobs[-1]["data"][:5]), ("Kitchen_Receipt", b"%PDF-"))
        self.assertEqual(self.home.agent("test-page", "Nope"), (1, "", 'No printer named "Nope"\n'))
        logs = self.home.settings()["print_logs"]
        self.assertEqual((logs[-1]["order_number"], logs[-1]["status"]), ("Test page", "success"))

    def test_log_filters_and_json(self):
        self.home.sign_in()
        state = self.home.settings()
        entry = lambda n, status="success": {  # noqa: E731
            "order_id": n, "order_number": f"Order #{n}", "printed_at": f"2026-12-{n:02d} 09:30:00",
            "printer_name": COUNTER, "status": status, "message": f"m{n}"}
        state["print_logs"] = [entry(1), entry(2, "error"), entry(3), entry(4, "error"), entry(5)]
        self.home.settings_path.write_text(json.dumps(state))
        cases = [
            ((), [1, 2, 3, 4, 5]),
            (("-n", "2"), [4, 5]),
            (("--failed",), [2, 4]),
            (("--failed", "-n1"), [4]),
            (("--since", "2026-12-03"), [3, 4, 5]),
            (("--since=2026-12-03 09:30:01",), [4, 5]),
            (("--since", "2026-12-02T09:30", "--failed"), [2, 4]),
        ]
        for args, orders in cases:
            with self.subTest(args=args):
                code, out, err = self.home.agent("log", "--json", *args)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(json.loads(out),
                                 [dict(entry(n, "error" if n in (2, 4) else "success"),
                                       printed_at=iso_time(entry(n)["printed_at"]))
                                  for n in orders])
        self.assertEqual(self.home.agent("log", "-n", "1"),
                         (0, f"2026-12-05 09:30:00  success  Order #5 ({COUNTER}): m5\n", ""))
        code, _, err = self.home.agent("log", "--since", "yesterday")
        self.assertEqual(code, 2)
        self.assertEqual(err.splitlines()[0], 'hollin-agent: log: --since needs YYYY-MM-DD or '
                                              '"YYYY-MM-DD HH:MM[:SS]", not "yesterday"')


class Status(AgentCase):
    def test_signed_out_and_stopped(self):
        self.assertEqual(self.home.status(), {
            "signed_in": False, "client_id": "", "selected_printers": [], "holder": None,
            "link": "stopped", "link_reason": None, "last_connection_event": None,
            "recent_logs": []})
        code, out, err = self.home.agent("status")
        self.assertEqual((code, err), (3, ""))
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
        self.assertEqual(status["last_connection_event"],
                         dict(entry(12, "Cloud Connection", "error"),
                              printed_at=iso_time("2026-12-16 10:12:00")))
        self.assertEqual((status["signed_in"], status["client_id"], status["selected_printers"]),
                         (True, "client_e2e_42", ["Counter Laser"]))
        out = self.home.agent("status")[1].splitlines()
        self.assertEqual(out[3], "Last connection:  2026-12-16 10:12:00  error  Cloud Connection "
                                 "(Cloud Server): entry 12")
        self.assertEqual(len(out), 5 + 10)

    def test_texts_from_the_network_cannot_drive_the_terminal(self):
        self.home.sign_in()
        state = self.home.settings()
        title = "Order\x1b]0;pwned\x07\x1b[2J\nhollin-agent: FORGED\u202eLINE\x9b"
        state["print_logs"] = [{
            "order_id": 0, "order_number": title, "printed_at": "2026-12-16 10:00:00",
            "printer_name": "Counter Laser", "status": "error", "message": "m"}]
        self.home.settings_path.write_text(json.dumps(state))
        code, out, _ = self.home.agent("status")
        self.assertEqual(code, 3)
        self.assertEqual(out.splitlines()[-1],
                         "  2026-12-16 10:00:00  error  Order\\u{1b}]0;pwned\\u{7}\\u{1b}[2J"
                         "\\u{a}hollin-agent: FORGED\\u{202e}LINE\\u{9b} (Counter Laser): m")
        code, out, _ = self.home.agent("status", "--json")
        self.assertEqual(code, 3)
        self.assertTrue(out.isascii())
        self.assertEqual(out.count("\n"), 1)
        self.assertEqual(json.loads(out)["recent_logs"][0]["order_number"], title)


class Run(AgentCase):
    """`run` against the fake broker: registers, prints, reconnects, stops."""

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
        code, out, _ = self.home.agent("status")
        self.assertEqual(code, 0)
        self.assertIn(f"Link:             online, held by hollin-agent (pid {proc.pid})",
                      out.splitlines())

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
        self.home.wait_line(proc, "log: success: Order #5 (Kitchen Receipt)")
        # One line per outcome: the log entry's, not a second copy.
        self.assertEqual([l for l in self.home.lines(proc) if "Order #6" in l and "failed" in l],
                         [f"log: error: Order #6 ({COUNTER}): Job 'Order #6' failed on {COUNTER}: "
                          f"{HTML_REFUSAL}"])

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
        add_stopped_queue(self, "Side_Desk", "Side Desk")
        proc, conn, _ = self.start_signed_in(printers=("Side Desk",))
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

    def test_a_job_that_never_prints_is_reported_once_and_again_when_it_prints(self):
        # A network printer switched off: CUPS takes the job and its ipp backend
        # retries the printer for ever, the job "printing" all along.
        device = f"ipp://127.0.0.1:{free_port()}/ipp/print"
        subprocess.run(["lpadmin", "-p", "Shop_IPP", "-E", "-v", device, "-D", "Shop IPP"],
                       check=True, capture_output=True, timeout=20)
        self.addCleanup(subprocess.run, ["lpadmin", "-x", "Shop_IPP"], timeout=20)
        self.addCleanup(subprocess.run, ["cancel", "-a", "Shop_IPP"], timeout=20)
        env = self.home.env(HOLLIN_JOB_STALL_SECONDS="10")
        started = time.monotonic()
        seen = []  # (seconds since the push, run, line) for the transcript

        def wait_line(proc, run, text, timeout):
            line = self.home.wait_line(proc, text, timeout=timeout)
            seen.append((time.monotonic() - started, run, line))
            return line

        proc, conn, _ = self.start_signed_in(printers=("Shop IPP",), env=env)
        title = "Order #1 - Table 4"
        started = time.monotonic()
        report = self.service.push_job(conn, "a-10", title, "raw_base64",
                                       base64.b64encode(b"ticket").decode(), "Shop IPP")
        self.assertEqual(report, {"type": "print_status", "job_id": "a-10", "status": "success",
                                  "message": f"Job '{title}' printed successfully on Shop IPP"})
        wait_line(proc, 1, f"log: success: {title} (Shop IPP)", 20)
        stalled = (f"Job '{title}' has not printed on Shop IPP after 10 seconds: "
                   "The printer may not exist or is unavailable at this time.")
        line = wait_line(proc, 1, stalled, 40)
        self.assertEqual(line, f"log: error: {title} (Shop IPP): {stalled}")
        time.sleep(11)  # two more polls
        self.assertEqual([l for l in self.home.lines(proc) if "has not printed" in l], [line])
        self.assertEqual(self.home.status()["recent_logs"][-1]["message"], stalled)
        self.assertEqual(self.home.stop_run(proc), 0)

        # A restart follows the job again without reporting it twice; once the
        # printer answers, the job prints and the log says so.
        before = len(self.service.connections())
        proc = self.home.start_run(env, name="run2")
        self.addCleanup(self.home.stop_run, proc)
        self.service.wait_for_connection(before + 1, timeout=20)
        wait_line(proc, 2, "link: connected", 20)
        time.sleep(11)  # two polls
        subprocess.run(["lpadmin", "-p", "Shop_IPP", "-v", "file:///dev/null"], check=True,
                       capture_output=True, timeout=20)
        # cupsd ends the retrying backend and runs the job again on the new device.
        late = wait_line(proc, 2, f"log: success: {title} (Shop IPP): Job '{title}' printed on", 60)
        self.assertRegex(late, rf"^log: success: {title} \(Shop IPP\): Job '{title}' printed on "
                               r"Shop IPP after (\d+ seconds|1 minute)$")
        self.assertEqual([l for l in self.home.lines(proc) if "has not printed" in l], [])
        self.assertEqual(len(self.service.frames(conn, "print_status")), 1)
        self.assertEqual(self.home.stop_run(proc), 0)
        # The transcript, for whoever reads the test's output.
        for at, run, text in seen:
            print(f"  {at:5.1f} s  run {run}: {text}")
        for entry in self.home.status()["recent_logs"]:
            if entry["order_number"] == title:
                print(f"  status: {entry['printed_at']}  {entry['status']}  {entry['message']}")

    def test_a_job_taken_before_a_crash_prints_once_when_sent_again(self):
        # The first run kills itself once CUPS took the job and before its
        # journal says so; the broker, unanswered, sends the job again.
        self.home.sign_in((COUNTER,))
        before = len(self.service.connections())
        proc = self.home.start_run(env=self.home.env(HOLLIN_TEST_KILL_BEFORE_TAKEN="1"),
                                   name="crash")
        conn = self.service.wait_for_connection(before + 1, timeout=20)
        self.service.wait_for_frame(conn, "register", timeout=20)
        job = {"type": "print_job", "job_id": 4101, "title": "Order #41 crash",
               "content_type": "pdf_base64",
               "content": base64.b64encode(sample_pdf("Order 41")).decode()}
        self.service.send(conn, job)
        self.assertEqual(proc.wait(30), -signal.SIGKILL)
        self.assertEqual(self.service.frames(conn, "print_status"), [])

        proc = self.home.start_run(name="again")
        self.addCleanup(self.home.stop_run, proc)
        conn = self.service.wait_for_connection(before + 2, timeout=20)
        self.service.wait_for_frame(conn, "register", timeout=20)
        report = self.service.push_job(conn, 4101.0, job["title"], job["content_type"],
                                       job["content"])
        self.assertEqual(report, {"type": "print_status", "job_id": 4101.0, "status": "success",
                                  "message": f"Job 'Order #41 crash' printed successfully on {COUNTER}"})
        printed = [j for j in completed_jobs() if j["title"] == "Order #41 crash"]
        self.assertEqual([(j["queue"], j["format"]) for j in printed],
                         [("Counter_Laser", "application/pdf")])
        self.assertEqual(self.home.stop_run(proc), 0)

    def test_lines_carry_their_priority_when_stderr_is_the_journal(self):
        # systemd names the stream it connected in JOURNAL_STREAM ("dev:inode").
        self.home.sign_in((COUNTER,))
        err_path = self.home.root / "run" / "journal.err"
        err_path.write_text("")
        st = os.stat(err_path)
        before = len(self.service.connections())
        proc = self.home.start_run(self.home.env(JOURNAL_STREAM=f"{st.st_dev}:{st.st_ino}"),
                                   name="journal")
        conn = self.service.wait_for_connection(before + 1, timeout=20)
        self.service.wait_for_frame(conn, "register", timeout=20)
        self.service.push_job(conn, "p-1", "Order #61", "html", "<p>x</p>", COUNTER)
        self.service.push_job(conn, "p-2", "Order #62", "raw_base64",
                              base64.b64encode(b"x").decode(), "Simulated_Front")
        self.service.send(conn, {"type": "print_job", "title": "No id",
                                 "content_type": "raw_base64", "content": "eA=="})
        self.home.wait_line(proc, "Order #62 (Simulated_Front)")
        self.home.wait_line(proc, "No id: Invalid print job: missing job_id")
        self.assertEqual(self.home.stop_run(proc), 0)
        lines = self.home.lines(proc)
        self.assertTrue(all(re.match(r"<[346]>", l) for l in lines), lines)
        self.assertIn("<6>link: connected", lines)
        self.assertIn(f"<3>log: error: Order #61 ({COUNTER}): Job 'Order #61' failed on {COUNTER}: "
                      f"{HTML_REFUSAL}", lines)
        self.assertIn("<6>log: success: Order #62 (Simulated_Front): Job 'Order #62' printed "
                      "successfully on Simulated_Front", lines)
        self.assertIn("<3>job error: No id: Invalid print job: missing job_id", lines)
        # Received, then failed: two lines, no second copy of the outcome.
        self.assertEqual(len([l for l in lines if "Order #61" in l]), 2, lines)
        self.assertEqual(lines[-1], "<6>stopped")

    def test_a_second_run_is_refused_while_one_runs(self):
        proc, _, _ = self.start_signed_in()
        refusal = (f"Another Hollin instance is running: hollin-agent (pid {proc.pid}); stop it "
                   f"with Ctrl+C in its terminal, or `kill {proc.pid}`\n")
        self.assertEqual(self.home.agent("run"), (1, "", refusal))
        self.assertEqual(self.home.agent("select", KITCHEN), (1, "", refusal))
        self.assertEqual(self.home.agent("test-page", KITCHEN), (1, "", refusal))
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
        # Running but offline: status says so in its exit code too.
        status = self.home.status()
        self.assertEqual((status["link"], status["link_reason"]),
                         ("offline", "Rejected: Invalid client credentials."))
        code, out, _ = self.home.agent("status")
        self.assertEqual(code, 3)
        self.assertIn(f"Link:             offline (Rejected: Invalid client credentials.), held by "
                      f"hollin-agent (pid {proc.pid})", out.splitlines())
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
