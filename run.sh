#!/usr/bin/env bash
# Sets up and runs the main job: installs what building and running needs,
# makes a Release build and runs `lumo` with the arguments given (try
# `./run.sh --help`). lumo runs in the caller's folder: relative paths, and
# the default output folder of `lumo get`, are the caller's.
#
# Without a command (`./run.sh`, `./run.sh --headless --script FILE`, a URL
# or a file) it starts the demo catalogue service on a free loopback port
# and the application against it, and stops the service when the
# application ends. `./run.sh get URL` downloads, as before.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"

"$ROOT/scripts/install-deps.sh" run >&2

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
BUILD="$ROOT/build/release"
LOG="$ROOT/build/release-build.log"
mkdir -p "$ROOT/build"
: >"$LOG"
if [ ! -f "$BUILD/build.ninja" ]; then
  echo "run.sh: configuring the Release build in $BUILD..." >&2
fi
if ! cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >>"$LOG" 2>&1; then
  cat "$LOG" >&2
  echo "run.sh: configuring the build failed (its output is above and in $LOG)" >&2
  exit 1
fi

# Builds a target, its output into the log. While it works, ninja's progress
# line ("[done/all] what it does") shows: kept up to date on one line of a
# terminal, otherwise written every 15 s. Nothing shows when there is nothing
# to do; a failure shows the build's messages.
build() {
  local target="$1" pid status line waited=0 tty=0 cols=80 shown=0
  if [ -t 2 ] && [ "${TERM:-dumb}" != dumb ]; then
    tty=1
    cols="$(tput cols 2>/dev/null || echo 80)"
  fi
  local from
  from="$(wc -l <"$LOG")"
  cmake --build "$BUILD" -j "$(nproc)" --target "$target" >>"$LOG" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 130' INT TERM
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.5
    waited=$((waited + 1))
    # The latest step, not counting the look at the build's own files.
    line="$(tail -n +"$((from + 1))" "$LOG" | grep '^\[[0-9]*/[0-9]*\] ' | grep -v '^\[[0-9]*/[0-9]*\] Re-\(checking globbed\|running CMake\)' | tail -n 1)"
    [ -n "$line" ] || continue
    if [ "$tty" = 1 ]; then
      printf '\r%s\033[K' "${line:0:$((cols - 1))}" >&2
      shown=1
    elif ((waited % 30 == 0)); then
      echo "run.sh: building $target, $((waited / 2)) s: $line" >&2
    fi
  done
  trap - INT TERM
  [ "$shown" = 1 ] && printf '\r\033[K' >&2
  wait "$pid" && status=0 || status=$?
  if [ "$status" != 0 ]; then
    tail -n +"$((from + 1))" "$LOG" | grep -v '^\[[0-9]*/[0-9]*\] ' | tail -n 40 >&2
    echo "run.sh: building $target failed (its messages are above; all of its output is in $LOG)" >&2
  fi
  return "$status"
}

if [ ! -x "$BUILD/tools/lumo" ]; then
  echo "run.sh: building lumo (Release); the first build takes a few minutes..." >&2
fi
build lumo || exit 1

case "${1:-}" in
  get|help|-h|--help|--version) exec "$BUILD/tools/lumo" "$@" ;;
esac
for a in "$@"; do
  # A service named by the caller replaces the demo.
  if [ "$a" = "--service" ]; then exec "$BUILD/tools/lumo" "$@"; fi
done

# The demo's media and pictures (made once by ffmpeg; the first time takes a
# minute or two): make_media.sh says what it makes as it goes.
if [ ! -f "$BUILD/demo_media/.stamp" ]; then
  echo "run.sh: making the demo catalogue's media (ffmpeg; a minute or two the first time)..." >&2
fi
if ! cmake --build "$BUILD" --target demo_media 2>&1 | tee -a "$LOG" | sed -u -n 's/^make_media.sh: /run.sh: demo media: /p' >&2; then
  tail -n 30 "$LOG" >&2
  echo "run.sh: making the demo media failed (see $LOG)" >&2
  exit 1
fi

# One ./run.sh per instance number: the first takes build/demo-home and the
# demo's log files, a second one running beside it takes build/demo-home-2
# and log files of its own (two applications in one home would share its
# sessions, databases and downloads), and its demo PC the next address. The
# instance holds its lock (inherited by the application and the servers) while
# it runs.
INSTANCE=1
while :; do
  exec {INSTANCE_LOCK}>"$ROOT/build/run-$INSTANCE.lock"
  flock -n "$INSTANCE_LOCK" && break
  exec {INSTANCE_LOCK}>&-
  INSTANCE=$((INSTANCE + 1))
  if [ "$INSTANCE" -gt 5 ]; then
    echo "run.sh: five ./run.sh already run here; end one of them first" >&2
    exit 1
  fi
done
SUFFIX=""
[ "$INSTANCE" = 1 ] || SUFFIX="-$INSTANCE"

# The demo's accounts (made on the first run, each with a random password;
# the file is readable by its owner only).
ACCOUNTS="$ROOT/build/demo-accounts.json"
/usr/bin/python3 "$ROOT/tools/demo_catalogue/make_accounts.py" "$ACCOUNTS"

# The demo catalogue service, on a port the system picks (its first line).
SERVICE_LOG="$ROOT/build/demo-service$SUFFIX.log"
/usr/bin/python3 "$ROOT/tools/demo_catalogue/serve.py" --port 0 --media "$BUILD/demo_media" \
  --accounts "$ACCOUNTS" --report-log "$ROOT/build/demo-reports$SUFFIX.log" >"$SERVICE_LOG.port" 2>"$SERVICE_LOG" &
SERVICE_PID=$!
stop_service() { kill "$SERVICE_PID" 2>/dev/null || true; wait "$SERVICE_PID" 2>/dev/null || true; }
trap stop_service EXIT
trap 'exit 130' INT TERM
PORT=""
for _ in $(seq 1 100); do
  PORT="$(head -n1 "$SERVICE_LOG.port" 2>/dev/null || true)"
  [ -n "$PORT" ] && break
  if ! kill -0 "$SERVICE_PID" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$PORT" ]; then
  cat "$SERVICE_LOG" >&2
  echo "run.sh: the demo catalogue service did not start (its output is above and in $SERVICE_LOG)" >&2
  exit 1
fi
echo "run.sh: demo catalogue service on http://127.0.0.1:$PORT (stopped when the application ends)" >&2

# The application runs in a home of its own, so that the demo's accounts and
# sessions never mix with a real home; its task manager's member endpoints
# name the demo (read once, when the task manager starts).
if [ -z "${LUMO_HOME:-}" ]; then
  export LUMO_HOME="$ROOT/build/demo-home$SUFFIX"
  if [ "$INSTANCE" != 1 ]; then
    echo "run.sh: another ./run.sh runs with build/demo-home; this one takes a home of its own, $LUMO_HOME" >&2
  fi
fi
mkdir -p "$LUMO_HOME"
/usr/bin/python3 "$ROOT/tools/demo_catalogue/member_config.py" "$LUMO_HOME" "$PORT"
LOG_NOTE=" (its log: $LUMO_HOME/lumo.log)"
for a in "$@"; do [ "$a" = "--verbose" ] && LOG_NOTE=""; done
case "${LUMO_VERBOSE:-0}" in 0|"") ;; *) LOG_NOTE="" ;; esac
echo "run.sh: the application's home is $LUMO_HOME$LOG_NOTE; log in with an account of $ACCOUNTS (demo@lumo.test or basic@lumo.test)" >&2

# The demo's PC that shares videos: "演示用户" on 127.0.0.2:1562 (a second
# instance's on 127.0.0.3, and so on) with a password made for this run; the
# share tab searches 127.0.0.0/29 for it (unless the caller names a subnet
# with --lan-subnet).
PC_ARGS=()
lan_subnet_given=0
for a in "$@"; do [ "$a" = "--lan-subnet" ] && lan_subnet_given=1; done
if [ "$lan_subnet_given" = 0 ]; then
  PC_PASSWORD="demo$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')"
  PC_LOG="$ROOT/build/demo-pc$SUFFIX.log"
  PC_ADDRESS="127.0.0.$((INSTANCE + 1))"
  PC_NAME="演示用户${SUFFIX/-/ }"
  /usr/bin/python3 "$ROOT/tools/demo_catalogue/pc_host.py" "$PC_ADDRESS" - "$PC_PASSWORD" - \
    --name "$PC_NAME" --media "$BUILD/demo_media" >"$PC_LOG" 2>&1 &
  PC_PID=$!
  stop_all() { kill "$PC_PID" 2>/dev/null || true; wait "$PC_PID" 2>/dev/null || true; stop_service; }
  trap stop_all EXIT
  for _ in $(seq 1 50); do
    grep -q '^ready' "$PC_LOG" 2>/dev/null && break
    kill -0 "$PC_PID" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q '^ready' "$PC_LOG" 2>/dev/null; then
    echo "run.sh: demo PC \"$PC_NAME\" shares videos at $PC_ADDRESS (password: $PC_PASSWORD)" >&2
    PC_ARGS=(--lan-subnet 127.0.0.0/29)
  else
    echo "run.sh: the demo PC did not start (port 1562 of $PC_ADDRESS in use?); the share tab searches the real network (see $PC_LOG)" >&2
  fi
fi

# The application runs as a child this script waits for, so that a TERM or
# INT sent to the script ends the application at once (and then the demo's
# servers), rather than after the application has ended by itself.
"$BUILD/tools/lumo" --service "http://127.0.0.1:$PORT" "${PC_ARGS[@]}" "$@" <&0 &
APP_PID=$!
trap 'kill -TERM "$APP_PID" 2>/dev/null || true' INT TERM
while :; do
  wait "$APP_PID" && status=0 || status=$?
  kill -0 "$APP_PID" 2>/dev/null || break
done
exit "$status"
