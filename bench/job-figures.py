#!/usr/bin/python3
"""What one pushed job costs, for the desktop app and for `hollin-agent run`,
against the fake service on loopback and a raw queue of the private cupsd.
  bench/job-figures.sh [BUILD_DIR] [RUNS] [BIG_MB]   (sets up Xvfb, bus and cupsd)

Big job: one BIG_MB (48) MB PDF pushed as pdf_base64. Each process's peak RSS
(VmHWM) is reset through /proc/PID/clear_refs just before the push; the
growth is the peak after the print_status minus the RSS at the reset, per
process (UI or agent, WebKitWebProcess, WebKitNetworkProcess), against the
size of the frame.

Push-to-status: a 100 KB PDF pushed as pdf_base64, from the service's send to
the arrival of its print_status, alternating with `lp -d QUEUE FILE` (until
lp has the job accepted) of the same file, RUNS times each; medians, with the
load average beside them (the timings share the machine with other work)."""

import base64
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
from figures import descendants, home_env, median, signed_in_home, stop  # noqa: E402
from fake_service.service import FakeService  # noqa: E402
from scenario import sample_pdf  # noqa: E402

QUEUE = "Bench_Raw"
PRINTER = "Bench Raw"
TIMEOUT = 120
SETTLE_SECONDS = 3  # after register, before anything is measured
# The kernel keeps 15 characters of a command name.
ROLES = {"WebKitWebProces": "web", "WebKitNetworkP": "network"}


def ensure_queue():
    out = pathlib.Path(os.environ["HOLLIN_CUPS_DIR"]) / "out"
    subprocess.run(["lpadmin", "-p", QUEUE, "-E", "-v", f"file://{out}/bench-raw.prn", "-m", "raw",
                    "-D", PRINTER], check=True, capture_output=True, timeout=20)


def status_kb(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def role(pid, main_pid):
    if pid == main_pid:
        return "main"
    name = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    return next((r for prefix, r in ROLES.items() if name.startswith(prefix)), name)


def load_average():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


class Program:
    """One signed-in start of argv in a scratch home, connected to `service`."""

    def __init__(self, service, argv, extra_env):
        self.service = service
        self.scratch = signed_in_home(service, PRINTER, "hollin-job-figures-")
        env = home_env(self.scratch, service, TMPDIR=str(self.scratch), **extra_env)
        before = len(service.connections())
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.conn = service.wait_for_connection(before + 1, timeout=TIMEOUT)
        service.wait_for_frame(self.conn, "register", timeout=TIMEOUT)
        time.sleep(SETTLE_SECONDS)
        self.jobs = 0

    def push(self, content, printer=PRINTER):
        """Sends one pdf_base64 job; (seconds to its print_status, the status, frame bytes)."""
        self.jobs += 1
        job_id = f"bench-{self.jobs}"
        frame = json.dumps({"type": "print_job", "job_id": job_id, "title": job_id,
                            "content_type": "pdf_base64", "content": content,
                            "printer_name": printer})
        start = time.monotonic()
        self.service.send(self.conn, frame)

        def reported():
            hits = [f for f in self.service.frames(self.conn, "print_status")
                    if f["job_id"] == job_id]
            return hits[0] if hits else None
        status = self.service.wait_for(reported, TIMEOUT, f"print_status for {job_id}")
        return time.monotonic() - start, status, len(frame.encode())

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.scratch, ignore_errors=True)


def big_job(program, pdf):
    content = base64.b64encode(pdf).decode()
    pids = descendants(program.proc.pid)
    base = {}
    for pid in pids:
        pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")  # peak RSS := current RSS
        base[pid] = status_kb(pid, "VmRSS")
    _, status, frame_bytes = program.push(content)
    del content
    time.sleep(1)  # the job's memory is given back after its status is sent
    growth = {}
    for pid in pids:
        try:
            growth[role(pid, program.proc.pid)] = (status_kb(pid, "VmHWM") - base[pid]) / 1024
        except OSError:
            growth[role(pid, program.proc.pid)] = float("nan")
    return growth, frame_bytes / 2**20, status


def lp_once(path):
    start = time.monotonic()
    subprocess.run(["lp", "-d", QUEUE, str(path)], check=True, capture_output=True, timeout=TIMEOUT)
    return time.monotonic() - start


def push_vs_lp(program, pdf_path, runs):
    content = base64.b64encode(pdf_path.read_bytes()).decode()
    pushes, lps, loads = [], [], []
    for _ in range(runs):
        seconds, status, _ = program.push(content)
        if status["status"] != "success":
            raise RuntimeError(f"push failed: {status}")
        pushes.append(seconds * 1000)
        lps.append(lp_once(pdf_path) * 1000)
        loads.append(float(load_average().split()[0]))
    return median(pushes), median(lps), min(loads), max(loads)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parent / "build").resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    big_mb = int(sys.argv[3]) if len(sys.argv) > 3 else 48
    programs = {
        "app": ([str(build / "src/app/hollin-app")], {"LIBGL_ALWAYS_SOFTWARE": "1"}),
        "agent": ([str(build / "src/agent/hollin-agent"), "run"], {}),
    }
    ensure_queue()
    work = pathlib.Path(tempfile.mkdtemp(prefix="hollin-job-figures-files-"))
    try:
        small = sample_pdf("Bench")
        small_path = work / "small.pdf"
        small_path.write_bytes(small + b"%" + os.urandom(100 * 1024 - len(small) - 2) + b"\n")
        big = sample_pdf("Big") + b"%" + os.urandom(big_mb * 2**20) + b"\n"
        with FakeService() as service:
            for name, (argv, env) in programs.items():
                program = Program(service, argv, env)
                try:
                    growth, frame_mb, status = big_job(program, big)
                    total = sum(v for v in growth.values())
                    parts = "   ".join(f"{r} +{mb:.1f} MB" for r, mb in growth.items())
                    print(f"{name:5} big job ({len(big) / 2**20:.1f} MB PDF, frame "
                          f"{frame_mb:.1f} MB, {status['status']}): {parts}   total +{total:.1f} "
                          f"MB = {total / frame_mb:.2f}x the frame (target <= 3)", flush=True)
                    push_ms, lp_ms, lo, hi = push_vs_lp(program, small_path, runs)
                    print(f"{name:5} push-to-print_status {push_ms:7.1f} ms   lp {lp_ms:7.1f} ms   "
                          f"ratio {push_ms / lp_ms:.2f}x   (100 KB PDF, median of {runs} "
                          f"alternating runs, load average {lo:.2f}..{hi:.2f})", flush=True)
                finally:
                    program.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
        subprocess.run(["cancel", "-a", "-x"], capture_output=True, timeout=20)


if __name__ == "__main__":
    main()
