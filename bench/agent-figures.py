#!/usr/bin/python3
"""Start-to-`register` time and idle memory of `hollin-agent run` against the
desktop app, measured in the same run, alternating, against the fake service
on loopback and the private cupsd.
  bench/agent-figures.sh [BUILD_DIR] [RUNS]   (sets up Xvfb, bus and cupsd)
Start-to-register: from the moment the program is started to the broker's
receipt of its first "register" frame, on a configured machine: each program
keeps one signed-in home, and its first start there is shown apart. The agent
is measured twice: headless (no session bus, so the token stays in the
owner-only state file, the usual case on a computer without a desktop) and
with the Secret Service the app uses. Memory: PSS summed over the program's
whole process tree after IDLE_SECONDS of idling past the register frame."""

import os
import pathlib
import shutil
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
from figures import descendants, home_env, median, signed_in_home, stop  # noqa: E402
from fake_service.service import FakeService  # noqa: E402

IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "5"))
TIMEOUT = 60


def ensure_queue():
    out = pathlib.Path(os.environ["HOLLIN_CUPS_DIR"]) / "out"
    subprocess.run(["lpadmin", "-p", "Counter_Laser", "-E", "-v", f"file://{out}/counter.prn",
                    "-D", "Counter Laser"], check=True, capture_output=True, timeout=20)


def pss_kb(pid):
    total = 0
    for p in descendants(pid):
        try:
            for line in pathlib.Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(service, argv, scratch, extra_env, headless):
    """(start-to-register ms, idle PSS kB) of one start of argv in the home
    `scratch`; `headless`: without the session bus and the display."""
    env = home_env(scratch, service, **extra_env)
    if headless:
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
    before = len(service.connections())
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        conn = service.wait_for_connection(before + 1, timeout=TIMEOUT)
        service.wait_for_frame(conn, "register", timeout=TIMEOUT)
        registered = time.monotonic()
        time.sleep(IDLE_SECONDS)
        return (registered - start) * 1000, pss_kb(proc.pid)
    finally:
        tree = descendants(proc.pid)
        stop(proc)
        # The next start begins on a quiet machine: the app's web and
        # network processes end after it, and a start beside their exit
        # measured the exit too.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and any(pathlib.Path(f"/proc/{p}").exists()
                                                  for p in tree):
            time.sleep(0.05)
        time.sleep(0.5)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parent / "build").resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    agent = [str(build / "src/agent/hollin-agent"), "run"]
    app = [str(build / "src/app/hollin-app")]
    ensure_queue()
    programs = {"agent": (agent, {}, True), "agent+SS": (agent, {}, False),
                "app": (app, {"LIBGL_ALWAYS_SOFTWARE": "1"}, False)}
    results = {name: [] for name in programs}
    first = {}
    with FakeService() as service:
        homes = {name: signed_in_home(service, "Counter Laser", "hollin-agent-figures-")
                 for name in programs}
        try:
            # The first start in a home also moves the token to the Secret
            # Service and (the app) fills WebKit's caches: shown on its own,
            # the measured starts are those of a configured machine.
            for name, (argv, extra, headless) in programs.items():
                first[name] = measure(service, argv, homes[name], extra, headless)
            print("first start: " + "   ".join(
                f"{name} {first[name][0]:.0f} ms" for name in programs), flush=True)
            for i in range(runs):
                for name, (argv, extra, headless) in programs.items():
                    results[name].append(measure(service, argv, homes[name], extra, headless))
                print(f"run {i + 1}: " + "   ".join(
                    f"{name} {results[name][-1][0]:.0f} ms {results[name][-1][1] / 1024:.1f} MB"
                    for name in programs), flush=True)
        finally:
            for home in homes.values():
                shutil.rmtree(home, ignore_errors=True)
    load = pathlib.Path("/proc/loadavg").read_text().split()[:3]
    print(f"load average {' '.join(load)}; median of {runs} starts each after the first, "
          f"idle {IDLE_SECONDS:g} s after register:")
    figures = {}
    for name, rows in results.items():
        ms = median([r[0] for r in rows])
        mb = median([r[1] for r in rows]) / 1024
        figures[name] = (ms, mb)
        print(f"{name:8} start-to-register {ms:8.1f} ms   idle PSS {mb:7.1f} MB")
    app_ms = figures["app"][0]
    print("ratios start-to-register: headless agent {:.3f}x, agent with the Secret Service "
          "{:.3f}x (target <= 0.1)   agent idle PSS {:.1f} MB (target <= 15)".format(
              figures["agent"][0] / app_ms, figures["agent+SS"][0] / app_ms, figures["agent"][1]))


if __name__ == "__main__":
    main()
