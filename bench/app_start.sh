#!/usr/bin/env bash
# Application start: from the start of `lumo --headless` to the first
# composed page of the root controller, against the demo catalogue service
# on loopback. The headless script waits for the page and writes a snapshot
# of the window; the time is that of the snapshot file less the start, best
# and median of RUNS runs, each with fresh application folders. The page is
# composed as the poster's hand-over begins: its 0.5 s fade is added to
# reach the settled page. The waits the application makes on the way are
# reported apart: the main frame's window (loading_min_timeout of the demo's
# configuration, 2 s unless it says otherwise; a main frame that comes
# sooner ends it), the poster's 1.0 s after the logic's start signal (the
# main frame's end signal ends the poster sooner), and that fade.
#
#   bench/app_start.sh [BUILD] [RUNS] [QUERY]
#
# BUILD is a build tree holding tools/lumo and demo_media (default
# build/release, which ./run.sh makes); QUERY the view the page is known by
# (default: the home page's first row title "热播", which shows once its rows
# are loaded).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/release}"
RUNS="${2:-5}"
QUERY="${3:-text:热播}"
LUMO="$BUILD/tools/lumo"
MEDIA="$BUILD/demo_media"
[ -x "$LUMO" ] || { echo "app_start.sh: no $LUMO (./run.sh --help builds it)" >&2; exit 1; }
[ -f "$MEDIA/.stamp" ] || { echo "app_start.sh: no demo media in $MEDIA (build the demo_media target)" >&2; exit 1; }

work=$(mktemp -d "$ROOT/build/app_start_bench_XXXXXX")
service_pid=
cleanup() {
    if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$ROOT/tools/demo_catalogue/serve.py" --media "$MEDIA" >"$work/port" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n1 "$work/port")
[ -n "$port" ] || { cat "$work/service.log" >&2; echo "app_start.sh: the demo service did not start" >&2; exit 1; }

min_wait=$(sed -n 's/.*<loading_min_timeout value="\([0-9]*\)".*/\1/p' \
    "$ROOT/tools/demo_catalogue/documents/xml3_7/app_config.xml" | head -n1)
min_wait=${min_wait:-2}

printf 'wait-for %s 30\nsnapshot first-page\nquit\n' "$QUERY" >"$work/script"
times=()
for run in $(seq "$RUNS"); do
    home="$work/home$run"
    mkdir -p "$home" "$work/shots$run"
    start=$(date +%s.%N)
    status=0
    LUMO_HOME="$home" "$LUMO" --headless --service "http://127.0.0.1:$port" --script "$work/script" \
        --snapshot-dir "$work/shots$run" >"$work/out$run" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || [ ! -f "$work/shots$run/first-page.png" ]; then
        cat "$work/out$run" >&2
        echo "app_start.sh: run $run ended with status $status and no composed page" >&2
        exit 1
    fi
    shot=$(stat -c %.9Y "$work/shots$run/first-page.png")
    times+=("$(awk -v a="$shot" -v b="$start" 'BEGIN { printf "%.6f", a - b }')")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
best=$(echo "$sorted" | head -n1)
median=$(echo "$sorted" | sed -n "$(( (RUNS + 1) / 2 ))p")
fade=0.5
poster=1.0
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
printf 'start to the first composed root-controller page (%s runs): best %.3f s, median %.3f s\n' "$RUNS" "$best" "$median"
printf '  with the hand-over fade (%.1f s) settled: best %s s, median %s s\n' "$fade" "$(add "$best" "$fade")" \
    "$(add "$median" "$fade")"
printf '  waits of the application on the way (they overlap): the main frame window up to %d s, the poster %.1f s after\n' \
    "$min_wait" "$poster"
printf '  the start signal unless the main frame came first, the fade %.1f s\n' "$fade"
