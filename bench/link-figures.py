#!/usr/bin/python3
"""What `hollin-agent run` does when the link or the work goes wrong, against
the fake service, a silent or closed broker port and a slow document host:
  1. a broker that accepts and never answers the upgrade: when each attempt
     reaches it (the handshake's time limit and the first retry);
  2. a broker port that refuses connections: the delay before each of
     FAILURES retries, from the agent's "link: connecting" lines;
  3. SIGTERM with 12 URL jobs behind slow hosts: the answers and the time to
     exit.
  bench/link-figures.sh [BUILD_DIR] [FAILURES]   (sets up the private cupsd)"""

import os
import pathlib
import signal
import socket
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parent / "build")
os.environ.setdefault("HOLLIN_E2E_AGENT", str(BUILD / "src/agent/hollin-agent"))
from agent_env import AgentHome, ensure_queues  # noqa: E402
from fake_service.service import FakeService  # noqa: E402
from scenario import COUNTER  # noqa: E402
from slow_host import SlowHost  # noqa: E402

FAILURES = int(sys.argv[2]) if len(sys.argv) > 2 else 10


class SilentBroker:
    """Accepts connections and never says a word; notes when each came."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.server.settimeout(0.2)
        self.port = self.server.getsockname()[1]
        self.accepted = []
        self.held = []
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping:
            try:
                conn, _ = self.server.accept()
            except socket.timeout:
                continue
            self.accepted.append(time.monotonic())
            self.held.append(conn)

    def stop(self):
        self.stopping = True
        self.thread.join(5)
        for conn in self.held:
            conn.close()
        self.server.close()


class NotifySocket:
    """Plays the service manager: collects the agent's sd_notify messages as
    they come (a full socket would block the agent's sd_notify)."""

    def __init__(self, path):
        self.path = str(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(0.1)
        self.messages = []
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping:
            try:
                self.messages.append(self.sock.recv(4096).decode())
            except socket.timeout:
                continue
            except OSError:
                return

    def statuses(self):
        out = []
        for m in list(self.messages):
            out += [line for line in m.split("\n") if line.startswith("STATUS=")]
        return out

    def close(self):
        self.stopping = True
        self.thread.join(5)
        self.sock.close()


def stamped_lines(proc, home, want, limit):
    """(monotonic time, line) of each new stderr line containing `want`,
    until `limit` of them or the bound."""
    seen, out = 0, []
    deadline = time.monotonic() + 60 * (limit + 2)
    while len(out) < limit and time.monotonic() < deadline and proc.poll() is None:
        lines = home.lines(proc)
        now = time.monotonic()
        for line in lines[seen:]:
            if want in line:
                out.append((now, line))
        seen = len(lines)
        time.sleep(0.05)
    return out


def silent_handshake(service):
    home = AgentHome(service, name="silent")
    home.sign_in((COUNTER,))
    broker = SilentBroker()
    notify = NotifySocket(home.root / "run" / "notify.sock")
    try:
        start = time.monotonic()
        proc = home.start_run(env=home.env(HOLLIN_SERVICE_URL=f"http://127.0.0.1:{broker.port}",
                                           NOTIFY_SOCKET=notify.path))
        deadline = start + 60
        while len(broker.accepted) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        times = [t - start for t in broker.accepted]
        print("1. Handshake never answered (broker accepts, stays silent)")
        for n, t in enumerate(times, 1):
            gap = f"  (+{t - times[n - 2]:.1f} s after attempt {n - 1})" if n > 1 else ""
            print(f"   attempt {n} reached the broker at {t:5.1f} s{gap}")
        print(f"   sd_notify: {notify.statuses()[:4]}")
        home.stop_run(proc)
    finally:
        notify.close()
        broker.stop()
        home.remove()


def refused_retries(service):
    home = AgentHome(service, name="refused")
    home.sign_in((COUNTER,))
    probe = socket.create_server(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()  # nothing listens there now: every attempt is refused
    notify = NotifySocket(home.root / "run" / "notify.sock")
    try:
        proc = home.start_run(env=home.env(HOLLIN_SERVICE_URL=f"http://127.0.0.1:{port}",
                                           NOTIFY_SOCKET=notify.path))
        attempts = stamped_lines(proc, home, "link: connecting", FAILURES + 1)
        print(f"2. Broker port refusing connections: delay before each of {FAILURES} retries")
        for n in range(1, len(attempts)):
            print(f"   retry {n:2d}: {attempts[n][0] - attempts[n - 1][0]:5.1f} s")
        print(f"   sd_notify: {notify.statuses()[:3]}")
        home.stop_run(proc)
    finally:
        notify.close()
        home.remove()


def stop_with_jobs(service, count=12):
    home = AgentHome(service, name="stop")
    home.sign_in((COUNTER,))
    slow = SlowHost()
    try:
        before = len(service.connections())
        proc = home.start_run()
        conn = service.wait_for_connection(before + 1, timeout=20)
        service.wait_for_frame(conn, "register", timeout=20)
        for n in range(count):
            service.send(conn, {"type": "print_job", "job_id": f"slow-{n}", "title": f"slow-{n}",
                                "content_type": "pdf_uri", "content": slow.url(),
                                "printer_name": COUNTER})
        service.wait_for(lambda: slow.requests >= 3, 20, "running downloads")
        time.sleep(1)
        start = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        code = proc.wait(60)
        took = time.monotonic() - start
        service.wait_for_close(conn, timeout=10)
        answers = {f["job_id"]: f["message"] for f in service.frames(conn, "print_status")}
        left = sorted(p.name for p in (home.root / "tmp").iterdir())
        print(f"3. SIGTERM with {count} URL jobs behind a slow host "
              f"({slow.requests} downloads running)")
        print(f"   exit status {code} after {took:.1f} s; close code {conn.close_code}")
        print(f"   answered {len(answers)} of {count}:")
        kinds = {}
        for message in answers.values():
            kinds[message] = kinds.get(message, 0) + 1
        for message, n in sorted(kinds.items()):
            print(f"     {n:2d} x {message}")
        print(f"   left in TMPDIR: {left}")
        print(f"   last agent lines: {home.lines(proc)[-2:]}")
    finally:
        slow.stop()
        home.remove()


def main():
    ensure_queues()
    with FakeService() as service:
        which = os.environ.get("PARTS", "123")
        if "1" in which:
            silent_handshake(service)
        if "3" in which:
            stop_with_jobs(service)
        if "2" in which:
            refused_retries(service)


if __name__ == "__main__":
    main()
