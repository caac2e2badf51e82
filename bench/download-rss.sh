#!/usr/bin/env bash
# Peak RSS of one "pdf_uri" job whose document is 200 MB, served from
# 127.0.0.1 and printed to a queue of a private cupsd. The body goes straight
# to the temporary file, so the peak should stay far below the document size.
#   bench/download-rss.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
size_mb=${2:-200}
work=$(mktemp -d "${TMPDIR:-/tmp}/hollin-rss.XXXXXX")
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

{ printf '%%PDF-1.4\n'; head -c "$((size_mb * 1024 * 1024))" /dev/zero | tr '\0' 'x'; } >"$work/big.pdf"
port_file="$work/port"
/usr/bin/python3 - "$work" "$port_file" <<'PY' &
import functools, http.server, sys
root, port_file = sys.argv[1], sys.argv[2]
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
handler = functools.partial(Quiet, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 1 100); do [[ -s "$port_file" ]] && break; sleep 0.1; done
[[ -s "$port_file" ]] || { echo "download-rss: server did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$port_file")/big.pdf"

"$here/tests/support/scrub-env" "$here/tests/support/with-cupsd" bash -c '
  set -e
  lpadmin -p Bench_Q -E -v "file://$HOLLIN_CUPS_DIR/out/bench.prn" -D "Bench Queue"
  /usr/bin/time -v "$1" --rss-job "$2" Bench_Q 2>"$3/time.txt"
  cancel -a -x || true
' rss "$build/bench/print_job_bench" "$url" "$work"
grep -E 'Maximum resident set size|Elapsed' "$work/time.txt"
echo "document: $((size_mb)) MB + 9 bytes"
