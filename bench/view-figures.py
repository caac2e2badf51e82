#!/usr/bin/python3
"""The app in the tray: memory hidden against shown, and reopening against a
bare WebKitGTK window's launch. Run by bench/app-figures.sh on its private X
display and session bus; the app is signed in to the fake service.
  view-figures.py BUILD_DIR RUNS

Hidden vs shown: PSS summed over the app's whole process tree after
SHOWN_IDLE_SECONDS (30) shown past the page's load, and again after
HIDDEN_SECONDS (180) hidden (the window closed as a window manager closes
it), with the app's own release delay (HOLLIN_VIEW_RELEASE_SECONDS unset).
Reopen: a second launch hands over and the window comes back; from that
launch to the page's next load-finished. The first reopen follows the long
hide; RUNS more follow hides of an app whose release delay is 2 s, each
alternating with a launch of bench/baseline_window to its load-finished."""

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
from common import wait_until  # noqa: E402
from fake_service.service import FakeService  # noqa: E402
from harness import x_windows_of  # noqa: E402
from xwm import send_close_request  # noqa: E402

SHOWN_IDLE_SECONDS = float(os.environ.get("SHOWN_IDLE_SECONDS", "30"))
HIDDEN_SECONDS = float(os.environ.get("HIDDEN_SECONDS", "180"))
# For a quick trial of the script only: the first app's release delay.
FIRST_RELEASE = os.environ.get("FIRST_RELEASE_SECONDS")
TIMEOUT = 60


def pss_by_process(pid):
    """{"name[pid]": (PSS kB, of it anonymous kB, of it file-backed kB)}."""
    out = {}
    for p in descendants(pid):
        try:
            name = pathlib.Path(f"/proc/{p}/comm").read_text().strip()
            fields = {}
            for line in pathlib.Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                parts = line.split()
                if parts and parts[0] in ("Pss:", "Pss_Anon:", "Pss_File:"):
                    fields[parts[0]] = int(parts[1])
            out[f"{name}[{p}]"] = (fields.get("Pss:", 0), fields.get("Pss_Anon:", 0),
                                   fields.get("Pss_File:", 0))
        except OSError:
            pass
    return out


def total(figures):
    return sum(kb for kb, _, _ in figures.values())


def web_processes(pid):
    return [p for p in descendants(pid)
            if pathlib.Path(f"/proc/{p}/comm").exists()
            and pathlib.Path(f"/proc/{p}/comm").read_text().strip() == "WebKitWebProces"]


def load_average():
    return pathlib.Path("/proc/loadavg").read_text().split()[0]


def loads(out):
    """The epoch microseconds of each load-finished line so far."""
    text = out.read_text(errors="replace") if out.exists() else ""
    return [int(line.split()[1]) for line in text.splitlines() if line.startswith("load-finished ")]


class App:
    def __init__(self, service, binary, release_seconds=None):
        self.binary = binary
        self.scratch = signed_in_home(service, "Counter Laser", "hollin-view-figures-")
        self.env = home_env(self.scratch, service, HOLLIN_REPORT_LOAD="1")
        self.env.pop("HOLLIN_VIEW_RELEASE_SECONDS", None)
        if release_seconds is not None:
            self.env["HOLLIN_VIEW_RELEASE_SECONDS"] = str(release_seconds)
        self.out = self.scratch / "out"
        before = len(service.connections())
        with open(self.out, "wb") as out:
            self.proc = subprocess.Popen([binary], env=self.env, stdout=out,
                                         stderr=subprocess.DEVNULL)
        conn = service.wait_for_connection(before + 1, timeout=TIMEOUT)
        service.wait_for_frame(conn, "register", timeout=TIMEOUT)
        wait_until(lambda: loads(self.out), TIMEOUT, "the page to load")

    def windows(self):
        return [w for w, viewable in x_windows_of(self.proc.pid) if viewable]

    def hide(self):
        send_close_request(wait_until(self.windows, 15, "the main window")[0])
        wait_until(lambda: not self.windows(), 15, "the window to hide")

    def reopen_ms(self):
        """A second launch; milliseconds to the page's next load-finished."""
        seen = len(loads(self.out))
        start = time.time()
        subprocess.run([self.binary], env=self.env, capture_output=True, timeout=TIMEOUT)
        wait_until(lambda: len(loads(self.out)) > seen, TIMEOUT, "the page to load again")
        return (loads(self.out)[seen] / 1e6 - start) * 1000

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.scratch, ignore_errors=True)


def baseline_launch_ms(binary):
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="hollin-view-baseline-"))
    out = scratch / "out"
    env = dict(os.environ, HOME=str(scratch), XDG_CACHE_HOME=str(scratch / "cache"),
               XDG_DATA_HOME=str(scratch / "data"), XDG_CONFIG_HOME=str(scratch / "config"))
    try:
        start = time.time()
        with open(out, "wb") as sink:
            proc = subprocess.Popen([binary], env=env, stdout=sink, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: loads(out), TIMEOUT, "the bare window to load")
            return (loads(out)[0] / 1e6 - start) * 1000
        finally:
            proc.terminate()
            proc.wait(20)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def kb_text(kb):
    return f"{kb / 1024:.1f} MB"


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    binary = str(build / "src/app/hollin-app")
    baseline = str(build / "bench/baseline_window/baseline-window")
    verbose = bool(os.environ.get("VERBOSE"))
    with FakeService() as service:
        app = App(service, binary, release_seconds=FIRST_RELEASE)
        try:
            time.sleep(SHOWN_IDLE_SECONDS)
            shown = pss_by_process(app.proc.pid)
            app.hide()
            time.sleep(HIDDEN_SECONDS)
            hidden = pss_by_process(app.proc.pid)
            first_reopen = app.reopen_ms()
            first_load = load_average()
        finally:
            app.close()
        for name, figures in (("shown", shown), ("hidden", hidden)):
            parts = "  ".join(f"{p} {kb_text(kb)} (anon {kb_text(anon)}, file {kb_text(file)})"
                              for p, (kb, anon, file) in figures.items())
            print(f"{name:6} PSS {kb_text(total(figures)):>9}   {parts}", flush=True)
        ratio = total(hidden) / total(shown)
        print(f"hidden/shown PSS {ratio:.2f}x (target <= 0.35); shown {SHOWN_IDLE_SECONDS:g} s "
              f"after load, hidden {HIDDEN_SECONDS:g} s with the default release delay", flush=True)

        reopen, bare, load = [first_reopen], [], [float(first_load)]
        app = App(service, binary, release_seconds=2)
        try:
            for _ in range(runs):
                app.hide()
                wait_until(lambda: not web_processes(app.proc.pid), 30, "the page's release")
                time.sleep(1)
                bare.append(baseline_launch_ms(baseline))
                reopen.append(app.reopen_ms())
                load.append(float(load_average()))
                if verbose:
                    print(f"  reopen {reopen[-1]:.0f} ms   bare {bare[-1]:.0f} ms", flush=True)
        finally:
            app.close()
        print(f"reopen-to-load {median(reopen):.0f} ms (first, after {HIDDEN_SECONDS:g} s hidden: "
              f"{first_reopen:.0f} ms)   bare window launch-to-load {median(bare):.0f} ms   "
              f"ratio {median(reopen) / median(bare):.2f}x (target <= 1.2); median of "
              f"{len(reopen)} reopens and {len(bare)} launches, alternating, load average "
              f"{min(load):.2f}..{max(load):.2f}", flush=True)


if __name__ == "__main__":
    main()
