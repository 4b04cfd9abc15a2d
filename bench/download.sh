#!/usr/bin/env bash
# Download benchmark: one file served by nginx on 127.0.0.1, fetched by
# `lumo get`, by `curl -o` and by `aria2c -x 6 -s 6` in the same run, each
# under /usr/bin/time -v. Prints wall time, CPU time (user + system), peak
# resident memory and throughput of each run, then the medians and the
# ratios of lumo to each peer. Every download is compared with the source.
#
# usage: bench/download.sh [LUMO_BINARY] [SIZE_MIB] [RUNS]
#   LUMO_BINARY  a Release build of tools/lumo (default build/bench/tools/lumo)
#   SIZE_MIB     file size in MiB (default 1024)
#   RUNS         runs of each program (default 3)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
lumo=${1:-$here/build/bench/tools/lumo}
size_mib=${2:-1024}
runs=${3:-3}

for tool in nginx curl aria2c /usr/bin/time cmp; do
    command -v "$tool" >/dev/null || { echo "download.sh: $tool is missing" >&2; exit 2; }
done
[ -x "$lumo" ] || { echo "download.sh: no lumo binary at $lumo" >&2; exit 2; }

work=$(mktemp -d /tmp/lumo_download_bench_XXXXXX)
chmod 755 "$work"
nginx_pid=
cleanup() {
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out" "$work/cache" "$work/logs"
echo "making a ${size_mib} MiB random file..." >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
chmod -R a+rX "$work/www"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<EOF
worker_processes 2;
error_log $work/logs/error.log;
pid $work/logs/nginx.pid;
events { worker_connections 256; }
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
# Warm the page cache so that every program reads the file from memory.
cat "$work/www/big.bin" >/dev/null

# run NAME COMMAND...: one timed download into $work/out/big.bin.
results=$work/results.txt
run() {
    local name=$1; shift
    rm -rf "$work/out" && mkdir -p "$work/out"
    : >"$work/logs/access.log"
    if ! XDG_CACHE_HOME=$work/cache /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/run.log" 2>&1; then
        echo "download.sh: $name failed:" >&2; tail -n 5 "$work/run.log" >&2; exit 1
    fi
    cmp -s "$work/out/big.bin" "$work/www/big.bin" || { echo "download.sh: $name: file differs" >&2; exit 1; }
    local wall user sys rss conns
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$work/time.txt")
    user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
    sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    conns=$(awk '{print $1}' "$work/logs/access.log" | sort -u | wc -l)
    echo "$name $wall $user $sys $rss $conns" >>"$results"
    awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v c="$conns" -v mib="$size_mib" 'BEGIN {
        printf "%-6s wall %7.2f s  cpu %6.2f s (user %.2f, sys %.2f)  peak %7.1f MiB  %7.1f MiB/s  %d connection(s)\n",
               n, w, u + s, u, s, r / 1024, mib / w, c }'
}

for i in $(seq "$runs"); do
    run lumo "$lumo" get "$url" -o "$work/out"
    run curl curl -s -o "$work/out/big.bin" "$url"
    run aria2 aria2c -q -x 6 -s 6 --file-allocation=none --allow-overwrite=true -d "$work/out" -o big.bin "$url"
done

echo
echo "medians over $runs run(s) of ${size_mib} MiB:"
awk -v mib="$size_mib" '
function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ w[$1] = w[$1] " " $2; c[$1] = c[$1] " " ($3 + $4); r[$1] = r[$1] " " $5 }
END {
    split("lumo curl aria2", names, " ")
    for (k = 1; k <= 3; k++) {
        n = names[k]; W[n] = median(w[n]); C[n] = median(c[n]); R[n] = median(r[n])
        printf "%-6s wall %7.2f s  %7.1f MiB/s  cpu %6.2f s (%.2f s/GiB)  peak %7.1f MiB\n",
               n, W[n], mib / W[n], C[n], C[n] * 1024 / mib, R[n] / 1024
    }
    for (k = 2; k <= 3; k++) {
        n = names[k]
        printf "lumo/%-5s wall %.2f  cpu %.2f  peak memory %.2f  (throughput %.2f of %s)\n",
               n, W["lumo"] / W[n], C["lumo"] / C[n], R["lumo"] / R[n], W[n] / W["lumo"], n
    }
}' "$results"
