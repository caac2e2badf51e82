#!/usr/bin/env bash
# Launch-to-load time and idle memory of the app against a minimal WebKitGTK
# window (bench/baseline_window), measured in the same run, alternating; and
# beside them the floor: that window under the app's engine switches
# (floor-window), what the app would weigh with a blank page and no engine.
#   bench/app-figures.sh [BUILD_DIR] [RUNS]
# Memory: PSS summed over the program's whole process tree (UI, WebKit web and
# network processes) after IDLE_SECONDS of idling past the load event.
# Then, by bench/view-figures.py, the app in the tray: PSS of all processes
# after 3 minutes hidden against shown, and reopening the window to the
# page's load against a bare window's launch (signed in to the fake service).
# PHASES="launch view" (the default) picks which parts run.
# Runs itself on a private X display and session bus, in a scratch world
# (tests/support/scrub-env) rather than the caller's session. VERBOSE=1 also prints
# each process's PSS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-9}
IDLE_SECONDS=${IDLE_SECONDS:-5}
PHASES=${PHASES:-launch view}

if [[ -z "${HOLLIN_FIGURES_INNER:-}" ]]; then
  export HOLLIN_FIGURES_INNER=1
  exec "$root/tests/support/scrub-env" "$root/tests/support/with-xvfb" \
    "$root/tests/support/with-session-bus" "$0" "$build" "$runs"
fi

app="$build/src/app/hollin-app"
baseline="$build/bench/baseline_window/baseline-window"
floor="$build/bench/baseline_window/floor-window"
for bin in "$app" "$baseline" "$floor"; do
  [[ -x "$bin" ]] || { echo "missing $bin: build it first" >&2; exit 1; }
done

descendants() {  # the pid and all its descendants
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid"); do descendants "$child"; done
}

# The WebKit helpers may still be writing into the scratch home for a moment
# after the program has gone.
remove_scratch() { rm -rf "$1" 2>/dev/null || { sleep 1; rm -rf "$1"; }; }

pss_kb() {  # summed PSS of a process tree, in kB
  local total=0 pid kb
  for pid in $(descendants "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    [[ -n "${VERBOSE:-}" ]] && echo "  $(cat "/proc/$pid/comm" 2>/dev/null) ${kb:-0} kB" >&2
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# One run: prints "<launch-to-load ms> <idle PSS kB> <process count> <UI max RSS kB>".
# The program runs under /usr/bin/time -v, whose maximum resident set size of
# the UI process is reported beside the PSS sum (time itself is not counted).
measure() {
  local scratch out timer pid start loaded
  scratch=$(mktemp -d)
  out="$scratch/out"
  start=${EPOCHREALTIME/./}
  HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
    XDG_CONFIG_HOME="$scratch/config" HOLLIN_REPORT_LOAD=1 \
    HOLLIN_SERVICE_URL=http://127.0.0.1:9 /usr/bin/time -v -o "$scratch/time" "$@" \
    >"$out" 2>"$scratch/err" &
  timer=$!
  for _ in $(seq 1 600); do
    grep -q '^load-finished' "$out" && break
    sleep 0.05
  done
  pid=$(ps -o pid= --ppid "$timer" | tr -d ' ')
  loaded=$(awk '/^load-finished/ {print $2; exit}' "$out")
  if [[ -z "$loaded" || -z "$pid" ]]; then
    echo "no load event from $1" >&2; cat "$scratch/err" >&2
    kill "$timer" ${pid:+"$pid"} 2>/dev/null; wait "$timer" 2>/dev/null || true
    remove_scratch "$scratch"; return 1
  fi
  sleep "$IDLE_SECONDS"
  local figures
  figures="$(((loaded - start) / 1000)) $(pss_kb "$pid") $(descendants "$pid" | wc -l)"
  kill "$pid"
  wait "$timer" 2>/dev/null || true
  echo "$figures $(awk -F': ' '/Maximum resident set size/ {print $2}' "$scratch/time")"
  remove_scratch "$scratch"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

if [[ " $PHASES " != *" launch "* ]]; then
  [[ " $PHASES " == *" view "* ]] || exit 0
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  PYTHONDONTWRITEBYTECODE=1 exec timeout 1800 /usr/bin/python3 "$root/bench/view-figures.py" "$build" "$runs"
fi

: >/tmp/hollin-figures.$$.app
: >/tmp/hollin-figures.$$.base
: >/tmp/hollin-figures.$$.floor
trap 'rm -f /tmp/hollin-figures.$$.*' EXIT
for i in $(seq 1 "$runs"); do
  measure "$baseline" >>/tmp/hollin-figures.$$.base
  measure "$floor" >>/tmp/hollin-figures.$$.floor
  measure "$app" >>/tmp/hollin-figures.$$.app
done

report() {
  local file=$1 name=$2
  local ms kb procs rss
  ms=$(cut -d' ' -f1 "$file" | median)
  kb=$(cut -d' ' -f2 "$file" | median)
  procs=$(cut -d' ' -f3 "$file" | median)
  rss=$(cut -d' ' -f4 "$file" | median)
  printf '%-10s launch-to-load %6s ms   idle PSS %8.1f MB   processes %s   UI max RSS (time -v) %6.1f MB\n' \
    "$name" "$ms" "$(awk -v kb="$kb" 'BEGIN {print kb / 1024}')" "$procs" \
    "$(awk -v kb="$rss" 'BEGIN {print kb / 1024}')"
}
echo "median of $runs runs each, idle $IDLE_SECONDS s after load:"
report /tmp/hollin-figures.$$.base baseline
report /tmp/hollin-figures.$$.floor floor
report /tmp/hollin-figures.$$.app app
app_ms=$(cut -d' ' -f1 /tmp/hollin-figures.$$.app | median)
base_ms=$(cut -d' ' -f1 /tmp/hollin-figures.$$.base | median)
app_kb=$(cut -d' ' -f2 /tmp/hollin-figures.$$.app | median)
base_kb=$(cut -d' ' -f2 /tmp/hollin-figures.$$.base | median)
floor_kb=$(cut -d' ' -f2 /tmp/hollin-figures.$$.floor | median)
printf 'ratios     launch %.2fx (target <= 1.0)   memory %.3fx (target <= 0.75)   floor memory %.3fx\n' \
  "$(awk -v a="$app_ms" -v b="$base_ms" 'BEGIN {print a / b}')" \
  "$(awk -v a="$app_kb" -v b="$base_kb" 'BEGIN {print a / b}')" \
  "$(awk -v a="$floor_kb" -v b="$base_kb" 'BEGIN {print a / b}')"

if [[ " $PHASES " == *" view "* ]]; then
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  PYTHONDONTWRITEBYTECODE=1 timeout 1800 /usr/bin/python3 "$root/bench/view-figures.py" "$build" "$runs"
fi
