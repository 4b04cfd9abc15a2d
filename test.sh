#!/usr/bin/env bash
# Sets up and runs the tests: installs the dependencies, configures an
# AddressSanitizer + UndefinedBehaviorSanitizer build (with clang, which
# compiles the tests about twice as fast as g++, and with line tables for
# the sanitizers' reports rather than full debug information), builds it with
# all cores and runs every test with CTest. FUZZ=1 builds the libFuzzer targets
# with clang instead (into build/fuzz).
#
# `./test.sh --shipped` is the second pass: a Release build with the memory
# pool the program ships with (no system-heap stand-in, no sanitizers, in
# build/shipped) of the libraries that pool changes (the runtime and the
# download engine), whose tests it runs; the suites that run the whole
# program run in the first pass.
#
# `--build-only` (after `--shipped` for the second pass) sets up and builds
# without running the tests.
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$(pwd)"

SHIPPED=0
BUILD_ONLY=0
for arg in "$@"; do
  case "$arg" in
    --shipped) SHIPPED=1 ;;
    --build-only) BUILD_ONLY=1 ;;
    *) echo "test.sh: unknown option '$arg' (--shipped, --build-only)" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh test

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
JOBS="${JOBS:-$(nproc)}"
# Most suites wait on real servers, processes, the disk and their own time-outs
# (two suites at a time kept two cores less than busy), so CTest runs twice as
# many as there are cores, and three times as many on two cores or fewer,
# where two per core still left a fifth of the cores idle; the suites are made
# to hold at that load (the whole suite is run at -j16 on eight cores beside
# two builds, three processes a core, before a change lands).
# A suite under the sanitizers can take up to about a gigabyte: no more suites
# than gigabytes of memory available.
if [ -z "${TEST_JOBS:-}" ]; then
  TEST_JOBS=$((JOBS * 2))
  if [ "$JOBS" -le 2 ]; then TEST_JOBS=$((JOBS * 3)); fi
  MEM_GB=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo 2>/dev/null || echo 0)
  if [ "${MEM_GB:-0}" -ge 1 ] && [ "$MEM_GB" -lt "$TEST_JOBS" ]; then TEST_JOBS=$MEM_GB; fi
fi

if [ "${FUZZ:-0}" = "1" ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMO_FUZZ=ON -DLUMO_TESTS=OFF -DLUMO_SANITIZE=ON -DLUMO_POOL_SYSTEM_HEAP=ON
  cmake --build build/fuzz -j "$JOBS"
  echo "fuzz targets are in build/fuzz/fuzz/"
  exit 0
fi

if [ "$SHIPPED" = "1" ]; then
  cmake -S . -B build/shipped -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLUMO_SANITIZE=OFF -DLUMO_POOL_SYSTEM_HEAP=OFF -DLUMO_TESTS=ON -DLUMO_PROGRAM_TESTS=OFF
  cmake --build build/shipped -j "$JOBS" --target shipped_tests
  if [ "$BUILD_ONLY" = "1" ]; then exit 0; fi
  cd build/shipped
  ctest --output-on-failure -j "$TEST_JOBS" --timeout 600 -L '^(lumo_common|lumo_engine)$'
  exit 0
fi

# A build folder configured with another compiler starts again: CMake would
# drop this configuration's options along with the old cache.
if [ -f build/test/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' build/test/CMakeCache.txt; then
  rm -rf build/test
fi
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DLUMO_SANITIZE=ON -DLUMO_POOL_SYSTEM_HEAP=ON -DLUMO_TESTS=ON
cmake --build build/test -j "$JOBS"
if [ "$BUILD_ONLY" = "1" ]; then exit 0; fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build/test
ctest --output-on-failure -j "$TEST_JOBS" --timeout 600
