#!/usr/bin/python3
"""CPU seconds per minute of an idle `hollin-agent run` (signed in, link
open, nothing to print) and of the private cupsd it scans every 30 s, with 1
and with 50 queues: utime + stime from /proc/<pid>/stat at the start and the
end of a window of SECONDS, begun once the first "register" is in.
  bench/printer-watch-cpu.sh [BUILD_DIR] [SECONDS]   (sets up the cupsd)"""

import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
BUILD = pathlib.Path(sys.argv[1]).resolve()
SECONDS = float(sys.argv[2])
os.environ.setdefault("HOLLIN_E2E_AGENT", str(BUILD / "src" / "agent" / "hollin-agent"))
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
from agent_env import AgentHome  # noqa: E402
from fake_service.service import FakeService  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def cupsd_pid():
    """The private cupsd: the one started with this world's configuration."""
    conf = os.environ["HOLLIN_CUPS_DIR"] + "/cupsd.conf"
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].endswith(b"cupsd") and conf.encode() in argv:
            return int(entry.name)
    raise SystemExit("no private cupsd found")


def set_queues(count):
    listed = subprocess.run(["lpstat", "-e"], capture_output=True, text=True, timeout=20).stdout
    for queue in listed.split():
        subprocess.run(["lpadmin", "-x", queue], check=True, capture_output=True, timeout=20)
    for n in range(1, count + 1):
        subprocess.run(["lpadmin", "-p", f"Watch_{n:02}", "-E", "-v", "file:///dev/null",
                        "-D", f"Watch {n:02}"], check=True, capture_output=True, timeout=20)


def measure(service, count):
    set_queues(count)
    home = AgentHome(service, f"watch-cpu-{count}")
    proc = None
    try:
        home.sign_in(("Watch 01",))
        before = len(service.connections())
        proc = home.start_run()
        conn = service.wait_for_connection(before + 1, timeout=30)
        frame = service.wait_for_frame(conn, "register", timeout=30)
        assert len(frame["printers"]) == count, frame
        cupsd = cupsd_pid()
        agent0, cupsd0, start = cpu_seconds(proc.pid), cpu_seconds(cupsd), time.monotonic()
        time.sleep(SECONDS)
        agent1, cupsd1, end = cpu_seconds(proc.pid), cpu_seconds(cupsd), time.monotonic()
        minutes = (end - start) / 60
        registers = len(service.frames(conn, "register"))
        return ((agent1 - agent0) / minutes, (cupsd1 - cupsd0) / minutes, end - start, registers)
    finally:
        if proc is not None:
            home.stop_run(proc)
        home.remove()


def main():
    service = FakeService().start()
    try:
        print(f"idle window {SECONDS:.0f} s per run, one scan every 30 s; CPU s per minute "
              f"(utime + stime, clock ticks of 1/{TICKS} s)")
        print(f"{'queues':>6}  {'agent':>8}  {'cupsd':>8}  {'window':>7}  registers")
        for count in (1, 50):
            agent, cupsd, window, registers = measure(service, count)
            print(f"{count:>6}  {agent:>8.3f}  {cupsd:>8.3f}  {window:>6.1f}s  {registers}",
                  flush=True)
    finally:
        service.stop()


if __name__ == "__main__":
    main()
