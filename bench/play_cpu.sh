#!/usr/bin/env bash
# What a playing title costs: the CPU of `lumo FILE` (the full-screen player
# of the application's 1024 x 768 window) against `ffplay -x 1024 -y 768` on
# the same file, both shown in one Xvfb (1280x1024x24, Mesa's software GL),
# sound off in both (the files carry no sound). Each process's CPU is
# averaged by pidstat over the same steady window (from SETTLE seconds after
# the start, for WINDOW seconds). Beside them: the small player of a title's
# detail page and the idle recommendation page (goal: at most 2 %).
#
#   bench/play_cpu.sh [BUILD] [ROUNDS]
#
# BUILD is a build tree holding tools/lumo and demo_media (default
# build/release, which ./run.sh makes); ROUNDS the rounds of every
# measurement (default 3), lumo and ffplay in turn within a round; the
# table gives the median of the rounds. DISPLAY_NUMBER names the Xvfb
# display to use (default: the first free one Xvfb finds); SETTLE and WINDOW
# the steady window (default 10 and 20 s). The files: the 640x360 demo title
# looped to 80 s, and 80 s of ffmpeg's testsrc2 at 1280x720, 25 fps, H.264.
# SHOTS=DIR keeps a picture of the screen at the end of each measurement
# (ImageMagick's import). Needs Xvfb, pidstat (sysstat), xdotool and ffplay.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/release}"
ROUNDS="${2:-3}"
SETTLE="${SETTLE:-10}"
WINDOW="${WINDOW:-20}"
LUMO="$BUILD/tools/lumo"
MEDIA="$BUILD/demo_media"
[ -x "$LUMO" ] || { echo "play_cpu.sh: no $LUMO (./run.sh --help builds it)" >&2; exit 1; }
[ -f "$MEDIA/.stamp" ] || { echo "play_cpu.sh: no demo media in $MEDIA (build the demo_media target)" >&2; exit 1; }
for tool in Xvfb pidstat xdotool ffplay ffmpeg; do
    command -v "$tool" >/dev/null || { echo "play_cpu.sh: $tool is missing (scripts/install-deps.sh test)" >&2; exit 1; }
done

work=$(mktemp -d "$ROOT/build/play_cpu_bench_XXXXXX")
service_pid=; xvfb_pid=; app_pid=
stop() { # pid: ends the process and waits for it
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    stop "$app_pid"
    stop "$service_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the display ------------------------------------------------------------
if [ -n "${DISPLAY_NUMBER:-}" ]; then
    Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    display=":$DISPLAY_NUMBER"
else
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    display=":$(head -n1 "$work/display")"
fi
for _ in $(seq 100); do DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.05; done
DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 ||
    { cat "$work/xvfb.log" >&2; echo "play_cpu.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=$display

# ---- the files --------------------------------------------------------------
FF=(ffmpeg -hide_banner -loglevel error -y)
"${FF[@]}" -stream_loop 3 -i "$MEDIA/titles/1002_2.mp4" -an -c copy "$work/demo_640x360.mp4"
"${FF[@]}" -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=80" -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p -g 50 -an "$work/test_1280x720.mp4"
files=("$work/demo_640x360.mp4" "$work/test_1280x720.mp4")
labels=("640x360 H.264, 25 fps (demo title looped)" "1280x720 H.264, 25 fps (testsrc2)")

# ---- the demo service ---------------------------------------------------------
/usr/bin/python3 "$ROOT/tools/demo_catalogue/serve.py" --port 0 --media "$MEDIA" >"$work/port" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n1 "$work/port")
[ -n "$port" ] || { cat "$work/service.log" >&2; echo "play_cpu.sh: the demo service did not start" >&2; exit 1; }

# ---- measuring ------------------------------------------------------------------
# The average %CPU (user + system) of pid over WINDOW seconds, after SETTLE
# seconds from now; empty when the process ended before the window closed.
cpu_of() {
    local pid=$1 settle=$2
    sleep "$settle"
    kill -0 "$pid" 2>/dev/null || return 0
    LC_ALL=C pidstat -u -p "$pid" 1 "$WINDOW" 2>/dev/null |
        awk '/^Average:/ && $3 == "'"$pid"'" { print $8 }'
}

# A fresh home (and run folder, so that no other lumo of this user takes the
# file over through its control socket) for every start.
fresh_env() {
    local d; d=$(mktemp -d "$work/home_XXXXXX")
    mkdir -p "$d/home" "$d/run"
    chmod 700 "$d/run"
    echo "$d"
}

start_lumo() { # args...: starts lumo against the demo service; sets app_pid
    local d; d=$(fresh_env)
    mkdir -p "$d/home/Library/Preferences"
    cp "$defaults" "$d/home/Library/Preferences/"
    LUMO_HOME="$d/home" XDG_RUNTIME_DIR="$d/run" "$LUMO" --service "http://127.0.0.1:$port" "$@" \
        >"$d/out" 2>&1 &
    app_pid=$!
}

# The first player of a home shows its guide (and waits for a tap) once, and
# notes so in the user defaults as the guide shows: one player started here
# until it has noted it gives the defaults every measured home starts with.
seed=$(fresh_env)
LUMO_HOME="$seed/home" XDG_RUNTIME_DIR="$seed/run" "$LUMO" --service "http://127.0.0.1:$port" "${files[0]}" \
    >"$seed/out" 2>&1 &
app_pid=$!
defaults="$seed/home/Library/Preferences/defaults.dat"
for _ in $(seq 300); do grep -qa guide_shown "$defaults" 2>/dev/null && break; sleep 0.1; done
stop "$app_pid"; app_pid=
grep -qa guide_shown "$defaults" 2>/dev/null ||
    { cat "$seed/out" >&2; echo "play_cpu.sh: the player's guide never showed" >&2; exit 1; }

# The pointer stays out of the window.
xdotool mousemove 1270 1010 >/dev/null 2>&1 || true

# SHOTS=DIR keeps a picture of the screen at the end of each measurement.
shot() { [ -z "${SHOTS:-}" ] || { mkdir -p "$SHOTS"; import -window root "$SHOTS/$1.png" 2>/dev/null || true; }; }

lumo_file() { # file name: %CPU of the full-screen player
    start_lumo "$1"
    cpu_of "$app_pid" "$SETTLE"
    shot "lumo-$2"
    stop "$app_pid"; app_pid=
}

ffplay_file() { # file name: %CPU of ffplay on it
    ffplay -hide_banner -loglevel error -an -x 1024 -y 768 "$1" >/dev/null 2>&1 &
    app_pid=$!
    cpu_of "$app_pid" "$SETTLE"
    shot "ffplay-$2"
    stop "$app_pid"; app_pid=
}

lumo_detail() { # %CPU of the detail page with its small player
    start_lumo "lumo://detail?type=1&movieId=1002"
    cpu_of "$app_pid" "$SETTLE"
    shot detail
    stop "$app_pid"; app_pid=
}

lumo_idle() { # %CPU of the recommendation page left alone
    start_lumo
    cpu_of "$app_pid" "$SETTLE"
    shot idle
    stop "$app_pid"; app_pid=
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }'; }

declare -A got
for round in $(seq "$ROUNDS"); do
    for i in "${!files[@]}"; do
        got[lumo$i]+=" $(lumo_file "${files[$i]}" "$i")"
        got[ffplay$i]+=" $(ffplay_file "${files[$i]}" "$i")"
    done
    got[detail]+=" $(lumo_detail)"
    got[idle]+=" $(lumo_idle)"
    echo "play_cpu.sh: round $round of $ROUNDS done (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done

echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
echo "%CPU over ${WINDOW} s from ${SETTLE} s after the start; median of $ROUNDS rounds (each round's figures in brackets)"
echo
echo "| title | lumo FILE (full-screen player) | ffplay -x 1024 -y 768 | ratio |"
echo "|---|---|---|---|"
for i in "${!files[@]}"; do
    l=$(echo "${got[lumo$i]}" | median); f=$(echo "${got[ffplay$i]}" | median)
    r=$(awk -v l="$l" -v f="$f" 'BEGIN { if (l != "" && f > 0) printf "%.2f", l / f; else print "-" }')
    echo "| ${labels[$i]} | $l % [${got[lumo$i]# }] | $f % [${got[ffplay$i]# }] | $r |"
done
echo
echo "| lumo, other screens | %CPU |"
echo "|---|---|"
echo "| detail page with its small player (title 1002) | $(echo "${got[detail]}" | median) % [${got[detail]# }] |"
echo "| idle recommendation page (goal <= 2 %) | $(echo "${got[idle]}" | median) % [${got[idle]# }] |"
