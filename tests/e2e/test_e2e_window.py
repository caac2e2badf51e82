"""The window's life: closing hides it, a second launch shows it, only the tray ends the app."""

import base64
import unittest

from selenium.webdriver.common.action_chains import ActionChains

from common import tray_menu_items, wait_until
from scenario import COUNTER, E2ETestCase, completed_jobs, sample_pdf
from xwm import RootMessages, send_close_request


class WindowTest(E2ETestCase):
    def test_drag_region_double_click_asks_to_maximise_and_a_drag_moves_nothing(self):
        self.seed_signed_in(printers=[COUNTER])
        app = self.start_app()
        app.wait_signed_in()
        [window_id] = wait_until(app.windows, 15, "the main window")
        # Xvfb has no window manager: what reaches the root window is what one would act on.
        wm_requests = RootMessages()
        self.addCleanup(wm_requests.close)
        header = app.driver.find_element("css selector", ".sidebar-header")
        ActionChains(app.driver).click_and_hold(header).move_by_offset(80, 60).release().perform()
        ActionChains(app.driver).double_click(header).perform()
        wait_until(lambda: any(name == "_NET_WM_STATE" for _, name, _ in wm_requests.messages()),
                   15, "the request to maximise")
        maximise = [1, wm_requests.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                    wm_requests.atom("_NET_WM_STATE_MAXIMIZED_HORZ")]
        self.assertEqual([(w, name, data[:3]) for w, name, data in wm_requests.messages()],
                         [(window_id, "_NET_WM_STATE", maximise)])

    def test_hide_second_launch_and_exit(self):
        self.seed_signed_in(printers=[COUNTER])
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        windows = wait_until(app.windows, 15, "the main window")
        self.assertEqual(len(windows), 1)

        # The tray menu holds exactly its two items.
        name, path = self.tray_menu()
        self.assertEqual([label for _, label, _ in tray_menu_items(name, path)],
                         ["Open Window", "Exit Application"])

        # Closing only hides: the process and the broker link live on and print.
        send_close_request(windows[0])
        wait_until(lambda: not app.windows(), 15, "the window to hide")
        self.assertIsNone(self.home.exit_status())
        before = len(completed_jobs())
        pdf = sample_pdf("While hidden")
        self.service.send(conn, {"type": "print_job", "job_id": "w-1", "title": "Order #2001",
                                 "content_type": "pdf_base64",
                                 "content": base64.b64encode(pdf).decode(), "printer_name": None})
        report = self.service.wait_for_frame(conn, "print_status", timeout=30)
        self.assertEqual(report, {"type": "print_status", "job_id": "w-1", "status": "success",
                                  "message": f"Job 'Order #2001' printed successfully on {COUNTER}"})
        jobs = completed_jobs()
        self.assertEqual(len(jobs), before + 1)
        self.assertEqual((jobs[-1]["queue"], jobs[-1]["data"]), ("Counter_Laser", pdf))
        self.assertIsNone(conn.closed_at)

        # A second launch hands over to the first and ends with status 0.
        status, _, err = app.launch_again("--extra", "argument", timeout=60)
        self.assertEqual(status, 0, err)
        wait_until(app.windows, 15, "the window to come back")
        self.assertEqual(len(app.windows()), 1)
        app.wait_text("dash-printed", "1")
        self.assertIsNone(self.home.exit_status())

        # Hidden again, "Open Window" brings it back; "Exit Application" ends with 0.
        send_close_request(app.windows()[0])
        wait_until(lambda: not app.windows(), 15, "the window to hide")
        self.click_tray_item("Open Window")
        wait_until(app.windows, 15, "the window to come back")
        self.assertIsNone(self.home.exit_status())
        self.assertEqual(self.exit_via_tray(app), 0)
        self.service.wait_for_close(conn)
        self.assertEqual(len(self.service.connections()), 1)


if __name__ == "__main__":
    unittest.main()
