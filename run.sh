#!/usr/bin/env bash
# Sets up and runs the main job: installs the dependencies, makes a Release
# build and runs `lumo` with the arguments given (try `./run.sh --help`).
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$(pwd)"

scripts/install-deps.sh >&2

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >&2
cmake --build build/release -j "$(nproc)" --target lumo >&2
exec build/release/tools/lumo "$@"
