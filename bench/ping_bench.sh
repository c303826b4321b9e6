#!/usr/bin/env bash
# Ferrolink's "ping" against nginx serving a 1 KiB file, both over keep-alive
# connections on 127.0.0.1 (32 and 256 by default, one after the other in the
# same run), then Ferrolink's resident memory idle and with 200 open
# keep-alive connections.
#
# Run by hand from the repository folder after a build (make test):
#   bench/ping_bench.sh [seconds] ["connections ..."]
# Needs the Debian packages wrk and nginx (apt-get install wrk nginx); it
# installs nothing itself. Everything it starts runs as the current user,
# bound to 127.0.0.1, in a temporary folder, and is stopped at the end.
# Goals: ping rate at least 0.9 of nginx's at each number of connections; at
# most 15 MB resident when idle and at most 64 MB with 200 open connections.
set -euo pipefail

cd "$(dirname "$0")/.."
DURATION=${1:-10}
CONNECTIONS=${2:-32 256}
THREADS=$(( $(nproc) < 4 ? $(nproc) : 4 ))
BINARY=${FERROLINK:-build/bin/Ferrolink}

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null ||
    { echo "ping_bench: $tool is missing (apt-get install wrk nginx)" >&2; exit 1; }
done
NGINX=$(PATH=$PATH:/usr/sbin command -v nginx)
[ -x "$BINARY" ] || { echo "ping_bench: $BINARY is missing; build first (make test)" >&2; exit 1; }

TMP=$(mktemp -d)
chmod 755 "$TMP"
FERRO_PID=""
NGINX_PID=""
cleanup() {
  for fd in "${OPEN_FDS[@]:-}"; do [ -n "$fd" ] && exec {fd}>&- 2>/dev/null || true; done
  [ -n "$FERRO_PID" ] && kill -TERM "$FERRO_PID" 2>/dev/null && wait "$FERRO_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill -TERM "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT
OPEN_FDS=()

BENCH_NAME=ping_bench
. "$(dirname "$0")/bench_lib.sh"

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# Ferrolink with a temporary data folder and service root.
FERRO_PORT=$(free_port)
mkdir -p "$TMP/appdata/Kestrum/Ferrolink" "$TMP/services"
printf '[Settings]\r\nPort=%s\r\n' "$FERRO_PORT" > "$TMP/appdata/Kestrum/Ferrolink/Ferrolink.ini"
KESTRUM_COMMON_APPDATA="$TMP/appdata" KESTRUM_SERVICE_ROOT="$TMP/services" \
  "$BINARY" > "$TMP/ferrolink.out" 2>&1 &
FERRO_PID=$!
wait_port "$FERRO_PORT"
sleep 0.5
IDLE_START=$(rss_kb "$FERRO_PID")

# nginx in the foreground, as the current user, serving one 1 KiB file.
NGINX_PORT=$(free_port)
mkdir -p "$TMP/nginx/html" "$TMP/nginx/temp"
head -c 1024 /dev/zero | tr '\0' 'x' > "$TMP/nginx/html/index.html"
cat > "$TMP/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $TMP/nginx/temp/body;
  proxy_temp_path $TMP/nginx/temp/proxy;
  fastcgi_temp_path $TMP/nginx/temp/fastcgi;
  uwsgi_temp_path $TMP/nginx/temp/uwsgi;
  scgi_temp_path $TMP/nginx/temp/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $TMP/nginx/html;
  }
}
CONF
[ "$(id -u)" = 0 ] && sed -i '1i user root;' "$TMP/nginx/nginx.conf"
"$NGINX" -p "$TMP/nginx" -c "$TMP/nginx/nginx.conf" -e "$TMP/nginx/error.log" &
NGINX_PID=$!
wait_port "$NGINX_PORT"

cat > "$TMP/ping.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"cmd":"ping"}'
wrk.headers["Content-Type"] = "text/plain"
LUA

rate() { awk '/^Requests\/sec:/ {print $2}'; }
for conns in $CONNECTIONS; do
  echo "wrk: ${DURATION}s, $conns keep-alive connections, $THREADS threads"
  FERRO_RATE=$(wrk -t"$THREADS" -c"$conns" -d"${DURATION}s" -s "$TMP/ping.lua" \
    "http://127.0.0.1:$FERRO_PORT/" | rate)
  NGINX_RATE=$(wrk -t"$THREADS" -c"$conns" -d"${DURATION}s" \
    "http://127.0.0.1:$NGINX_PORT/index.html" | rate)
  echo "Ferrolink ping:      $FERRO_RATE requests/s"
  echo "nginx 1 KiB file:    $NGINX_RATE requests/s"
  awk -v f="$FERRO_RATE" -v n="$NGINX_RATE" \
    'BEGIN { printf "ratio:               %.2f (goal >= 0.9)\n", f / n }'
done

# Memory: idle (at start and after the load), then with 200 connections
# that each sent one ping and stay open.
sleep 1
IDLE_AFTER=$(rss_kb "$FERRO_PID")
REQUEST=$'POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 14\r\n\r\n{"cmd":"ping"}'
for _ in $(seq 1 200); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$FERRO_PORT"
  OPEN_FDS+=("$fd")
  printf '%s' "$REQUEST" >&"$fd"
done
sleep 1
LOADED=$(rss_kb "$FERRO_PID")
awk -v a="$IDLE_START" -v b="$IDLE_AFTER" -v c="$LOADED" 'BEGIN {
  printf "resident idle:       %.1f MB at start, %.1f MB after the load (goal <= 15 MB)\n", a / 1024, b / 1024
  printf "resident 200 conns:  %.1f MB (goal <= 64 MB)\n", c / 1024 }'
