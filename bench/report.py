#!/usr/bin/env python3
"""Prints one Markdown table of the figures of a scripts/run-benchmarks run.

    bench/report.py RESULTS_DIR          the table
    bench/report.py --check RESULTS_DIR  exit 1 when a benchmark reported an error

RESULTS_DIR holds <name>_bench.json (Google Benchmark JSON), app-figures.txt,
job-figures.txt and download-rss.txt. A figure whose input is missing shows as "n/a".
"""
import json
import pathlib
import re
import sys

UNIT_TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load_runs(results):
    """{(family, arg): run} over every benchmark JSON file, plus the errors."""
    runs, errors = {}, []
    for path in sorted(results.glob("*_bench.json")):
        try:
            data = json.loads(path.read_text())
        except (OSError, json.JSONDecodeError) as err:
            errors.append(f"{path.name}: unreadable results ({err})")
            continue
        for run in data.get("benchmarks", []):
            if run.get("run_type") == "aggregate":
                continue
            if run.get("error_occurred"):
                errors.append(f"{run['name']}: {run.get('error_message', 'error')}")
                continue
            parts = run["name"].split("/")
            arg = next((p for p in parts[1:] if p.isdigit()), None)
            runs[(parts[0], arg)] = run
    return runs, errors


def ms(run):
    return run["real_time"] * UNIT_TO_MS[run.get("time_unit", "ns")]


def text(results, name):
    path = results / name
    return path.read_text() if path.exists() else ""


def fmt(value, unit):
    return "n/a" if value is None else f"{value:,.1f} {unit}"


def ratio(a, b):
    return "n/a" if a is None or b is None or b == 0 else f"{a / b:.2f}"


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    results = pathlib.Path(args[0])
    runs, errors = load_runs(results)
    if check:
        for error in errors:
            print(f"benchmark error: {error}")
        print(f"{len(runs)} benchmark runs, {len(errors)} errors")
        return 1 if errors or not runs else 0

    def get(family, arg=None):
        return runs.get((family, arg))

    rows = []
    for size, label in (("1048576", "1 MB"), ("20971520", "20 MB")):
        native, lp = get("BM_NativeJob", size), get("BM_LpCommand", size)
        a = ms(native) if native else None
        b = ms(lp) if lp else None
        rows.append((f"Print job {label}: native path vs `lp`", fmt(a, "ms"), fmt(b, "ms"),
                     ratio(a, b)))
    for size, label in (("1048576", "1 MB"), ("20971520", "20 MB")):
        dec, cpy = get("BM_Decode", size), get("BM_Memcpy", size)
        a = dec["bytes_per_second"] / 1e6 if dec else None
        b = cpy["bytes_per_second"] / 1e6 if cpy else None
        rows.append((f"Base64 decode {label} vs memcpy", fmt(a, "MB/s"), fmt(b, "MB/s"),
                     ratio(a, b)))
    save, logs = get("BM_SaveFullLog"), get("BM_GetPrintLogs")
    rows.append(("State save, 200 log entries (vs get_print_logs)",
                 fmt(ms(save) if save else None, "ms"), fmt(ms(logs) if logs else None, "ms"),
                 ratio(ms(save) if save else None, ms(logs) if logs else None)))
    idle = get("BM_MainLoopLatencyIdle")
    for arg, label in (("1", "replies + log reload"), ("0", "replies only")):
        lat = get("BM_MainLoopLatencyDuring50Jobs", arg)
        worst = lat.get("worst_ms") if lat else None
        rows.append((f"Main loop worst lateness, 50 jobs at once, {label} (vs 50 ms aim)",
                     fmt(worst, "ms"), "50.0 ms", ratio(worst, 50.0)))
        rows.append((f"Main loop mean lateness, 50 jobs at once, {label} (vs idle loop)",
                     fmt(lat.get("mean_ms") if lat else None, "ms"),
                     fmt(idle.get("mean_ms") if idle else None, "ms"),
                     ratio(lat.get("mean_ms") if lat else None,
                           idle.get("mean_ms") if idle else None)))
    rows.append(("Main loop worst lateness, idle loop (machine noise)",
                 fmt(idle.get("worst_ms") if idle else None, "ms"), "", ""))

    figures = {}
    for line in text(results, "app-figures.txt").splitlines():
        m = re.match(r"(\w+)\s+launch-to-load\s+([\d.]+) ms\s+idle PSS\s+([\d.]+) MB", line)
        if m:
            figures[m.group(1)] = (float(m.group(2)), float(m.group(3)))
    app, base = figures.get("app"), figures.get("baseline")
    rows.append(("Launch to page ready: app vs bare WebKitGTK window",
                 fmt(app[0] if app else None, "ms"), fmt(base[0] if base else None, "ms"),
                 ratio(app[0] if app else None, base[0] if base else None)))
    rows.append(("Idle PSS, all processes: app vs bare WebKitGTK window",
                 fmt(app[1] if app else None, "MB"), fmt(base[1] if base else None, "MB"),
                 ratio(app[1] if app else None, base[1] if base else None)))
    floor = figures.get("floor")
    rows.append(("Idle PSS, all processes: the bare window under the app's switches vs bare",
                 fmt(floor[1] if floor else None, "MB"), fmt(base[1] if base else None, "MB"),
                 ratio(floor[1] if floor else None, base[1] if base else None)))
    view = text(results, "app-figures.txt")
    shown = re.search(r"^shown\s+PSS\s+([\d.]+) MB", view, re.M)
    hidden = re.search(r"^hidden\s+PSS\s+([\d.]+) MB", view, re.M)
    a = float(hidden.group(1)) if hidden else None
    b = float(shown.group(1)) if shown else None
    rows.append(("PSS, all processes: app hidden 3 min vs shown", fmt(a, "MB"), fmt(b, "MB"),
                 ratio(a, b)))
    reopen = re.search(r"^reopen-to-load ([\d.]+) ms.*bare window launch-to-load ([\d.]+) ms",
                       view, re.M)
    a = float(reopen.group(1)) if reopen else None
    b = float(reopen.group(2)) if reopen else None
    rows.append(("Reopen to page ready vs bare WebKitGTK window launch", fmt(a, "ms"),
                 fmt(b, "ms"), ratio(a, b)))
    jobs = text(results, "job-figures.txt")
    for program in ("app", "agent"):
        big = re.search(rf"^{program}\s+big job .*frame ([\d.]+) MB.*total \+([\d.]+) MB", jobs,
                        re.M)
        a = float(big.group(2)) if big else None
        b = float(big.group(1)) if big else None
        rows.append((f"Peak RSS growth, 48 MB pdf_base64 job, {program} (vs frame)", fmt(a, "MB"),
                     fmt(b, "MB"), ratio(a, b)))
        push = re.search(rf"^{program}\s+push-to-print_status\s+([\d.]+) ms\s+lp\s+([\d.]+) ms",
                         jobs, re.M)
        a = float(push.group(1)) if push else None
        b = float(push.group(2)) if push else None
        rows.append((f"Push to print_status, 100 KB PDF, {program} vs `lp`", fmt(a, "ms"),
                     fmt(b, "ms"), ratio(a, b)))
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text(results, "download-rss.txt"))
    doc = re.search(r"document: (\d+) MB", text(results, "download-rss.txt"))
    peak = int(rss.group(1)) / 1024 if rss else None
    size = float(doc.group(1)) if doc else None
    rows.append(("Peak RSS of a 200 MB pdf_uri job (vs document size)", fmt(peak, "MB"),
                 fmt(size, "MB"), ratio(peak, size)))

    print("| Figure | Hollin | Reference | Ratio |")
    print("|---|---:|---:|---:|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    for error in errors:
        print(f"\nbenchmark error: {error}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
