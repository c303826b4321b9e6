#!/usr/bin/env bash
# "checkin" requests per second from keep-alive connections against the rate
# of single-row UPDATE transactions on the same register file, in one run.
#
# Run by hand from the repository folder after a build (make test):
#   bench/checkin_bench.sh [seconds] [connections]
# Needs the Debian package wrk (apt-get install wrk); it installs nothing
# itself. Ferrolink runs as the current user on 127.0.0.1 with a temporary
# data folder and is stopped at the end. Each connection's requests cycle
# through as many admitted devices as there are connections, so every
# request is a full registration (settings read, device folder checked, the
# row read and written in one immediate transaction). The reference is
# build/bench/register_bench --updates on the server's own clients.abs with
# as many threads. Goal: checkin rate at least 0.5 of the UPDATE rate.
set -euo pipefail

cd "$(dirname "$0")/.."
DURATION=${1:-10}
CONNECTIONS=${2:-32}
THREADS=$(( $(nproc) < 4 ? $(nproc) : 4 ))
BINARY=${FERROLINK:-build/bin/Ferrolink}
REGISTER_BENCH=${REGISTER_BENCH:-build/bench/register_bench}

command -v wrk >/dev/null || { echo "checkin_bench: wrk is missing (apt-get install wrk)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "checkin_bench: sqlite3 is missing" >&2; exit 1; }
for b in "$BINARY" "$REGISTER_BENCH"; do
  [ -x "$b" ] || { echo "checkin_bench: $b is missing; build first (make test)" >&2; exit 1; }
done

TMP=$(mktemp -d)
FERRO_PID=""
cleanup() {
  [ -n "$FERRO_PID" ] && kill -TERM "$FERRO_PID" 2>/dev/null && wait "$FERRO_PID" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

BENCH_NAME=checkin_bench
. "$(dirname "$0")/bench_lib.sh"

# Ferrolink with one admitted device per connection.
PORT=$(free_port)
DATA="$TMP/appdata/Kestrum/Ferrolink"
mkdir -p "$DATA" "$TMP/services"
for i in $(seq 0 $(( CONNECTIONS - 1 ))); do mkdir -p "$DATA/Clients/dev$i"; done
printf '[Settings]\r\nPort=%s\r\n' "$PORT" > "$DATA/Ferrolink.ini"
KESTRUM_COMMON_APPDATA="$TMP/appdata" KESTRUM_SERVICE_ROOT="$TMP/services" \
  "$BINARY" > "$TMP/ferrolink.out" 2>&1 &
FERRO_PID=$!
wait_port "$PORT"

cat > "$TMP/checkin.lua" <<LUA
local devices = $CONNECTIONS
local counter = 0
function setup(thread)
  thread:set("offset", math.random(0, devices - 1))
end
function request()
  counter = counter + 1
  local id = "dev" .. ((offset + counter) % devices)
  local body = '{"cmd":"checkin","appid":"' .. id .. '","client":"android","ver":"1.0"}'
  return wrk.format("POST", "/", {["Content-Type"] = "text/plain"}, body)
end
LUA

rate() { awk '/^Requests\/sec:/ {print $2}'; }
# A short warm-up registers every device once (its row is appended).
wrk -t"$THREADS" -c"$CONNECTIONS" -d1s -s "$TMP/checkin.lua" "http://127.0.0.1:$PORT/" >/dev/null
ROWS=$(sqlite3 "$DATA/clients.abs" "SELECT COUNT(*) FROM clients")
[ "$ROWS" = "$CONNECTIONS" ] ||
  { echo "checkin_bench: $ROWS rows after the warm-up, expected $CONNECTIONS" >&2; exit 1; }

echo "wrk: ${DURATION}s, $CONNECTIONS keep-alive connections, $THREADS threads"
CHECKIN_RATE=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" -s "$TMP/checkin.lua" \
  "http://127.0.0.1:$PORT/" | rate)
# Every request was answered without an error: "checkin" writes no log line,
# so any request or device log holds an error.
LOGS=$(find "$DATA" -name log.txt -size +0)
if [ -n "$LOGS" ]; then
  echo "checkin_bench: the server logged errors:" >&2
  for f in $LOGS; do head -3 "$f" >&2; done
  exit 1
fi

# The reference on the same file, the server idle beside it.
UPDATE_RATE=$("$REGISTER_BENCH" --updates "$DATA/clients.abs" "$DURATION" "$CONNECTIONS" |
  awk '/^UPDATE transactions/ {print $3}')
echo "Ferrolink checkin:   $CHECKIN_RATE requests/s"
echo "UPDATE transactions: $UPDATE_RATE per second ($CONNECTIONS threads, same register file)"
awk -v c="$CHECKIN_RATE" -v u="$UPDATE_RATE" \
  'BEGIN { printf "ratio:               %.2f (goal >= 0.5)\n", c / u }'
