"""hollin-agent keeps the broker's list of printers fresh while it runs: a
queue added, paused for want of paper and removed on the private cupsd each
reaches the broker as a new "register" on the open link, within one printer
scan (every 30 s) and without a log entry. Every wait is bounded."""

import subprocess
import unittest

from agent_env import AgentCase

# One scan interval and room for the scan itself; not a timing assertion,
# only how long a wait may last.
SCAN_WAIT = 35
DESK, DESK_QUEUE = "Watch Desk", "Watch_Desk"


def cups(*argv):
    subprocess.run(list(argv), check=True, capture_output=True, timeout=20)


class PrinterWatch(AgentCase):
    HOME_NAME = "watch"

    def test_a_queue_added_paused_and_removed_reaches_the_broker(self):
        self.addCleanup(subprocess.run, ["lpadmin", "-x", DESK_QUEUE], capture_output=True,
                        timeout=20)
        before = len(self.service.connections())
        proc, conn, _ = self.start_signed_in()

        def registered(index=-1):
            frame = self.service.frames(conn, "register")[index]
            return {p["name"]: p["status"] for p in frame["printers"]}

        def next_register(what):
            count = len(self.service.frames(conn, "register"))
            self.service.wait_for_frame(conn, "register", count + 1, timeout=SCAN_WAIT)
            self.assertEqual(len(self.service.frames(conn, "register")), count + 1, what)
            return registered()

        at_open = registered(0)
        self.assertNotIn(DESK, at_open)
        steps = [
            ("added", ["lpadmin", "-p", DESK_QUEUE, "-E", "-v", "file:///dev/null", "-D", DESK],
             {**at_open, DESK: "Idle"}),
            ("paused", ["cupsdisable", "-r", "out of paper", DESK_QUEUE],
             {**at_open, DESK: "Paused"}),
            ("removed", ["lpadmin", "-x", DESK_QUEUE], at_open),
        ]
        for what, command, expected in steps:
            with self.subTest(what):
                cups(*command)
                self.assertEqual(next_register(what), expected)

        # One frame per change, on the one link; only the open logged its own.
        self.assertEqual(len(self.service.connections()), before + 1)
        self.assertEqual([registered(i) for i in range(4)],
                         [at_open] + [expected for _, _, expected in steps])
        syncs = [e["message"] for e in self.home.settings()["print_logs"]
                 if e["message"].startswith("Registering device")]
        self.assertEqual(len(syncs), 1, syncs)
        self.assertEqual(self.home.stop_run(proc), 0)


if __name__ == "__main__":
    unittest.main()
