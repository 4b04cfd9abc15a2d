#!/usr/bin/env bash
# Tries the README's commands as a newcomer would on a fresh Debian 12
# machine: makes a minimal Debian 12 root with debootstrap (from the Debian
# sources of this machine's apt), installs only git, ca-certificates and sudo
# in it, adds a user who may use sudo, clones this checkout's commit into
# that user's home and runs there, as that user,
#
#   ./run.sh --help
#   ./run.sh --headless --script FIRST_PAGE --snapshot-dir DIR   (the first page's snapshot)
#   ./test.sh
#
# printing each command's wall time and result. The snapshot and each
# command's output land in build/fresh-machine/ of this checkout. The root
# is unmounted and removed at the end, whatever happened (--keep leaves it).
# Not part of CI: it downloads a Debian system and builds everything from
# nothing (most of an hour).
#
#   scripts/fresh-machine-check.sh [--keep] [--as-root] [--root DIR]
#
#   --keep      leave the root (and its mounts undone) for a look afterwards
#   --as-root   run the commands as root in the root rather than as a user
#   --root DIR  where to make the root (default: a new folder in /var/tmp)
#
# JOBS and TEST_JOBS, when set, reach ./test.sh (see there). Needs root
# (it asks sudo when not) and debootstrap (installed when missing).
set -euo pipefail

CHECKOUT="$(cd "$(dirname "$0")/.." && pwd)"
KEEP=0
AS_ROOT=0
ROOT=""
while (($#)); do
  case "$1" in
    --keep) KEEP=1 ;;
    --as-root) AS_ROOT=1 ;;
    --root) ROOT="${2:?--root needs a folder}"; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "fresh-machine-check: unknown option '$1' (--keep, --as-root, --root DIR)" >&2; exit 2 ;;
  esac
  shift
done

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=JOBS,TEST_JOBS "$0" "$@"
fi
if ! command -v debootstrap >/dev/null; then
  echo "fresh-machine-check: installing debootstrap" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >&2
fi

OUT="$CHECKOUT/build/fresh-machine"
rm -rf "$OUT"
mkdir -p "$OUT"
if [ -z "$ROOT" ]; then
  ROOT="$(mktemp -d /var/tmp/lumo-fresh.XXXXXX)"
else
  mkdir -p "$ROOT"
  if [ -n "$(ls -A "$ROOT")" ]; then
    echo "fresh-machine-check: $ROOT is not empty" >&2
    exit 2
  fi
fi
ROOT="$(cd "$ROOT" && pwd)"
# The root is the system's /: mktemp made it for its owner only, and the
# newcomer could not even start a program in it.
chmod 0755 "$ROOT"
USER_NAME=newcomer
USER_HOME=/home/$USER_NAME
[ "$AS_ROOT" = 1 ] && USER_HOME=/root

# The Debian entries of this machine's apt sources (one-line and deb822
# forms), as "URI SUITE COMPONENTS..." lines: only Debian 12's suites, so
# that other vendors' entries (and their keys) stay out of the root.
debian_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $3 ~ /^bookworm([-\/].*)?$/ {
      line = $2; for (i = 3; i <= NF; i++) line = line " " $i; print line }'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; suites = ""; comps = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          split($i, kv, ":"); key = tolower(kv[1]); val = substr($i, length(kv[1]) + 2)
          gsub(/^[ \t]+|[ \t]+$/, "", val)
          if (key == "types") types = val; else if (key == "uris") uris = val
          else if (key == "suites") suites = val; else if (key == "components") comps = val
          else if (key == "enabled") enabled = tolower(val)
        }
        if (enabled == "no" || (" " types " ") !~ / deb /) next
        nu = split(uris, u, " "); ns = split(suites, s, " ")
        for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++)
          if (s[b] ~ /^bookworm([-\/].*)?$/) print u[a] " " s[b] " " comps
      }' "$f"
  done
}

SOURCES="$(debian_sources | awk '!seen[$0]++')"
MIRROR="$(awk '$2 == "bookworm" { print $1; exit }' <<<"$SOURCES")"
if [ -z "$MIRROR" ]; then
  MIRROR=http://deb.debian.org/debian
  SOURCES="$MIRROR bookworm main"
fi

STEP_PID=""
# Undone at the end: processes left in the root (by their ids), its mounts
# (innermost first), the root itself.
cleanup() {
  local pid mounts m
  set +e
  [ -n "$STEP_PID" ] && kill "$STEP_PID" 2>/dev/null
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$ROOT" ] && kill -KILL "$pid" 2>/dev/null
  done
  mounts="$(awk -v r="$ROOT" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r)"
  for m in $mounts; do umount "$m" 2>/dev/null || umount -l "$m"; done
  if awk -v r="$ROOT" '$2 == r || index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    echo "fresh-machine-check: something is still mounted under $ROOT; it is left there" >&2
  elif [ "$KEEP" = 1 ]; then
    echo "fresh-machine-check: the root is kept in $ROOT" >&2
  else
    rm -rf --one-file-system "$ROOT"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

seconds() { date +%s.%N; }
duration() { awk -v s="$1" -v e="$2" 'BEGIN { t = e - s; printf "%dm%04.1fs", int(t / 60), t - 60 * int(t / 60) }'; }

RESULTS=()
FAILED=0
# step NAME LOG COMMAND...: runs the command, its output into LOG; says how
# long it took and how it ended.
step() {
  local name="$1" log="$2" start end status
  shift 2
  echo "fresh-machine-check: $name ..." >&2
  start="$(seconds)"
  # In the background so that -e holds inside the step (it is off for a
  # command whose status is tested).
  ( set -e; "$@" ) >"$log" 2>&1 </dev/null &
  STEP_PID=$!
  wait "$STEP_PID" && status=0 || status=$?
  STEP_PID=""
  end="$(seconds)"
  RESULTS+=("$(printf '%-62s %10s  %s' "$name" "$(duration "$start" "$end")" \
    "$([ "$status" = 0 ] && echo ok || echo "FAILED (exit $status)")")")
  echo "fresh-machine-check: ${RESULTS[-1]}" >&2
  if [ "$status" != 0 ]; then
    FAILED=1
    tail -n 25 "$log" | sed 's/^/  | /' >&2
    echo "  (the whole output is in $log)" >&2
  fi
  return "$status"
}

summary() {
  echo
  echo "fresh-machine-check: Debian 12 root from $MIRROR, $(nproc) cores"
  printf '%s\n' "${RESULTS[@]}"
  if [ "$FAILED" = 0 ]; then echo "all passed"; else echo "FAILED: the outputs are in $OUT"; fi
}

in_root() { chroot "$ROOT" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
as_user() {
  local env=(PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$USER_HOME" TERM=dumb)
  [ -n "${JOBS:-}" ] && env+=(JOBS="$JOBS")
  [ -n "${TEST_JOBS:-}" ] && env+=(TEST_JOBS="$TEST_JOBS")
  if [ "$AS_ROOT" = 1 ]; then
    chroot "$ROOT" /usr/bin/env -i "${env[@]}" USER=root /bin/bash -c "cd ~/lumo && $1"
  else
    chroot "$ROOT" /usr/sbin/runuser -u "$USER_NAME" -- /usr/bin/env -i "${env[@]}" USER="$USER_NAME" \
      /bin/bash -c "cd ~/lumo && $1"
  fi
}

prepare_root() {
  debootstrap --variant=minbase bookworm "$ROOT" "$MIRROR"
  sed 's/^/deb /' <<<"$SOURCES" >"$ROOT/etc/apt/sources.list"
  cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
  mount -t proc proc "$ROOT/proc"
  mount -t sysfs sysfs "$ROOT/sys"
  mkdir -p "$ROOT/dev/pts" "$ROOT/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$ROOT/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$ROOT/dev/shm"
  in_root apt-get update -qq
  in_root apt-get install -y -qq git ca-certificates sudo
}

add_user() {
  [ "$AS_ROOT" = 1 ] && return 0
  in_root useradd --create-home --shell /bin/bash "$USER_NAME"
  echo "$USER_NAME ALL=(ALL) NOPASSWD:ALL" >"$ROOT/etc/sudoers.d/$USER_NAME"
  chmod 0440 "$ROOT/etc/sudoers.d/$USER_NAME"
}

user_and_clone() {
  add_user
  clone_checkout
}

# The checkout's commit (what is committed, not what is being edited), cloned
# in the root by its own git from a bundle.
clone_checkout() {
  local branch
  branch="$(git -C "$CHECKOUT" rev-parse --abbrev-ref HEAD)"
  [ "$branch" = HEAD ] && branch=fresh-check && git -C "$CHECKOUT" branch -f "$branch" HEAD
  git -C "$CHECKOUT" bundle create "$ROOT/tmp/lumo.bundle" "$branch"
  chmod 0644 "$ROOT/tmp/lumo.bundle"
  as_user_home "git clone --branch '$branch' /tmp/lumo.bundle lumo"
}
as_user_home() {
  if [ "$AS_ROOT" = 1 ]; then
    chroot "$ROOT" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root /bin/bash -c "cd && $1"
  else
    chroot "$ROOT" /usr/sbin/runuser -u "$USER_NAME" -- /usr/bin/env -i PATH=/usr/bin:/bin HOME="$USER_HOME" \
      /bin/bash -c "cd && $1"
  fi
}

# The first page: the recommendation page with its posters.
FIRST_PAGE_SCRIPT='wait-for text:热播 120
sleep 3
wait 2
snapshot first-page
quit'

run_checks() {
  step "debootstrap --variant=minbase bookworm; git ca-certificates sudo" "$OUT/root.log" prepare_root || return 0
  step "a user who may use sudo; git clone" "$OUT/clone.log" user_and_clone || return 0
  step "./run.sh --help" "$OUT/run-help.log" as_user "./run.sh --help" || true
  printf '%s\n' "$FIRST_PAGE_SCRIPT" >"$ROOT/tmp/first-page.script"
  chmod 0644 "$ROOT/tmp/first-page.script"
  step "./run.sh --headless --script first-page.script" "$OUT/run-headless.log" \
    as_user "./run.sh --headless --script /tmp/first-page.script --snapshot-dir ~/shots" || true
  cp "$ROOT$USER_HOME/shots/first-page.png" "$OUT/first-page.png" 2>/dev/null || true
  step "./test.sh" "$OUT/test.log" as_user "./test.sh" || true
  grep -E 'tests passed|tests failed' "$OUT/test.log" | tail -n 1 | sed 's/^/fresh-machine-check: /' >&2 || true
}

echo "fresh-machine-check: a Debian 12 root in $ROOT (from $MIRROR); outputs in $OUT" >&2
run_checks
summary | tee "$OUT/summary.txt"
[ -f "$OUT/first-page.png" ] && echo "the first page's snapshot: $OUT/first-page.png"
exit "$FAILED"
