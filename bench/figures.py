"""What the figure scripts (agent-figures.py, job-figures.py, view-figures.py)
share: a signed-in scratch home, the processes of a program, medians, and
stopping a program."""

import json
import os
import pathlib
import subprocess
import tempfile


def signed_in_home(service, printer, prefix):
    """A scratch home signed in to `service` with `printer` selected, as
    `login` and `select` leave it."""
    scratch = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    data = scratch / "data" / "corvanta"
    data.mkdir(parents=True)
    acct = service.account
    (data / "settings.json").write_text(json.dumps({
        "settings": {"selected_printers": [printer], "broker_client_id": acct.client_id,
                     "socket_token": acct.socket_token},
        "print_logs": []}))
    return scratch


def home_env(scratch, service, **extra):
    """The environment of a program run in the home `scratch` against `service`."""
    return dict(os.environ, HOME=str(scratch), XDG_DATA_HOME=str(scratch / "data"),
                XDG_CACHE_HOME=str(scratch / "cache"), XDG_CONFIG_HOME=str(scratch / "config"),
                HOLLIN_SERVICE_URL=service.base_url, **extra)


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
