#!/usr/bin/env bash
# Wi-Fi transfer web server benchmark: the server in its host program against
# nginx (one worker, keepalive_timeout 0, access_log off, the same files),
# both on 127.0.0.1 in the same run, files and upload folders on tmpfs.
#
#   - requests per second for a 4 KiB index.html with wrk -H 'Connection: close'
#     at 1, 16 and 64 connections; the transfer rate of a 10 MiB file at 4;
#   - upload rate and server CPU seconds per GiB of one 1 GiB desktop-client
#     upload (curl -X POST -T f -H 'Cookie: KEY=bench' -H 'Expect:'), against
#     nginx taking the same file by PUT (dav_methods PUT, body buffer and
#     temporary path on the same tmpfs); eight such uploads at once; one form
#     upload of the same file (curl -F); the server's peak resident memory
#     after a 64 MiB and after the 1 GiB uploads.
#
# Every upload is compared with its source. Prints one line per figure with
# its ratio to nginx.
#
# usage: bench/wifi_server.sh [HOST_BINARY] [RUNS]
#   HOST_BINARY  a Release build of the server's host program
#                (default build/bench/src/logic/http_service_host; build it with
#                cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_BENCH=ON -DLUMO_TESTS=OFF
#                && cmake --build build/bench --target http_service_host)
#   RUNS         runs of each figure, the median is reported (default 3)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
host_bin=${1:-$here/build/bench/src/logic/http_service_host}
runs=${2:-3}

for tool in nginx curl wrk cmp /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "wifi_server.sh: $tool is missing" >&2; exit 2; }
done
[ -x "$host_bin" ] || { echo "wifi_server.sh: no host program at $host_bin" >&2; exit 2; }

work=$(mktemp -d /dev/shm/lumo_wifi_bench_XXXXXX)
chmod 755 "$work"
nginx_pid=
host_pid=
cleanup() {
    [ -n "$nginx_pid" ] && { kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; }
    if [ -n "$host_pid" ]; then
        exec 9>&- 2>/dev/null || true
        wait "$host_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
# CPU seconds (user + system) of a process so far.
cpu_of() {
    /usr/bin/python3 -c '
import os, sys
f = open("/proc/%s/stat" % sys.argv[1]).read().rsplit(")", 1)[1].split()
print((int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK"))' "$1"
}
peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { /usr/bin/python3 -c 'import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print("%.2f" % (a/b if b else 0))' "$1" "$2"; }
now() { date +%s.%N; }
elapsed() { /usr/bin/python3 -c 'import sys; print("%.3f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$1" "$2"; }

mkdir -p "$work/res/www" "$work/home/VERezu" "$work/nginx/up" "$work/nginx/tmp" "$work/src"
echo "making the files..." >&2
head -c 4096 /dev/urandom | base64 -w 76 | head -c 4096 >"$work/res/www/index.html"
head -c $((10 * 1024 * 1024)) /dev/urandom >"$work/res/www/big.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/src/gib.bin"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/src/small.bin"
chmod -R a+rX "$work"
# nginx's worker runs as an unprivileged user: it writes the uploads and its
# body buffers.
chmod 1777 "$work/nginx/up" "$work/nginx/tmp"

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<EOF
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/t2; fastcgi_temp_path $work/nginx/t3; uwsgi_temp_path $work/nginx/t4; scgi_temp_path $work/nginx/t5;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/res/www;
    location /up/ {
      root $work/nginx;
      dav_methods PUT;
      client_max_body_size 0;
      client_body_buffer_size 8k;
    }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!

host_port=$(free_port)
mkfifo "$work/host.in"
"$host_bin" --resources "$work/res/" --home "$work/home/" --first-port "$host_port" --ports 1 \
    <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
exec 9>"$work/host.in"
for _ in $(seq 100); do
    grep -q '^started 0' "$work/host.out" 2>/dev/null && curl -s -o /dev/null "http://127.0.0.1:$nginx_port/index.html" && break
    sleep 0.1
done
grep -q '^started 0' "$work/host.out" || { echo "the host did not start: $(cat "$work/host.out" "$work/host.err")" >&2; exit 1; }
nginx_worker=$(pgrep -P "$nginx_pid" | head -1)
host_url="http://127.0.0.1:$host_port"
nginx_url="http://127.0.0.1:$nginx_port"

report() { # name figure unit peer_figure
    printf '%-44s %12s %-8s nginx %12s  ratio %s\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")"
}

wrk_rps() { # url connections
    local threads=$(( $2 < 4 ? $2 : 4 ))
    wrk -t"$threads" -c"$2" -d5s -H 'Connection: close' "$1" | awk '/Requests\/sec/ {print $2}'
}
wrk_mbps() { # url connections
    wrk -t"$2" -c"$2" -d5s -H 'Connection: close' "$1" | awk '/Transfer\/sec/ {
        v=$2; if (v ~ /GB$/) {sub(/GB/,"",v); v*=1024} else if (v ~ /KB$/) {sub(/KB/,"",v); v/=1024} else sub(/MB/,"",v); print v}'
}

for c in 1 16 64; do
    ours=$(for _ in $(seq "$runs"); do wrk_rps "$host_url/index.html" "$c"; done | median)
    theirs=$(for _ in $(seq "$runs"); do wrk_rps "$nginx_url/index.html" "$c"; done | median)
    report "index.html (4 KiB), $c connections" "$ours" "req/s" "$theirs"
done
ours=$(for _ in $(seq "$runs"); do wrk_mbps "$host_url/big.bin" 4; done | median)
theirs=$(for _ in $(seq "$runs"); do wrk_mbps "$nginx_url/big.bin" 4; done | median)
report "10 MiB file, 4 connections" "$ours" "MiB/s" "$theirs"

# One upload: MiB/s and the server's CPU seconds per GiB.
upload_ours() { # source name
    local before t0 t1 after
    before=$(cpu_of "$host_pid"); t0=$(now)
    curl -sS -o /dev/null -X POST -T "$1" -H 'Cookie: KEY=bench' -H 'Expect:' "$host_url/$2"
    t1=$(now); after=$(cpu_of "$host_pid")
    cmp -s "$1" "$work/home/VERezu/$2" || echo "wifi_server.sh: upload $2 differs from its source" >&2
    echo "$(elapsed "$t0" "$t1") $(elapsed "$before" "$after")"
    rm -f "$work/home/VERezu/$2"
}
upload_theirs() { # source name
    local before t0 t1 after
    before=$(cpu_of "$nginx_worker"); t0=$(now)
    curl -sS -o /dev/null -T "$1" -H 'Expect:' "$nginx_url/up/$2"
    t1=$(now); after=$(cpu_of "$nginx_worker")
    cmp -s "$1" "$work/nginx/up/$2" || echo "wifi_server.sh: nginx's $2 differs from its source" >&2
    echo "$(elapsed "$t0" "$t1") $(elapsed "$before" "$after")"
    rm -f "$work/nginx/up/$2"
}
gib_mib=1024

upload_ours "$work/src/small.bin" small.bin >/dev/null
peak_small=$(peak_kib "$host_pid")

ours=$(for i in $(seq "$runs"); do upload_ours "$work/src/gib.bin" "one$i.bin"; done)
theirs=$(for i in $(seq "$runs"); do upload_theirs "$work/src/gib.bin" "one$i.bin"; done)
ours_rate=$(echo "$ours" | awk -v m=$gib_mib '{print m/$1}' | median)
theirs_rate=$(echo "$theirs" | awk -v m=$gib_mib '{print m/$1}' | median)
ours_cpu=$(echo "$ours" | awk '{print $2}' | median)
theirs_cpu=$(echo "$theirs" | awk '{print $2}' | median)
report "1 GiB desktop-client upload (nginx: PUT)" "$ours_rate" "MiB/s" "$theirs_rate"
report "  server CPU per GiB" "$ours_cpu" "s" "$theirs_cpu"
peak_gib=$(peak_kib "$host_pid")

# Eight at once.
eight() { # ours|theirs
    local t0 t1 i
    t0=$(now)
    for i in $(seq 8); do
        if [ "$1" = ours ]; then
            curl -sS -o /dev/null -X POST -T "$work/src/gib.bin" -H 'Cookie: KEY=bench' -H 'Expect:' "$host_url/eight$i.bin" &
        else
            curl -sS -o /dev/null -T "$work/src/gib.bin" -H 'Expect:' "$nginx_url/up/eight$i.bin" &
        fi
    done
    wait # this runs in its own subshell: only the eight uploads are its children
    t1=$(now)
    for i in $(seq 8); do
        local got="$work/nginx/up/eight$i.bin"
        [ "$1" = ours ] && got="$work/home/VERezu/eight$i.bin"
        cmp -s "$work/src/gib.bin" "$got" || echo "wifi_server.sh: $got differs from its source" >&2
        rm -f "$got"
    done
    /usr/bin/python3 -c 'import sys; print("%.1f" % (8 * 1024 / float(sys.argv[1])))' "$(elapsed "$t0" "$t1")"
}
ours=$(eight ours)
theirs=$(eight theirs)
report "eight 1 GiB uploads at once (total)" "$ours" "MiB/s" "$theirs"

# One form upload of the same file.
t0=$(now)
curl -sS -o /dev/null -H 'Expect:' -F "file=@$work/src/gib.bin;filename=form.bin" -F foldname=VERezu "$host_url/upload"
t1=$(now)
cmp "$work/src/gib.bin" "$work/home/VERezu/form.bin"
rm -f "$work/home/VERezu/form.bin"
form_rate=$(/usr/bin/python3 -c 'import sys; print("%.1f" % (1024 / float(sys.argv[1])))' "$(elapsed "$t0" "$t1")")
report "1 GiB form upload (curl -F; nginx: PUT)" "$form_rate" "MiB/s" "$theirs_rate"

printf '%-44s %12s KiB after 64 MiB, %s KiB after the 1 GiB uploads\n' "server peak resident memory" \
    "$peak_small" "$peak_gib"
