#!/usr/bin/env bash
# Demo catalogue service benchmark: the recommendation rows ("index.xml"), a
# channel page of 30 titles and a poster fetched by 8 parallel curl clients
# (keep-alive, N requests each, the three addresses in turn) from
# tools/demo_catalogue/serve.py, then
# the same bytes from nginx-light on 127.0.0.1 in the same run. Prints p50
# and p99 of the per-request times and the requests per second of each, and
# the ratio of the service's rate to nginx's.
#
#   bench/demo_service.sh [MEDIA_DIR] [REQUESTS_PER_CLIENT]
#
# MEDIA_DIR is a folder made by tools/demo_catalogue/make_media.sh (default
# build/test/demo_media: `cmake --build build/test --target demo_media`).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MEDIA="${1:-$ROOT/build/test/demo_media}"
N="${2:-300}"
CLIENTS=8
[ -f "$MEDIA/posters/1001.jpg" ] || { echo "demo_service.sh: no demo media in $MEDIA (build the demo_media target)" >&2; exit 1; }
for tool in nginx curl; do command -v "$tool" >/dev/null || { echo "demo_service.sh: $tool is missing" >&2; exit 1; }; done

work=$(mktemp -d "$ROOT/build/demo_service_bench_XXXXXX")
chmod 755 "$work"
service_pid=; nginx_pid=
cleanup() {
    for p in $service_pid $nginx_pid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$ROOT/tools/demo_catalogue/serve.py" --media "$MEDIA" >"$work/port" &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
sport=$(head -n1 "$work/port")
paths=(/rcmmd/ /list/dyy/page,1/ /media/posters/1001.jpg)

# nginx serves the very bytes the service sends.
mkdir -p "$work/www" "$work/logs"
for p in "${paths[@]}"; do
    f="$work/www/$(echo "$p" | tr '/,' '__')"
    curl -sf -o "$f" "http://127.0.0.1:$sport$p"
done
chmod -R a+rX "$work/www"
nport=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
error_log $work/logs/error.log;
pid $work/logs/nginx.pid;
events { worker_connections 1024; }
http {
 access_log off;
 client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;
 uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;
 default_type application/octet-stream;
 server { listen 127.0.0.1:$nport; root $work/www; }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nport/$(echo "${paths[0]}" | tr '/,' '__')" && break; sleep 0.05; done

# run NAME URL_PREFIX MAPPING: 8 clients, N requests each; prints "name p50 p99 rps".
run() {
    local name=$1 base=$2 map=$3
    for c in $(seq $CLIENTS); do
        : >"$work/$name.cfg.$c"
        for i in $(seq "$N"); do
            p="${paths[$(( (i + c) % 3 ))]}"
            [ "$map" = 1 ] && p="/$(echo "$p" | tr '/,' '__')"
            printf 'url = "%s%s"\noutput = "/dev/null"\n' "$base" "$p" >>"$work/$name.cfg.$c"
        done
    done
    local start end
    start=$(date +%s.%N)
    for c in $(seq $CLIENTS); do
        curl -s -K "$work/$name.cfg.$c" -w '%{http_code} %{time_total}\n' >"$work/$name.times.$c" &
    done
    wait $(jobs -p | grep -v -e "^$service_pid\$" -e "^$nginx_pid\$") 2>/dev/null || true
    end=$(date +%s.%N)
    cat "$work/$name.times."* | /usr/bin/python3 -c "
import sys
rows=[l.split() for l in sys.stdin if l.strip()]
bad=[r for r in rows if r[0] != '200']
t=sorted(float(r[1]) for r in rows)
n=len(t); wall=$end-$start
print('%-8s requests %d (not 200: %d)  p50 %.2f ms  p99 %.2f ms  %.0f req/s' % ('$name', n, len(bad), 1000*t[n//2], 1000*t[min(n-1,int(n*0.99))], n/wall))
print('$name', n/wall, file=open('$work/$name.rate','w'))
"
}
run service "http://127.0.0.1:$sport" 0
run nginx "http://127.0.0.1:$nport" 1
/usr/bin/python3 -c "
s=float(open('$work/service.rate').read().split()[1]); n=float(open('$work/nginx.rate').read().split()[1])
print('service / nginx requests per second: %.3f' % (s/n))"
