"""What the figure scripts (agent-figures.py, job-figures.py, view-figures.py)
share: the processes of a program, medians, and stopping a program."""

import subprocess


def descendants(pid):
    """The pid and all its descendants."""
    found = [pid]
    for child in subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True,
                                text=True).stdout.split():
        found += descendants(int(child))
    return found


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def stop(proc):
    """SIGTERM, then SIGKILL if the program has not ended within 40 s."""
    proc.terminate()
    try:
        proc.wait(40)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(10)
