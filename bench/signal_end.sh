#!/usr/bin/env bash
# How long the application takes to end after SIGTERM or SIGINT, in the
# four states of src/app/shell/tests/scripts/signal_end.script: idle on the
# home page, loading a page whose answer the service holds, playing a title,
# downloading one. The script runner of a test build drives the application
# of BUILD (default build/release, which ./run.sh makes) against the demo
# service, sends the signal once each state's snapshot is written and times
# the end; RUNS rounds (default 3), each state's times in a line.
#
#   bench/signal_end.sh [BUILD] [RUNS] [TEST_BUILD]
#
# TEST_BUILD holds the runner (default build/test, which ./test.sh makes).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/release}"
RUNS="${2:-3}"
TEST_BUILD="${3:-$ROOT/build/test}"
LUMO="$BUILD/tools/lumo"
RUNNER="$TEST_BUILD/src/test_support/lumo_script_runner"
SCRIPT="$ROOT/src/app/shell/tests/scripts/signal_end.script"
[ -x "$LUMO" ] || { echo "signal_end.sh: no $LUMO (./run.sh --help builds it)" >&2; exit 1; }
[ -x "$RUNNER" ] || { echo "signal_end.sh: no $RUNNER (./test.sh --build-only builds it)" >&2; exit 1; }

work=$(mktemp -d "$ROOT/build/signal_end_bench_XXXXXX")
trap 'rm -rf "$work"' EXIT
for run in $(seq "$RUNS"); do
    if ! "$RUNNER" "$LUMO" "$SCRIPT" "$work/shots$run" >"$work/out$run" 2>&1; then
        grep '^lumo_script_runner' "$work/out$run" >&2
        echo "signal_end.sh: round $run failed" >&2
        exit 1
    fi
    sed -n 's/^lumo_script_runner: lumo ended \([0-9.]*\) s after \(SIG[A-Z]*\) at \(.*\)$/\3 \2 \1/p' \
        "$work/out$run" >>"$work/times"
done
echo "end after the signal, $RUNS rounds ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
for state in $(awk '!seen[$1]++ { print $1 }' "$work/times"); do
    printf '  %-12s %-8s %s s\n' "$state" "$(awk -v s="$state" '$1 == s { print $2; exit }' "$work/times")" \
        "$(awk -v s="$state" '$1 == s { printf "%s%s", sep, $3; sep = " " }' "$work/times")"
done
