"""The tray keeps only what it needs: a hidden window's page is released, printing goes on,
and showing the window builds the page again."""

import base64
import pathlib
import unittest

from common import wait_until
from scenario import COUNTER, E2ETestCase, completed_jobs, sample_pdf
from harness import App
from test_e2e_page_crash import descendants, page_loads, web_processes
from xwm import send_close_request


def resident_code_kb(pid, library):
    """Resident kB of a library's executable mapping in a process; None when
    the process does not map the library."""
    kb, inside, mapped = 0, False, False
    for line in pathlib.Path(f"/proc/{pid}/smaps").read_text().splitlines():
        fields = line.split()
        if not fields[0].endswith(":"):
            inside = len(fields) > 5 and fields[1] == "r-xp" and library in fields[5]
            mapped = mapped or inside
        elif inside and fields[0] == "Rss:":
            kb += int(fields[1])
    return kb if mapped else None


class ViewReleaseTest(E2ETestCase):
    def test_a_hidden_window_releases_its_page_and_a_job_still_prints(self):
        self.seed_signed_in(printers=[COUNTER])
        wrapper = self.home.wrapper
        wrapper.write_text(wrapper.read_text().replace(
            "#!/bin/sh\n",
            "#!/bin/sh\nexport HOLLIN_REPORT_LOAD=1 HOLLIN_VIEW_RELEASE_SECONDS=2\n", 1))
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        app.wait_text("dash-status", "Online")
        app_pid = self.home.app_pid()
        self.assertTrue(web_processes(app_pid))
        loads = page_loads(self.home)

        # Hidden for longer than the release time: the web process ends.
        send_close_request(wait_until(app.windows, 15, "the main window")[0])
        wait_until(lambda: not app.windows(), 15, "the window to hide")
        wait_until(lambda: not web_processes(app_pid), 20, "the web process to end")
        err = (self.home.root / "run" / "app.err").read_text(errors="replace")
        self.assertIn("The hidden window's page was released", err)

        # A job pushed meanwhile prints.
        before = len(completed_jobs())
        pdf = sample_pdf("Released")
        self.service.send(conn, {"type": "print_job", "job_id": "r-1", "title": "Order #3001",
                                 "content_type": "pdf_base64",
                                 "content": base64.b64encode(pdf).decode(),
                                 "printer_name": COUNTER})
        report = self.service.wait_for_frame(conn, "print_status", timeout=30)
        self.assertEqual(report, {"type": "print_status", "job_id": "r-1", "status": "success",
                                  "message": f"Job 'Order #3001' printed successfully on {COUNTER}"})
        self.assertEqual(len(completed_jobs()), before + 1)
        self.assertFalse(web_processes(app_pid))

        # Showing the window builds the page again (a second launch hands over).
        status, _, err = app.launch_again(timeout=60)
        self.assertEqual(status, 0, err)
        wait_until(app.windows, 15, "the window to come back")
        wait_until(lambda: web_processes(app_pid), 20, "a web process again")
        wait_until(lambda: page_loads(self.home) > loads, 20, "the page to load again")
        self.assertIsNone(self.home.exit_status())
        self.assertEqual(len(self.service.connections()), 1)

    def test_without_a_page_the_network_process_ends_too_and_the_page_comes_back(self):
        # Without WebDriver (whose session lives on the web context) the
        # release also drops the context, and with it the network process.
        self.seed_signed_in(printers=[COUNTER])
        app = App(driver=False, home=self.home,
                  env={"HOLLIN_REPORT_LOAD": "1", "HOLLIN_VIEW_RELEASE_SECONDS": "2"})
        self.addCleanup(app.close)
        app.start()
        self.connected_broker()
        wait_until(lambda: page_loads(self.home) >= 1, 30, "the page to load")
        app_pid = app.proc.pid

        def engine_processes():
            return [name for _, name in descendants(app_pid) if name.startswith("WebKit")]

        self.assertIn("WebKitNetworkPr", engine_processes())
        send_close_request(wait_until(app.windows, 15, "the main window")[0])
        wait_until(lambda: not app.windows(), 15, "the window to hide")
        wait_until(lambda: not engine_processes(), 20, "the web and network processes to end")
        # A few seconds later the engine's code pages are given back, also
        # those of Mesa's LLVM that the X server maps as well (when the GL
        # driver loaded it); the page must still come back after that.
        wait_until(lambda: resident_code_kb(app_pid, "libjavascriptcoregtk") == 0
                   and resident_code_kb(app_pid, "libLLVM") in (0, None), 20,
                   "the web engine's code pages to be given back")

        status, _, err = app.launch_again(timeout=60)
        self.assertEqual(status, 0, err)
        wait_until(app.windows, 15, "the window to come back")
        wait_until(lambda: page_loads(self.home) >= 2, 30, "the page to load again")
        self.assertIn("WebKitWebProces", engine_processes())
        self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    unittest.main()
