"""The test set-up never reaches the session of the person running the tests.

A stand-in for a developer's desktop session is built here: a session bus at
$XDG_RUNTIME_DIR/bus with its own gnome-keyring, which already holds the
developer's own Hollin token; a home with Hollin's state file and autostart
entry; a DISPLAY and a WAYLAND_DISPLAY; and a CUPS_SERVER socket. The agent's
Secret Service suite then runs exactly as ctest would run it (its command and
environment taken from `ctest --show-only`), once from the headless e2e.agent
entry and once from e2e.agent_keyring, with that session's variables in its
environment. Afterwards the suite has passed, the stand-in keyring holds the
same items, nobody connected to the stand-in bus or CUPS socket, and the
stand-in home and runtime directory are unchanged.

Run by ctest as e2e.isolation (HOLLIN_BUILD_DIR names the build tree).
"""

import hashlib
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from common import wait_until

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
BUILD = pathlib.Path(os.environ.get("HOLLIN_BUILD_DIR", REPO / "build"))
SCRUB_ENV = REPO / "tests" / "support" / "scrub-env"
APP_ID = "com.corvanta.hollin"
USERS_TOKEN = "the-developers-own-token"
SUITE_SECONDS = 150

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def ctest_entries():
    """Every ctest entry of the build tree: name -> (command, environment, directory)."""
    shown = subprocess.run(["ctest", "--test-dir", str(BUILD), "--show-only=json-v1"],
                           capture_output=True, text=True, timeout=60, check=True)
    entries = {}
    for test in json.loads(shown.stdout)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(item.split("=", 1) for item in props.get("ENVIRONMENT", []))
        # A command whose program is not built yet is left out of the listing.
        entries[test["name"]] = (test.get("command", [""]), env,
                                 props.get("WORKING_DIRECTORY", str(BUILD)))
    return entries


def tree(root, skip=()):
    """Every file and directory under `root` (but `skip`) with its content's digest."""
    found = {}
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root)
        if any(rel == s or s in rel.parents for s in skip):
            continue
        if path.is_symlink() or path.is_socket():
            found[str(rel)] = "special"
        elif path.is_dir():
            found[str(rel)] = "dir"
        else:
            found[str(rel)] = hashlib.sha256(path.read_bytes()).hexdigest()
    return found


class ScrubbedWorld(unittest.TestCase):
    def test_every_ctest_entry_starts_with_scrub_env(self):
        entries = ctest_entries()
        self.assertIn("e2e.agent", entries)
        self.assertEqual([name for name, (cmd, _, _) in entries.items()
                          if cmd[0] != str(SCRUB_ENV)], [])

    def test_scrub_env_keeps_nothing_of_the_session(self):
        session = {
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/session/bus", "DISPLAY": ":0",
            "WAYLAND_DISPLAY": "wayland-0", "XAUTHORITY": "/session/.Xauthority",
            "HOME": "/session/home", "XDG_DATA_HOME": "/session/data",
            "XDG_CONFIG_HOME": "/session/config", "XDG_CACHE_HOME": "/session/cache",
            "XDG_STATE_HOME": "/session/state", "XDG_RUNTIME_DIR": "/session/runtime",
            "CUPS_SERVER": "/session/cups.sock", "SSH_AUTH_SOCK": "/session/ssh",
            "HOLLIN_TEST_BUS": "1", "HOLLIN_TEST_DISPLAY": "1", "HOLLIN_TEST_CUPS": "1",
            "HOLLIN_TEST_KEYRING_HOME": "/session/keyring", "HOLLIN_CUPS_DIR": "/session/cups"}
        done = subprocess.run([str(SCRUB_ENV), "env", "-0"], env=dict(os.environ, **session),
                              capture_output=True, text=True, timeout=30, check=True)
        seen = dict(item.split("=", 1) for item in done.stdout.split("\0") if item)
        world = pathlib.Path(seen["HOLLIN_TEST_WORLD"])
        self.assertEqual({k: v for k, v in seen.items()
                          if k in session or v.startswith("/session") or v.startswith(":")}, {
            "HOME": f"{world}/home", "XDG_DATA_HOME": f"{world}/data",
            "XDG_CONFIG_HOME": f"{world}/config", "XDG_CACHE_HOME": f"{world}/cache",
            "XDG_STATE_HOME": f"{world}/state", "XDG_RUNTIME_DIR": f"{world}/runtime",
            "CUPS_SERVER": f"{world}/no-cupsd.sock"})
        self.assertFalse(world.exists())


class FakeDesktopSession(unittest.TestCase):
    """The agent's Secret Service suite run from inside a stand-in desktop session."""

    @classmethod
    def setUpClass(cls):
        cls.entries = ctest_entries()
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="hollin-isolation-"))
        cls.procs = []
        try:
            cls._start_session()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _start_session(cls):
        root = cls.root
        cls.home, cls.runtime = root / "home", root / "runtime"
        cls.home.mkdir()
        cls.runtime.mkdir(mode=0o700)
        (root / "bus.conf").write_text(BUS_CONFIG.format(path=cls.runtime / "bus"))
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={root / 'bus.conf'}", "--nofork",
                                "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        cls.procs.append(bus)
        cls.bus = bus.stdout.readline().strip()
        if not cls.bus:
            raise AssertionError("the stand-in session bus did not start")

        # The developer's session as a desktop hands it to a terminal.
        cls.session = dict(
            os.environ, HOME=str(cls.home), XDG_RUNTIME_DIR=str(cls.runtime),
            XDG_DATA_HOME=str(cls.home / ".local/share"), XDG_CONFIG_HOME=str(cls.home / ".config"),
            XDG_CACHE_HOME=str(cls.home / ".cache"), DBUS_SESSION_BUS_ADDRESS=cls.bus,
            DISPLAY=":97", WAYLAND_DISPLAY="wayland-97", CUPS_SERVER=str(root / "cups.sock"))

        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                                    "--components=secrets"], env=cls.session,
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        cls.procs.append(keyring)
        keyring.stdin.write(b"developer")
        keyring.stdin.close()
        wait_until(lambda: cls.dbus("NameHasOwner", "string:org.freedesktop.secrets")
                   .endswith("boolean true"), timeout=20, what="the stand-in keyring")
        subprocess.run(["secret-tool", "store", "--label=Corvanta", "application", APP_ID],
                       input=USERS_TOKEN, text=True, env=cls.session, timeout=20, check=True)

        # The developer's own Hollin: state file and autostart entry.
        data = cls.home / ".local/share/corvanta"
        data.mkdir(parents=True)
        (data / "settings.json").write_text('{"settings": {"broker_client_id": "mine"}}\n')
        (cls.home / ".config/autostart").mkdir(parents=True)
        (cls.home / ".config/autostart/Corvanta.desktop").write_text("[Desktop Entry]\n")

        # The developer's CUPS: a socket that counts who knocks.
        cls.cups = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        cls.cups.bind(str(root / "cups.sock"))
        cls.cups.listen(64)
        cls.cups.setblocking(False)

        # Who connects to the bus, between two marked calls of our own.
        cls.monitor_log = root / "monitor.log"
        with open(cls.monitor_log, "w") as log:
            cls.procs.append(subprocess.Popen(
                ["dbus-monitor", "--address", cls.bus,
                 "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'",
                 "type='method_call',member='NameHasOwner'"],
                stdout=log, stderr=subprocess.DEVNULL))
        # Turned monitor, it gives up its own name: from then on it sees all.
        wait_until(lambda: "member=NameLost" in cls.monitor_log.read_text(), timeout=20,
                   what="the bus monitor")

    @classmethod
    def tearDownClass(cls):
        for proc in reversed(cls.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(10)
        if getattr(cls, "cups", None):
            cls.cups.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def dbus(cls, method, *args):
        done = subprocess.run(["dbus-send", f"--bus={cls.bus}", "--print-reply",
                               "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               f"org.freedesktop.DBus.{method}", *args],
                              capture_output=True, text=True, timeout=10)
        return done.stdout.strip()

    def connections_before_mark(self, name):
        """Puts `name` into the monitor's log; the number of connections and
        disconnections logged before it."""
        self.dbus("NameHasOwner", f"string:{name}")
        log = wait_until(lambda: name in self.monitor_log.read_text() and
                         self.monitor_log.read_text(),
                         timeout=20, what=f"the monitor to see {name}")
        return log[:log.index(name)].count("member=NameOwnerChanged")

    def keyring_items(self):
        done = subprocess.run(["secret-tool", "search", "--all", "application", APP_ID],
                              capture_output=True, text=True, env=self.session, timeout=20)
        found = subprocess.run(["secret-tool", "lookup", "application", APP_ID],
                               capture_output=True, text=True, env=self.session, timeout=20)
        return done.stdout + done.stderr, found.stdout

    def knocks_on_cups(self):
        knocks = 0
        while True:
            try:
                conn, _ = self.cups.accept()
            except BlockingIOError:
                return knocks
            conn.close()
            knocks += 1

    def run_entry(self, name, *unittest_args):
        """Runs ctest entry `name` as ctest would, from inside the stand-in
        session; `unittest_args` replace its python test names."""
        command, extra, directory = self.entries[name]
        if unittest_args:
            command = command[:command.index("-v") + 1] + list(unittest_args)
        return subprocess.run(command, env=dict(self.session, **extra), cwd=directory,
                              capture_output=True, text=True, timeout=SUITE_SECONDS)

    def test_the_secret_service_suite_keeps_to_its_own_world(self):
        # The headless run (where the test is skipped, as there is no private
        # bus) and the run under with-session-bus (where it must run).
        cases = [("e2e.agent", ("test_e2e_agent.WithSecretService",), (0, "OK (skipped=1)")),
                 ("e2e.agent_keyring", (), (1, "OK"))]
        items = self.keyring_items()
        self.assertIn(USERS_TOKEN, items[1])
        homes = tree(self.home, skip=(pathlib.Path(".local/share/keyrings"),))
        runtime = tree(self.runtime, skip=(pathlib.Path("bus"), pathlib.Path("keyring")))
        before = self.connections_before_mark("hollin.isolation.before")
        for name, args, (ran, verdict) in cases:
            with self.subTest(name):
                done = self.run_entry(name, *args)
                counted = re.search(r"^Ran (\d+) tests? in ", done.stderr, re.MULTILINE)
                self.assertEqual((done.returncode, counted and int(counted[1]),
                                  done.stderr.rstrip().splitlines()[-1]),
                                 (0, ran, verdict), done.stdout + done.stderr)
        after = self.connections_before_mark("hollin.isolation.after")
        # Only the first mark's caller leaving and the second one's arriving.
        self.assertEqual(after - before, 2, self.monitor_log.read_text())
        self.assertEqual(self.knocks_on_cups(), 0)
        self.assertEqual(self.keyring_items(), items)
        self.assertEqual(tree(self.home, skip=(pathlib.Path(".local/share/keyrings"),)), homes)
        self.assertEqual(tree(self.runtime, skip=(pathlib.Path("bus"), pathlib.Path("keyring"))),
                         runtime)


if __name__ == "__main__":
    unittest.main()
