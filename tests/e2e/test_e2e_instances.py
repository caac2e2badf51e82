"""One holder of the broker link per user when there is no session bus to
hand a second launch over: the desktop app, a second desktop app and
hollin-agent meet at the lock in the data directory. Runs under with-xvfb and
with-cupsd, deliberately without with-session-bus."""

import os
import signal
import subprocess
import unittest

from agent_env import APP, AgentHome, ensure_queues, require_agent
from common import require_private, wait_until
from fake_service.service import FakeService
from xwm import mapped_window_of

STARTUP_SECONDS = 60


class WithoutSessionBus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_agent()
        require_private("display")
        if not APP.exists():
            raise unittest.SkipTest(f"app not built: {APP}")
        ensure_queues()
        cls.service = FakeService().start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        self.home = AgentHome(self.service, "instances")
        self.addCleanup(self.home.remove)
        self.env = self.home.env(DISPLAY=os.environ["DISPLAY"], GDK_BACKEND="x11",
                                 NO_AT_BRIDGE="1", GTK_A11Y="none", LIBGL_ALWAYS_SOFTWARE="1")

    def start_app(self):
        err = open(self.home.root / "run" / "app.err", "w")
        app = subprocess.Popen([str(APP)], env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        err.close()

        def stop():
            if app.poll() is None:
                app.send_signal(signal.SIGTERM)
                try:
                    app.wait(20)
                except subprocess.TimeoutExpired:
                    app.kill()
                    app.wait(10)
        self.addCleanup(stop)
        return app, stop

    def test_second_desktop_app_and_the_agent_are_refused_while_one_runs(self):
        first, stop_first = self.start_app()
        held = {"program": "hollin-app", "pid": first.pid}
        wait_until(lambda: self.home.status()["holder"] == held, timeout=STARTUP_SECONDS,
                   what="the first desktop app to hold the lock")
        refusal = f"Another Hollin instance is running: hollin-app (pid {first.pid})"

        second = subprocess.run([str(APP)], env=self.env, capture_output=True, text=True,
                                timeout=STARTUP_SECONDS)
        self.assertEqual(second.returncode, 1, second.stderr)
        self.assertEqual(second.stderr.splitlines().count(refusal), 1, second.stderr)

        # The agent also says how to stop the holder.
        refusal += "; quit it with Exit Application in its tray menu\n"
        self.assertEqual(self.home.agent("run", env=self.env), (1, "", refusal))
        self.assertEqual(self.home.agent("login", "--user", "ada", input="pw\n", env=self.env),
                         (1, "", refusal))
        self.assertIsNone(first.poll(), "the first app must keep running")
        self.assertEqual(self.home.status()["holder"], held)

        stop_first()
        self.assertIsNone(self.home.status()["holder"])

    def test_desktop_app_is_refused_while_the_agent_runs(self):
        self.home.sign_in()
        agent = self.home.start_run()
        held = {"program": "hollin-agent", "pid": agent.pid}
        wait_until(lambda: self.home.status()["holder"] == held, timeout=20,
                   what="the agent to hold the lock")
        app = subprocess.run([str(APP)], env=self.env, capture_output=True, text=True,
                             timeout=STARTUP_SECONDS)
        self.assertEqual(app.returncode, 1, app.stderr)
        self.assertIn(f"Another Hollin instance is running: hollin-agent (pid {agent.pid})",
                      app.stderr.splitlines())
        self.assertIsNone(agent.poll(), "the agent must keep running")
        self.assertEqual(self.home.stop_run(agent), 0)


    def test_desktop_app_runs_unlocked_when_the_lock_cannot_be_made(self):
        # A file where the data directory should be: no lock, no saved state,
        # but the window still comes and printing goes on.
        self.home.settings_path.parent.write_text("not a directory")
        app, stop = self.start_app()
        wait_until(lambda: mapped_window_of(app.pid) is not None or app.poll() is not None,
                   timeout=STARTUP_SECONDS, what="the window, or the app's end")
        err = (self.home.root / "run" / "app.err").read_text()
        self.assertIsNone(app.poll(), err)
        self.assertIn(f"Failed to lock {self.home.lock_path}: Not a directory; running without it",
                      err.splitlines())

if __name__ == "__main__":
    unittest.main()
