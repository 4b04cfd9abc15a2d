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
cmake -S "$ROOT" -B "$ROOT/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >&2
cmake --build "$ROOT/build/release" -j "$(nproc)" --target lumo >&2
exec "$ROOT/build/release/tools/lumo" "$@"
