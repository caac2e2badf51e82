#!/usr/bin/env bash
# hollin-agent's link and stop under trouble: a handshake never answered, the
# retry delays while the broker refuses connections, and a SIGTERM with jobs
# behind slow document hosts.
#   bench/link-figures.sh [BUILD_DIR] [FAILURES]
# Runs bench/link-figures.py on a private cupsd, in a scratch world
# (tests/support/scrub-env) rather than the caller's session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
PYTHONDONTWRITEBYTECODE=1 exec "$root/tests/support/scrub-env" "$root/tests/support/with-cupsd" \
  /usr/bin/python3 "$root/bench/link-figures.py" "$build" "${2:-10}"
