"""Export CSV as a user does it: the Logs screen's button, the desktop's save
dialog (GTK's own, without a portal), a path typed into it, and the file the
native side writes."""

import json
import unittest

from common import wait_until
from harness import window_facts
from scenario import COUNTER, E2ETestCase
from xwm import KEY_ESCAPE, KEY_RETURN, type_into_window

DIALOG_TITLE = "Export Print Logs"

# Stored oldest first, as the state file keeps them.
SEEDED = [
    {"order_id": 0, "order_number": "Order #1001", "printed_at": "2026-12-16 09:00:00",
     "printer_name": COUNTER, "status": "success",
     "message": "Job 'Order #1001' printed successfully on Counter Laser"},
    {"order_id": 0, "order_number": '=HYPERLINK("http://x")', "printed_at": "2026-12-16 09:05:00",
     "printer_name": "Kitchen Receipt", "status": "error",
     "message": 'Paper jam, "tray 2"\nthen cleared'},
    {"order_id": 0, "order_number": "Café №7", "printed_at": "2026-12-16 09:10:00",
     "printer_name": COUNTER, "status": "success", "message": "-5 € refund slip"},
]
HEADER = b'"Time","Order","Printer","Status","Message"\r\n'
SEEDED_ROWS = (
    b'"2026-12-16 09:00:00","Order #1001","Counter Laser","success",'
    b'"Job \'Order #1001\' printed successfully on Counter Laser"\r\n'
    b'"2026-12-16 09:05:00","\'=HYPERLINK(""http://x"")","Kitchen Receipt","error",'
    b'"Paper jam, ""tray 2""\nthen cleared"\r\n'
    + '"2026-12-16 09:10:00","Café №7","Counter Laser","success","\'-5 € refund slip"\r\n'
    .encode())


class ExportTest(E2ETestCase):
    def dialog(self, app):
        """The save dialog's X window, once GTK shows it."""
        def found():
            shown = [w for w in app.windows() if window_facts(w)["title"] == DIALOG_TITLE]
            return shown[0] if shown else None
        return wait_until(found, 20, "the save dialog")

    def test_export_writes_the_log_where_the_user_typed(self):
        self.seed_signed_in(printers=[COUNTER])
        state = json.loads(self.home.settings_path.read_text())
        state["print_logs"] = SEEDED
        self.home.settings_path.write_text(json.dumps(state, indent=2))
        app = self.start_app()
        app.wait_signed_in()
        self.connected_broker()
        # The link's own entries, written before the export: their times are the app's.
        logs = wait_until(lambda: (l := self.print_logs(app)) and len(l) == 5 and l, 15,
                          "the link's log entries")
        # The page is told which entries are the link's; the file is not.
        self.assertEqual([e.pop("kind") for e in logs], ["job"] * 3 + ["connection"] * 2)
        self.assertEqual(logs[:3], SEEDED)
        self.assertNotIn('"kind"', self.home.settings_path.read_text())
        app.open_screen("logs")

        # Cancelled: nothing written, no toast.
        target = self.home.root / "exports" / "Shop Logs_dec.csv"
        target.parent.mkdir()
        # Clicked from a script, which returns while the dialog is open.
        app.js("document.getElementById('btn-export-logs').click();")
        type_into_window(self.dialog(app), end_key=KEY_ESCAPE)
        wait_until(lambda: not app.el("btn-export-logs").get_attribute("disabled"), 15,
                   "the export to end")
        self.assertEqual(list(target.parent.iterdir()), [])
        self.assertEqual([t for t in app.toasts() if "success" in t["classes"]], [])

        # Saved: the typed path replaces the suggested name.
        app.js("document.getElementById('btn-export-logs').click();")
        type_into_window(self.dialog(app), str(target), control_keys="a", end_key=KEY_RETURN)
        app.wait_toast(f"Logs exported to {target}", "success", timeout=20)
        link_rows = b"".join(
            (f'"{e["printed_at"]}","{e["order_number"]}","Cloud Server","success",'
             f'"{e["message"]}"\r\n').encode() for e in logs[3:])
        self.assertEqual(target.read_bytes(), HEADER + SEEDED_ROWS + link_rows)
        self.assertEqual([(e["order_number"], e["message"]) for e in logs[3:]],
                         [("Cloud Connection", f"Connected successfully to {self.service.base_url}"),
                          ("Cloud Sync", "Registering device with 2 printers.")])


if __name__ == "__main__":
    unittest.main()
