"""The page is only a view: a killed web process stops no printing, and the page comes back."""

import base64
import os
import signal
import unittest

from common import wait_until
from scenario import COUNTER, E2ETestCase, completed_jobs, sample_pdf


def descendants(pid):
    """Every process below `pid`, with its command name."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parents[int(entry)] = (int(text.rsplit(")", 1)[1].split()[1]), name)
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for child, (ppid, name) in parents.items():
            if ppid == parent:
                found.append((child, name))
                todo.append(child)
    return found


def web_processes(app_pid):
    # The kernel keeps 15 characters of a command name.
    return [pid for pid, name in descendants(app_pid) if name == "WebKitWebProces"]


def page_loads(home):
    """How many times the page has finished loading (the app's HOLLIN_REPORT_LOAD lines)."""
    out = home.root / "run" / "app.out"
    return out.read_text(errors="replace").count("load-finished ") if out.exists() else 0


class PageCrashTest(E2ETestCase):
    def test_sigkill_of_the_web_process_stops_no_printing_and_the_page_returns(self):
        self.seed_signed_in(printers=[COUNTER])
        wrapper = self.home.wrapper
        # The app reports each finished page load on stdout.
        wrapper.write_text(wrapper.read_text().replace("#!/bin/sh\n",
                                                       "#!/bin/sh\nexport HOLLIN_REPORT_LOAD=1\n", 1))
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        app.wait_text("dash-status", "Online")
        content = base64.b64encode(sample_pdf("Order 1")).decode()
        ok = "Job '{}' printed successfully on {}"

        first = self.service.push_job(conn, 1234567890123456789, "Order #1", "pdf_base64",
                                      content, COUNTER)
        self.assertEqual(first, {"type": "print_status", "job_id": 1234567890123456789,
                                 "status": "success", "message": ok.format("Order #1", COUNTER)})
        app.wait_text("dash-printed", "1")

        # A renderer crash (or the OOM killer) ends the page's web process.
        app_pid = self.home.app_pid()
        victims = wait_until(lambda: web_processes(app_pid), 10, "the web process")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)

        # The link stays up and the next job prints while the page is gone.
        second = self.service.push_job(conn, "j-2", "Order #2", "pdf_base64", content, COUNTER)
        self.assertEqual(second["status"], "success")
        self.assertEqual(len(self.service.connections()), 1)

        # The page is loaded again, by a new web process. (The WebDriver session
        # ends with the old page, so the reloaded dashboard is checked by the
        # page tests, which draw the engine's snapshot.)
        loads = page_loads(self.home)
        self.assertGreaterEqual(loads, 1)
        wait_until(lambda: [p for p in web_processes(app_pid) if p not in victims], 20,
                   "a new web process")
        wait_until(lambda: page_loads(self.home) > loads, 20, "the page to load again")
        err = (self.home.root / "run" / "app.err").read_text(errors="replace")
        self.assertIn("The page's web process crashed; loading the page again in 1 s", err)

        # A job the broker sends again is answered from the journal, not printed twice.
        before = len(completed_jobs())
        self.service.send(conn, {"type": "print_job", "job_id": 1234567890123456789,
                                 "title": "Order #1", "content_type": "pdf_base64",
                                 "content": content, "printer_name": COUNTER})
        repeats = self.service.wait_for(
            lambda: (lambda hits: hits if len(hits) == 2 else None)(
                [f for f in self.service.frames(conn, "print_status")
                 if f["job_id"] == 1234567890123456789]), 30, "the repeated job's answer")
        self.assertEqual(repeats[1], first)
        self.assertEqual(len(completed_jobs()), before)


if __name__ == "__main__":
    unittest.main()
