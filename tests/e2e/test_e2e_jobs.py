"""Jobs pushed by the broker: printed through the real cupsd, reported back, shown to the user."""

import base64
import subprocess
import time
import unittest

from common import free_port, wait_until
from fake_notifications import NotificationServer
from harness import REPO
from scenario import (COUNTER, KITCHEN, E2ETestCase, add_stopped_queue, completed_jobs, sample_pdf,
                      sample_png)
from xwm import send_close_request

HTML_REFUSAL = ("HTML printing is not supported natively on the client. Configure the broker to"
                " render the order to PDF and send a pdf_base64 or pdf_uri job instead.")


class JobsTest(E2ETestCase):
    def test_jobs_of_every_kind(self):
        self.seed_signed_in(printers=[COUNTER, KITCHEN])
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        app.wait_text("dash-status", "Online")
        tmp = self.home.root / "tmp"
        pdf, png, raw = sample_pdf("Order 1001"), sample_png(), b"\x1b@Kitchen ticket\n\x1dV\x00"
        png_url = self.service.add_file("/files/label.png", png, "image/png")
        b64 = lambda data: base64.b64encode(data).decode()  # noqa: E731
        ok = "Job '{}' printed successfully on {}"
        failed = "Job '{}' failed on {}: {}"

        # (job id, title, content type, content, printer, status, message)
        cases = [
            ("j-1001", "Order #1001", "pdf_base64", b64(pdf), COUNTER, "success",
             ok.format("Order #1001", COUNTER)),
            ("j-1002", "Order #1002", "image_uri", png_url, "Kitchen_Receipt", "success",
             ok.format("Order #1002", "Kitchen_Receipt")),
            ("j-1003", "Order #1003", "raw_base64", b64(raw), KITCHEN, "success",
             ok.format("Order #1003", KITCHEN)),
            ("j-1004", "Order #1004", "html", "<h1>Order</h1>", COUNTER, "error",
             failed.format("Order #1004", COUNTER, HTML_REFUSAL)),
            ("j-1005", "Order #1005", "pdf_base64", b64(pdf), None, "success",
             ok.format("Order #1005", KITCHEN)),
            ("j-1006", "Order #1006", "pdf_base64", b64(pdf), "Simulated_Front", "success",
             ok.format("Order #1006", "Simulated_Front")),
            ("j-1008", "Order #1008", "pdf_uri", self.service.base_url + "/files/gone.pdf",
             COUNTER, "error",
             failed.format("Order #1008", COUNTER, "Server returned error code: 404 Not Found")),
        ]
        for job_id, title, kind, content, printer, status, message in cases:
            with self.subTest(job=title):
                report = self.service.push_job(conn, job_id, title, kind, content, printer)
                self.assertEqual(report, {"type": "print_status", "job_id": job_id,
                                          "status": status, "message": message})

        # Broken Base64: the decoder's own words follow the fixed prefix.
        report = self.service.push_job(conn, "j-1007", "Order #1007", "pdf_base64", "JVBERi0x!!!",
                                       COUNTER)
        prefix = failed.format("Order #1007", COUNTER, "Failed to decode base64 print data: ")
        self.assertEqual(report["status"], "error")
        self.assertTrue(report["message"].startswith(prefix), report["message"])
        self.assertGreater(len(report["message"]), len(prefix))

        # What CUPS printed: one job per real printer attempt, the bytes intact.
        jobs = completed_jobs()
        self.assertEqual([(j["queue"], j["format"]) for j in jobs], [
            ("Counter_Laser", "application/pdf"),
            ("Kitchen_Receipt", "image/png"),
            ("Kitchen_Receipt", "application/vnd.cups-raw"),
            ("Counter_Laser", "application/pdf"),
            ("Kitchen_Receipt", "application/pdf")])
        self.assertEqual([j["data"] for j in jobs], [pdf, png, raw, pdf, pdf])
        # Each CUPS job is named by its job's title, raw data too.
        self.assertEqual([j["title"] for j in jobs], [
            "Order #1001", "Order #1002", "Order #1003", "Order #1005", "Order #1005"])
        self.assertEqual(sorted(p.name for p in tmp.iterdir() if p.name.startswith("hollin_raw")),
                         [])
        simulated = self.home.root / "debug_prints" / "Simulated_Front_print.pdf"
        self.assertEqual(simulated.read_bytes(), pdf)
        out = app.home.app_output()
        self.assertIn(f'📄 [Simulated Print] Saved print job to: "{simulated}"', out)
        self.assertIn(f"📥 WS Job: Downloading image from: {png_url}", out)

        # What the user sees: the counter, the feed and the log screen.
        app.wait_text("dash-printed", "5")
        feed = app.activity()
        self.assertTrue(any("Printed successfully: Order #1006" in item for item in feed), feed)
        self.assertIn(prefix, feed[0])
        self.assertTrue(any(f"Print failed: {failed.format('Order #1004', COUNTER, HTML_REFUSAL)}"
                            in item for item in feed), feed)
        self.assertTrue(any("Received job: Order #1001" in item for item in feed), feed)
        app.screenshot("dashboard")

        logs = [(e["order_number"], e["printer_name"], e["status"], e["message"])
                for e in self.print_logs(app) if e["order_number"].startswith("Order #")]
        expected = [(c[1], c[4], c[5], c[6]) for c in cases]
        expected[4:5] = [("Order #1005", COUNTER, "success", ok.format("Order #1005", COUNTER)),
                         ("Order #1005", KITCHEN, "success", ok.format("Order #1005", KITCHEN))]
        self.assertEqual(logs[:len(expected)], expected)
        self.assertEqual(logs[-1][:3], ("Order #1007", COUNTER, "error"))

        app.open_screen("logs")
        items = wait_until(lambda: (lambda i: i if len(i) >= len(logs) else None)(app.log_items()),
                           10, "the log list")
        self.assertIn("Order #1007", items[0])
        self.assertIn(ok.format("Order #1001", COUNTER), " ".join(items))
        app.screenshot("logs")

        app.open_screen("printer")
        wait_until(lambda: len(app.js("return document.querySelectorAll("
                                      "'#printers-grid .printer-card.selected')")) == 2,
                   15, "two selected printer cards")
        app.screenshot("printers")
        app.open_screen("settings")
        app.screenshot("settings")

    def test_a_new_job_is_announced_and_a_click_on_it_shows_the_window(self):
        # A desktop notification server of the freedesktop kind (KDE, Xfce, MATE, ...).
        notices = NotificationServer(self.home.root / "notifications.jsonl").start()
        self.addCleanup(notices.stop)
        self.seed_signed_in(notifications=True)
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        # A simulated printer: nothing reaches the shared cupsd.
        raw = base64.b64encode(b"Ticket\n").decode()
        report = self.service.push_job(conn, "j-2001", "Order #2001", "raw_base64", raw,
                                       "Simulated_Front")
        self.assertEqual(report["status"], "success")

        [notice] = notices.wait_for(1)
        icon = notice["hints"].pop("image-path", None)
        self.assertEqual(notice, {
            "id": 1, "app_name": "Corvanta", "replaces_id": 0, "app_icon": "",
            "summary": "Corvanta", "body": "New print job: Order #2001", "actions": ["default", ""],
            "hints": {"desktop-entry": "com.corvanta.hollin", "urgency": 1},
            "expire_timeout": -1})
        # The app's own icon, as a file the server can read.
        self.assertIsNotNone(icon, "the notification carries no icon")
        with open(icon, "rb") as f:
            self.assertEqual(f.read(), (REPO / "icons" / "128x128.png").read_bytes())

        # A click on the notification brings the hidden window back.
        send_close_request(wait_until(app.windows, 15, "the main window")[0])
        wait_until(lambda: not app.windows(), 15, "the window to hide")
        notices.click(notice["id"])
        wait_until(app.windows, 15, "the window to come back")

    def test_out_of_paper_after_submission_is_logged_announced_and_marked(self):
        # A queue whose backend runs out of paper (tests/support/with-fault-backends):
        # CUPS takes the job, then stops the queue.
        added = subprocess.run(["lpadmin", "-p", "Back_Office", "-E", "-v", "paperout:/x",
                                "-m", "raw", "-D", "Back Office"],
                               capture_output=True, text=True, timeout=20)
        if added.returncode != 0:
            self.skipTest("needs tests/support/with-fault-backends: " + added.stderr.strip())
        self.addCleanup(subprocess.run, ["lpadmin", "-x", "Back_Office"], timeout=20)
        self.addCleanup(subprocess.run, ["cancel", "-a", "Back_Office"], timeout=20)
        notices = NotificationServer(self.home.root / "notifications.jsonl").start()
        self.addCleanup(notices.stop)
        self.seed_signed_in(printers=["Back Office"], notifications=True)
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        stopped = "Job 'Order #3001' stopped on Back Office: out of paper"

        raw = base64.b64encode(b"Ticket 3001\n").decode()
        report = self.service.push_job(conn, "j-3001", "Order #3001", "raw_base64", raw,
                                       "Back Office")
        self.assertEqual(report, {"type": "print_status", "job_id": "j-3001", "status": "success",
                                  "message": "Job 'Order #3001' printed successfully on Back Office"})

        # The engine asks CUPS every 5 s: the trouble shows within a few polls.
        def trouble_entries():
            return [(e["order_number"], e["printer_name"], e["status"], e["message"])
                    for e in self.print_logs(app) if e["message"] == stopped]
        wait_until(trouble_entries, 30, "the out-of-paper log entry", interval=0.5)
        bodies = [n["body"] for n in notices.wait_for(2)]
        self.assertEqual(bodies, ["New print job: Order #3001", stopped])

        app.open_screen("printer")
        mark = "return Array.from(document.querySelectorAll('#printers-grid .printer-card'), " \
               "c => [c.dataset.printerName, (c.querySelector('.printer-alert') || {}).textContent" \
               " || ''])"
        wait_until(lambda: ["Back Office", "⚠️out of paper"] in app.js(mark), 15,
                   "the card's mark")
        app.screenshot("printer-alert")

        # Two more polls: still one entry, one notification; the broker heard only the submission.
        time.sleep(11)
        self.assertEqual(trouble_entries(), [("Order #3001", "Back Office", "error", stopped)])
        self.assertEqual(len(notices.notifications()), 2)
        self.assertEqual(len(self.service.frames(conn, "print_status")), 1)

    def test_a_job_counts_as_printed_once_its_paper_is_out(self):
        # A queue stopped by hand (paper out): CUPS takes the job, which waits.
        add_stopped_queue(self, "Front_Desk", "Front Desk")
        self.seed_signed_in(printers=["Front Desk"])
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        app.wait_text("dash-status", "Online")
        seen = []  # (the job's line, "Printed today") as each step showed them

        def line(text):
            """The job's line once it reads `text`, with the feed below it unchanged."""
            def probe():
                feed = app.activity()
                if len(feed) == 2 and text in feed[0] and "Received job: Order #5001" in feed[1]:
                    return feed[0]
                return None
            found = wait_until(probe, 30, f"the job's line to read {text!r}", interval=0.2)
            seen.append((text, app.text("dash-printed")))
            return found

        report = self.service.push_job(conn, "j-5001", "Order #5001", "raw_base64",
                                       base64.b64encode(b"Ticket 5001\n").decode(), "Front Desk")
        # The broker hears "success" at submission, as it always has.
        self.assertEqual(report, {"type": "print_status", "job_id": "j-5001", "status": "success",
                                  "message": "Job 'Order #5001' printed successfully on Front Desk"})
        line("Sent to Front Desk: Order #5001")
        self.assertEqual(app.text("dash-printed"), "0")

        stopped = "Job 'Order #5001' stopped on Front Desk: out of paper"
        line(stopped)
        self.assertEqual(app.text("dash-printed"), "0")

        # Paper in: the queue runs again and the job prints.
        subprocess.run(["cupsenable", "Front_Desk"], check=True, capture_output=True, timeout=20)
        app.wait_text("dash-printed", "1", timeout=30)
        line("Printed successfully: Order #5001")
        self.assertEqual(seen, [("Sent to Front Desk: Order #5001", "0"), (stopped, "0"),
                                ("Printed successfully: Order #5001", "1")])

        # What a reloaded page draws: the same line, under the same id, and the count.
        snapshot = app.invoke("get_engine_snapshot")
        self.assertEqual(snapshot["printed_today"], 1)
        self.assertEqual([(i["kind"], i["text"]) for i in snapshot["activity"]],
                         [("success", "Printed successfully: Order #5001"),
                          ("print", "Received job: Order #5001")])
        self.assertEqual([i["id"] for i in snapshot["activity"]], [2, 1])
        # The log and the broker: the submission and the stop, nothing more.
        self.assertEqual([(e["status"], e["message"]) for e in self.print_logs(app)
                          if e["order_number"] == "Order #5001"],
                         [("success", "Job 'Order #5001' printed successfully on Front Desk"),
                          ("error", stopped)])
        self.assertEqual(len(self.service.frames(conn, "print_status")), 1)
        print(f"  the job's line and the counter, step by step: {seen}")

    def test_a_queue_paused_for_want_of_paper_says_why_on_its_card(self):
        # Paused by hand with a message, as `cupsdisable -r` does: the engine's
        # printer watch (every 30 s) sees it; the card says why and what to do.
        subprocess.run(["lpadmin", "-p", "Side_Desk", "-E", "-v", "file:///dev/null",
                        "-D", "Side Desk"], check=True, capture_output=True, timeout=20)
        self.addCleanup(subprocess.run, ["lpadmin", "-x", "Side_Desk"], timeout=20)
        self.seed_signed_in(printers=[COUNTER])
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        app.open_screen("printer")
        cards = "return Array.from(document.querySelectorAll('#printers-grid .printer-card'), " \
                "c => [c.dataset.printerName, c.querySelector('.printer-status').textContent, " \
                "(c.querySelector('.printer-advice') || {}).textContent || ''])"
        wait_until(lambda: ["Side Desk", "Idle", ""] in app.js(cards), 15, "the idle card")

        subprocess.run(["cupsdisable", "-r", "out of paper", "Side_Desk"], check=True,
                       capture_output=True, timeout=20)
        advice = ("Add paper; the queue resumes when CUPS sees it, or resume it in the system's "
                  "printer settings")
        wait_until(lambda: ["Side Desk", "Paused — out of paper", advice] in app.js(cards), 40,
                   "the card's reason", interval=0.5)
        self.assertIn([COUNTER, "Idle", ""], app.js(cards))
        app.screenshot("printer-paused-out-of-paper")
        # The broker hears of it on the same link (after the page's own scan
        # registered the list it found at start; the register may wait out
        # the 5 s between two).
        def side_desk():
            return [{p["name"]: p["status"] for p in frame["printers"]}.get("Side Desk")
                    for frame in self.service.frames(conn, "register")]
        self.service.wait_for(lambda: side_desk()[-1] == "Paused", 10, "the paused register")

    def test_a_job_that_never_prints_is_announced_marked_and_cleared_once_it_prints(self):
        # A network printer switched off: CUPS takes the job and its ipp backend
        # retries the printer for ever, the job "printing" all along.
        device = f"ipp://127.0.0.1:{free_port()}/ipp/print"
        subprocess.run(["lpadmin", "-p", "Shop_IPP", "-E", "-v", device, "-D", "Shop IPP"],
                       check=True, capture_output=True, timeout=20)
        self.addCleanup(subprocess.run, ["lpadmin", "-x", "Shop_IPP"], timeout=20)
        self.addCleanup(subprocess.run, ["cancel", "-a", "Shop_IPP"], timeout=20)
        notices = NotificationServer(self.home.root / "notifications.jsonl").start()
        self.addCleanup(notices.stop)
        self.seed_signed_in(printers=["Shop IPP"], notifications=True)
        app = self.start_app(env={"HOLLIN_JOB_STALL_SECONDS": "10"})
        app.wait_signed_in()
        conn = self.connected_broker()
        title = "Order #1 - Table 4"
        gone = "The printer may not exist or is unavailable at this time."
        stalled = f"Job '{title}' has not printed on Shop IPP after 10 seconds: {gone}"

        report = self.service.push_job(conn, "j-4001", title, "raw_base64",
                                       base64.b64encode(b"Table 4\n").decode(), "Shop IPP")
        self.assertEqual(report["status"], "success")
        pushed = time.monotonic()

        def entries(prefix):
            return [(e["order_number"], e["printer_name"], e["status"], e["message"])
                    for e in self.print_logs(app) if e["message"].startswith(prefix)]
        wait_until(lambda: entries(stalled), 40, "the log entry of the job not printed",
                   interval=0.5)
        reported = time.monotonic() - pushed
        bodies = [n["body"] for n in notices.wait_for(2)]
        self.assertEqual(bodies, [f"New print job: {title}", stalled])

        app.open_screen("printer")
        mark = "return Array.from(document.querySelectorAll('#printers-grid .printer-card'), " \
               "c => [c.dataset.printerName, (c.querySelector('.printer-alert') || {}).textContent" \
               " || ''])"
        wait_until(lambda: ["Shop IPP", "⚠️" + gone] in app.js(mark), 15, "the card's mark")
        app.screenshot("printer-not-printing")

        # The printer answers again: the job prints, the log says so, the mark goes.
        subprocess.run(["lpadmin", "-p", "Shop_IPP", "-v", "file:///dev/null"], check=True,
                       capture_output=True, timeout=20)
        late = f"Job '{title}' printed on Shop IPP after"
        wait_until(lambda: entries(late), 60, "the entry of the job printed after all",
                   interval=0.5)
        printed = time.monotonic() - pushed
        wait_until(lambda: ["Shop IPP", ""] in app.js(mark), 15, "the mark to go")
        self.assertEqual(entries(stalled), [(title, "Shop IPP", "error", stalled)])
        [(_, printer, status, message)] = entries(late)
        self.assertEqual((printer, status), ("Shop IPP", "success"))
        self.assertRegex(message, rf"^{late} (\d+ seconds|1 minute)$")
        self.assertEqual(len(notices.notifications()), 2)
        self.assertEqual(len(self.service.frames(conn, "print_status")), 1)
        print(f"  reported {reported:.1f} s after the push: {stalled}\n"
              f"  notifications: {bodies}\n"
              f"  printed-after-all entry {printed:.1f} s after the push: {message}")


if __name__ == "__main__":
    unittest.main()
