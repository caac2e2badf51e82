#!/usr/bin/env bash
# What one pushed job costs: the big job's peak RSS growth per process and
# push-to-print_status against lp, for the desktop app and hollin-agent.
#   bench/job-figures.sh [BUILD_DIR] [RUNS] [BIG_MB]
# Runs bench/job-figures.py on a private X display, session bus and cupsd.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
PYTHONDONTWRITEBYTECODE=1 exec "$root/tests/support/scrub-env" "$root/tests/support/with-xvfb" \
  "$root/tests/support/with-session-bus" "$root/tests/support/with-cupsd" \
  timeout 1800 /usr/bin/python3 "$root/bench/job-figures.py" "$build" "${2:-9}" "${3:-48}"
