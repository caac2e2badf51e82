#!/usr/bin/env bash
# hollin-agent against the desktop app: start-to-register and idle PSS.
#   bench/agent-figures.sh [BUILD_DIR] [RUNS]
# Runs bench/agent-figures.py on a private X display, session bus and cupsd,
# in a scratch world (tests/support/scrub-env) rather than the caller's session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
PYTHONDONTWRITEBYTECODE=1 exec "$root/tests/support/scrub-env" "$root/tests/support/with-xvfb" \
  "$root/tests/support/with-session-bus" "$root/tests/support/with-cupsd" /usr/bin/python3 "$root/bench/agent-figures.py" "$build" "${2:-5}"
