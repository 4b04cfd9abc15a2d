#!/usr/bin/env bash
# Sets up and runs the main job: installs what building and running needs,
# makes a Release build and runs `lumo` with the arguments given (try
# `./run.sh --help`). lumo runs in the caller's folder: relative paths, and
# the default output folder of `lumo get`, are the caller's.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"

"$ROOT/scripts/install-deps.sh" run >&2

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
BUILD="$ROOT/build/release"
LOG="$ROOT/build/release-build.log"
mkdir -p "$ROOT/build"
if [ ! -x "$BUILD/tools/lumo" ]; then
  echo "run.sh: building lumo (Release); the first build takes a few minutes..." >&2
fi
# The build speaks only when it fails.
if ! { cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF &&
       cmake --build "$BUILD" -j "$(nproc)" --target lumo; } >"$LOG" 2>&1; then
  cat "$LOG" >&2
  echo "run.sh: the build failed (its output is above and in $LOG)" >&2
  exit 1
fi
exec "$BUILD/tools/lumo" "$@"
