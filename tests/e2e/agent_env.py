"""The world hollin-agent's end-to-end tests run in: a fresh home without a
desktop (no display, no session bus, so the token stays in the owner-only
state file), the fake service, the private cupsd's queues, and the agent
started as a user would start it. Every wait is bounded.

Run under tests/support/with-cupsd (CUPS_SERVER, HOLLIN_CUPS_DIR).
"""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from common import require_private, wait_until
from fake_service.service import FakeService
from harness import APP_BINARY as APP  # noqa: F401 (re-exported)
from harness import COMPUTER_NAME
from scenario import COUNTER, completed_jobs, ensure_queues  # noqa: F401 (re-exported)

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
AGENT = pathlib.Path(os.environ.get("HOLLIN_E2E_AGENT", REPO / "build/src/agent/hollin-agent"))
# The version set in project() of the top CMakeLists.txt; ctest passes it on.
VERSION = os.environ.get("HOLLIN_VERSION") or re.search(
    r"project\(hollin VERSION ([\d.]+)", (REPO / "CMakeLists.txt").read_text())[1]
COMMAND_SECONDS = 30


def require_agent():
    require_private("cups")
    if not AGENT.exists():
        raise unittest.SkipTest(f"agent not built: {AGENT}")


class AgentCase(unittest.TestCase):
    """One fake service for the class, a fresh home (named HOME_NAME) for
    each test."""
    HOME_NAME = "agent"

    @classmethod
    def setUpClass(cls):
        require_agent()
        ensure_queues()
        cls.service = FakeService().start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        self.home = AgentHome(self.service, self.HOME_NAME)
        self.addCleanup(self.home.remove)

    def start_signed_in(self, printers=(COUNTER,), env=None):
        """Signed in with `printers` selected and `hollin-agent run` connected:
        (process, connection, its first register frame). A run the test has
        not stopped is stopped at cleanup, as a user stops it (SIGTERM)."""
        self.home.sign_in(printers)
        before = len(self.service.connections())
        proc = self.home.start_run(env)
        self.addCleanup(self.home.stop_run, proc)
        conn = self.service.wait_for_connection(before + 1, timeout=20)
        register = self.service.wait_for_frame(conn, "register", timeout=20)
        return proc, conn, register


class AgentHome:
    """One user's home on a computer without a desktop."""

    def __init__(self, service, name="agent"):
        self.service = service
        self.root = pathlib.Path(tempfile.mkdtemp(prefix=f"hollin-e2e-{name}-"))
        for sub in ("home", "data", "config", "cache", "tmp", "debug_prints", "run"):
            (self.root / sub).mkdir(parents=True, exist_ok=True)
        (self.root / "runtime").mkdir(mode=0o700)
        self.runs = []

    @property
    def settings_path(self):
        return self.root / "data" / "corvanta" / "settings.json"

    @property
    def lock_path(self):
        return self.root / "data" / "corvanta" / "instance.lock"

    def env(self, **extra):
        # No session bus: its address is dropped and XDG_RUNTIME_DIR (where
        # GLib would look for a bus next) is this home's own.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS",
                            "DBUS_STARTER_BUS_TYPE", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                            "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID")}
        env.update({
            "HOME": str(self.root / "home"),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
            "XDG_RUNTIME_DIR": str(self.root / "runtime"),
            "TMPDIR": str(self.root / "tmp"),
            "HOLLIN_SERVICE_URL": self.service.base_url,
            "HOLLIN_DEBUG_PRINT_DIR": str(self.root / "debug_prints"),
            "COMPUTERNAME": COMPUTER_NAME,
        })
        env.update(extra)
        return env

    def agent(self, *args, input=None, env=None):
        """Runs one agent command to its end: (exit status, stdout, stderr)."""
        done = subprocess.run([str(AGENT), *args], input=input, capture_output=True, text=True,
                              env=env or self.env(), timeout=COMMAND_SECONDS)
        return done.returncode, done.stdout, done.stderr

    def settings(self):
        return json.loads(self.settings_path.read_text())

    def status(self):
        code, out, err = self.agent("status", "--json")
        # 0 online, 3 stopped or offline.
        assert code in (0, 3), err
        return json.loads(out)

    def start_run(self, env=None, name="run"):
        """`hollin-agent run` in the background, its stderr in a file."""
        err_path = self.root / "run" / f"{name}.err"
        err = open(err_path, "w")
        proc = subprocess.Popen([str(AGENT), "run"], stdout=subprocess.DEVNULL, stderr=err,
                                env=env or self.env())
        err.close()
        proc.err_path = err_path
        self.runs.append(proc)
        return proc

    @staticmethod
    def lines(proc):
        return proc.err_path.read_text(errors="replace").splitlines()

    def wait_line(self, proc, text, timeout=20):
        """Waits until a stderr line of `proc` contains `text`; returns that line."""
        return wait_until(lambda: next((l for l in self.lines(proc) if text in l), None),
                          timeout=timeout, what=f"agent line with {text!r}")

    def stop_run(self, proc, sig=signal.SIGTERM, timeout=40):
        if proc.poll() is None:
            proc.send_signal(sig)
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)
            raise AssertionError(f"agent did not stop within {timeout} s")

    def sign_in(self, printers=("Counter Laser",)):
        code, _, err = self.agent("login", "--user", self.service.account.username,
                                  input=self.service.account.password + "\n")
        assert code == 0, err
        if printers:
            code, _, err = self.agent("select", *printers)
            assert code == 0, err

    def remove(self):
        for proc in self.runs:
            if proc.poll() is None:
                proc.kill()
                proc.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)
