"""hollin-agent with work it cannot finish soon: documents from a slow host
do not hold up other jobs, a stop answers every job and closes the link
cleanly, and URL jobs fetch from the network only."""

import base64
import signal
import unittest

from agent_env import AgentCase
from scenario import COUNTER, sample_pdf
from slow_host import SlowHost

SHUTTING_DOWN = "The client is shutting down"
# How many download jobs run at once; the rest wait for them.
RUNNING_DOWNLOADS = 3


class AgentWork(AgentCase):
    HOME_NAME = "work"

    def statuses(self, conn):
        return {f["job_id"]: f for f in self.service.frames(conn, "print_status")}

    def test_slow_hosts_hold_up_no_receipt_and_a_hangup_answers_every_job(self):
        slow = SlowHost()
        self.addCleanup(slow.stop)
        proc, conn, _ = self.start_signed_in()
        slow_ids = [f"slow-{n}" for n in range(6)]
        for job_id in slow_ids:
            self.service.send(conn, {"type": "print_job", "job_id": job_id, "title": job_id,
                                     "content_type": "pdf_uri", "content": slow.url(),
                                     "printer_name": COUNTER})
        self.service.wait_for(lambda: slow.requests == RUNNING_DOWNLOADS, 20,
                              "the running downloads")

        # A receipt beside them prints (the wait is bounded, not timed).
        report = self.service.push_job(conn, "receipt", "Receipt", "raw_base64",
                                       base64.b64encode(b"\x1b@ticket\n").decode(), COUNTER)
        self.assertEqual(report["status"], "success", report)
        self.assertEqual(sorted(self.statuses(conn)), ["receipt"])

        # A closed terminal stops the agent in order: every job is answered,
        # the link closes with 1000 and nothing is left in TMPDIR.
        self.assertEqual(self.home.stop_run(proc, signal.SIGHUP, timeout=45), 0)
        self.assertEqual(self.home.lines(proc)[-1], "stopped")
        answered = self.statuses(conn)
        self.assertEqual(sorted(answered), sorted(slow_ids + ["receipt"]))
        messages = sorted((answered[j]["status"], answered[j]["message"]) for j in slow_ids)
        running = [("error", f"Job '{j}' failed on {COUNTER}: {SHUTTING_DOWN}")
                   for j in slow_ids[:RUNNING_DOWNLOADS]]
        waiting = [("error", SHUTTING_DOWN)] * (len(slow_ids) - RUNNING_DOWNLOADS)
        self.assertEqual(messages, sorted(running + waiting))
        self.service.wait_for_close(conn, timeout=10)
        self.assertEqual(conn.close_code, 1000)
        self.assertEqual(sorted(p.name for p in (self.home.root / "tmp").iterdir()), [])

    def test_url_jobs_to_this_computer_are_refused(self):
        proc, conn, _ = self.start_signed_in()
        port = self.service.port
        served = self.service.add_file("/local.pdf", sample_pdf("Local"), "application/pdf")
        refused = f"Job 'Local' failed on {COUNTER}: Failed to download PDF: address not allowed"
        rows = [
            ("localhost", f"http://localhost:{port}/local.pdf"),
            ("other-loopback", f"http://127.0.0.2:{port}/local.pdf"),
            ("v6-loopback", f"http://[::1]:{port}/local.pdf"),
        ]
        for job_id, url in rows:
            with self.subTest(job_id):
                report = self.service.push_job(conn, job_id, "Local", "pdf_uri", url, COUNTER)
                self.assertEqual((report["status"], report["message"]), ("error", refused))
        self.assertEqual(self.service.requests("/local.pdf"), [])
        # The service's own host stays allowed.
        report = self.service.push_job(conn, "service", "Local", "pdf_uri", served, COUNTER)
        self.assertEqual(report["status"], "success", report)
        self.assertEqual(self.home.stop_run(proc), 0)


if __name__ == "__main__":
    unittest.main()
