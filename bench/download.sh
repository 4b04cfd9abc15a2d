#!/usr/bin/env bash
# Download benchmark: files served by nginx on 127.0.0.1 and fetched, in the
# same run, by `lumo get` and by its peers, each under /usr/bin/time -v.
# Every download is compared with the source.
#
#   disk    one big file into a folder on the disk: lumo get, curl -o,
#           aria2c -x 6 -s 6, and a probe that writes the same number of
#           64 KiB pieces with a flush after each (dd oflag=sync): the disk's
#           own flush-bound rate, which lumo's writes (each flushed) cannot
#           beat;
#   tmpfs   the same file into a tmpfs folder (no flush cost): lumo get and
#           curl -o;
#   small   200 files of 64 KiB: one `lumo get -i` call with the list (in
#           calls of 5 URLs where lumo has no -i) against one `aria2c -i`
#           call with the same list.
#
# Prints every run (wall time, CPU time user + system, peak RSS,
# connections nginx saw), then the medians and the ratios.
#
# usage: bench/download.sh [LUMO_BINARY] [SIZE_MIB] [RUNS]
#   LUMO_BINARY  a Release build of tools/lumo (default build/bench/tools/lumo)
#   SIZE_MIB     size of the big file in MiB (default 1024)
#   RUNS         runs of each program (default 3)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
lumo=${1:-$here/build/bench/tools/lumo}
size_mib=${2:-1024}
runs=${3:-3}
small_count=200
small_kib=64

for tool in nginx curl aria2c dd /usr/bin/time cmp; do
    command -v "$tool" >/dev/null || { echo "download.sh: $tool is missing" >&2; exit 2; }
done
[ -x "$lumo" ] || { echo "download.sh: no lumo binary at $lumo" >&2; exit 2; }
[ -d /dev/shm ] || { echo "download.sh: no tmpfs at /dev/shm" >&2; exit 2; }

work=$(mktemp -d /tmp/lumo_download_bench_XXXXXX)
shm=$(mktemp -d /dev/shm/lumo_download_bench_XXXXXX)
chmod 755 "$work"
nginx_pid=
cleanup() {
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work" "$shm"
}
trap cleanup EXIT

mkdir -p "$work/www/small" "$work/out" "$work/cache" "$work/logs"
echo "making a ${size_mib} MiB random file and ${small_count} of ${small_kib} KiB..." >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
for i in $(seq -w "$small_count"); do head -c $((small_kib * 1024)) /dev/urandom >"$work/www/small/f$i.bin"; done
chmod -R a+rX "$work/www"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<EOF
worker_processes 2;
error_log $work/logs/error.log;
pid $work/logs/nginx.pid;
events { worker_connections 1024; }
http {
 log_format conn '\$connection \$status "\$http_range" \$body_bytes_sent';
 access_log $work/logs/access.log conn;
 client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;
 uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;
 default_type application/octet-stream;
 sendfile on;
 server { listen 127.0.0.1:$port; root $work/www; }
}
EOF
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/big.bin" && break; sleep 0.05; done
url="http://127.0.0.1:$port/big.bin"
small_urls=()
: >"$work/small.list"
for i in $(seq -w "$small_count"); do
    small_urls+=("http://127.0.0.1:$port/small/f$i.bin")
    echo "http://127.0.0.1:$port/small/f$i.bin" >>"$work/small.list"
done
# The small files in one `lumo get -i LIST` call where lumo has that option,
# else in calls of 5 URLs (the tasks the engine runs at once), one after the
# other.
if "$lumo" get --help 2>&1 | grep -q -- '-i '; then
    small_mode="one call with -i"
    printf '#!/bin/sh\nexec "%s" get -i "%s" -o "%s"\n' "$lumo" "$work/small.list" "$work/out" >"$work/lumo_small.sh"
else
    small_mode="calls of 5 URLs"
    {
        echo '#!/bin/sh'
        echo 'set -e'
        for ((k = 0; k < small_count; k += 5)); do
            echo "\"$lumo\" get ${small_urls[*]:k:5} -o \"$work/out\""
        done
    } >"$work/lumo_small.sh"
fi
chmod +x "$work/lumo_small.sh"

# Warm the page cache so that every program reads the files from memory.
cat "$work/www/big.bin" "$work/www/small/"* >/dev/null

# run NAME OUT_DIR CHECK COMMAND...: one timed run writing into OUT_DIR (made
# empty first); CHECK is "big" (OUT_DIR/big.bin must equal the source),
# "small" (every small file must) or "none".
results=$work/results.txt
run() {
    local name=$1 out=$2 check=$3; shift 3
    rm -rf "$out" && mkdir -p "$out"
    : >"$work/logs/access.log"
    if ! XDG_CACHE_HOME=$work/cache /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/run.log" 2>&1; then
        echo "download.sh: $name failed:" >&2; grep -v ': done,' "$work/run.log" | tail -n 8 >&2; exit 1
    fi
    case $check in
    big) cmp -s "$out/big.bin" "$work/www/big.bin" || { echo "download.sh: $name: file differs" >&2; exit 1; } ;;
    small)
        for f in "$work/www/small/"*; do
            cmp -s "$f" "$out/$(basename "$f")" || { echo "download.sh: $name: $(basename "$f") differs" >&2; exit 1; }
        done ;;
    esac
    local wall user sys rss conns
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$work/time.txt")
    user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
    sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    conns=$(awk '{print $1}' "$work/logs/access.log" | sort -u | wc -l)
    echo "$name $wall $user $sys $rss $conns" >>"$results"
    awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v c="$conns" 'BEGIN {
        printf "%-12s wall %7.2f s  cpu %6.2f s (user %.2f, sys %.2f)  peak %7.1f MiB  %d connection(s)\n",
               n, w, u + s, u, s, r / 1024, c }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
pieces=$((size_mib * 16))
for i in $(seq "$runs"); do
    run lumo-disk "$work/out" big "$lumo" get "$url" -o "$work/out"
    run curl-disk "$work/out" big curl -s -o "$work/out/big.bin" "$url"
    run aria2-disk "$work/out" big aria2c -q -x 6 -s 6 --file-allocation=none --allow-overwrite=true \
        -d "$work/out" -o big.bin "$url"
    run probe-disk "$work/out" none dd if="$work/www/big.bin" of="$work/out/probe.bin" bs=64k count="$pieces" \
        oflag=sync status=none
    run lumo-tmpfs "$shm/out" big "$lumo" get "$url" -o "$shm/out"
    run curl-tmpfs "$shm/out" big curl -s -o "$shm/out/big.bin" "$url"
    run lumo-small "$work/out" small "$work/lumo_small.sh"
    run aria2-small "$work/out" small aria2c -q -i "$work/small.list" -d "$work/out" --allow-overwrite=true
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "medians over $runs run(s); big file ${size_mib} MiB, small files ${small_count} x ${small_kib} KiB (lumo: $small_mode):"
awk -v mib="$size_mib" '
function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ w[$1] = w[$1] " " $2; c[$1] = c[$1] " " ($3 + $4); r[$1] = r[$1] " " $5 }
END {
    split("lumo-disk curl-disk aria2-disk probe-disk lumo-tmpfs curl-tmpfs lumo-small aria2-small", names, " ")
    for (k = 1; k <= 8; k++) {
        n = names[k]; W[n] = median(w[n]); C[n] = median(c[n]); R[n] = median(r[n])
        if (n ~ /small/)
            printf "%-12s wall %7.2f s  cpu %6.2f s  peak %7.1f MiB\n", n, W[n], C[n], R[n] / 1024
        else
            printf "%-12s wall %7.2f s  %7.1f MiB/s  cpu %6.2f s (%.2f s/GiB)  peak %7.1f MiB\n",
                   n, W[n], mib / W[n], C[n], C[n] * 1024 / mib, R[n] / 1024
    }
    printf "disk:  lumo throughput %.2f of the flush-bound probe, %.2f of curl, %.2f of aria2\n",
           W["probe-disk"] / W["lumo-disk"], W["curl-disk"] / W["lumo-disk"], W["aria2-disk"] / W["lumo-disk"]
    printf "tmpfs: lumo throughput %.2f of curl, cpu per GiB %.2f times curl\n",
           W["curl-tmpfs"] / W["lumo-tmpfs"], C["lumo-tmpfs"] / C["curl-tmpfs"]
    printf "small: lumo time %.2f times aria2, cpu %.2f times\n",
           W["lumo-small"] / W["aria2-small"], C["lumo-small"] / C["aria2-small"]
}' "$results"
