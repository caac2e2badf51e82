#!/usr/bin/env bash
# The printer watch's cost at idle: CPU seconds per minute of `hollin-agent
# run` and of the private cupsd it asks, with 1 and with 50 queues.
#   bench/printer-watch-cpu.sh [BUILD_DIR] [SECONDS]
# Runs bench/printer_watch_cpu.py on a private cupsd in a scratch world
# (tests/support/scrub-env) rather than the caller's session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
PYTHONDONTWRITEBYTECODE=1 exec "$root/tests/support/scrub-env" "$root/tests/support/with-cupsd" \
  /usr/bin/python3 "$root/bench/printer_watch_cpu.py" "$build" "${2:-150}"
