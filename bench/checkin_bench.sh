#!/usr/bin/env bash
# "checkin" requests per second from keep-alive connections against the rate
# of single-row UPDATE transactions on the same register file, for 1 to 256
# connections, on a register that holds FILLER other rows before the
# devices' own.
#
# Run by hand from the repository folder after a build (make test):
#   bench/checkin_bench.sh [seconds] [filler rows] [connection counts...]
# Defaults: 5 s per measurement, 100 filler rows, connections 1 2 4 8 16 32
# 64 128 256. Needs the Debian packages wrk and sqlite3 (apt-get install wrk
# sqlite3); it installs nothing itself. Ferrolink runs as the current user on
# 127.0.0.1 with a temporary data folder and is stopped at the end.
#
# The register is made before the server starts (the server adds its
# indexes at start, as it does for an old register). 256 devices are
# admitted; every connection's requests cycle through all of them, so every
# request is a full registration of a known device (settings looked at,
# device folder checked, the row found by its id and written). A warm-up
# runs until every device has its row. The reference is
# build/bench/register_bench --updates on the server's own clients.abs with
# as many threads. Goals: the ratio at 32 connections at least 0.5; the rate
# with 100000 filler rows at least 0.9 of the rate with 100 (run twice).
set -euo pipefail

cd "$(dirname "$0")/.."
DURATION=${1:-5}
FILLER=${2:-100}
shift $(( $# < 2 ? $# : 2 ))
COUNTS=${*:-1 2 4 8 16 32 64 128 256}
DEVICES=256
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

PORT=$(free_port)
DATA="$TMP/appdata/Kestrum/Ferrolink"
mkdir -p "$DATA" "$TMP/services"
for i in $(seq 0 $(( DEVICES - 1 ))); do mkdir -p "$DATA/Clients/dev$i"; done
printf '[Settings]\r\nPort=%s\r\n' "$PORT" > "$DATA/Ferrolink.ini"
# An old register without indexes, FILLER rows of other devices first.
sqlite3 "$DATA/clients.abs" >/dev/null <<SQL
PRAGMA journal_mode=WAL;
CREATE TABLE clients (Id INTEGER PRIMARY KEY AUTOINCREMENT, ClientId TEXT, ClientType TEXT,
  ClientName TEXT, ClientGroup TEXT, ClientVersion TEXT, ClientKes TEXT, LastContact TEXT,
  ClientMsg TEXT, AppPath TEXT, ToTerminalPath TEXT, FromTerminalPath TEXT, Status INTEGER,
  Uploads TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $FILLER)
INSERT INTO clients (ClientId, ClientType, ClientVersion, LastContact)
  SELECT 'filler' || i, 'android', '1.0', '2026-01-01 00:00:00' FROM n;
SQL
KESTRUM_COMMON_APPDATA="$TMP/appdata" KESTRUM_SERVICE_ROOT="$TMP/services" \
  "$BINARY" > "$TMP/ferrolink.out" 2>&1 &
FERRO_PID=$!
wait_port "$PORT"

cat > "$TMP/checkin.lua" <<LUA
local devices = $DEVICES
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
# Warm-up until every device has its row (each first request appends one).
EXPECTED=$(( FILLER + DEVICES ))
for _ in $(seq 1 30); do
  wrk -t"$THREADS" -c"$DEVICES" -d1s -s "$TMP/checkin.lua" "http://127.0.0.1:$PORT/" >/dev/null
  ROWS=$(sqlite3 -cmd ".timeout 10000" "$DATA/clients.abs" "SELECT COUNT(*) FROM clients")
  [ "$ROWS" = "$EXPECTED" ] && break
done
[ "$ROWS" = "$EXPECTED" ] ||
  { echo "checkin_bench: $ROWS rows after the warm-up, expected $EXPECTED" >&2; exit 1; }
INDEXES=$(sqlite3 -cmd ".timeout 10000" "$DATA/clients.abs" "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND tbl_name='clients'")

echo "register: $EXPECTED rows ($FILLER filler rows, then $DEVICES devices), $INDEXES indexes on clients"
echo "wrk: ${DURATION}s per count, $THREADS threads"
printf '%12s %16s %16s %8s\n' connections checkin/s UPDATE/s ratio
for c in $COUNTS; do
  t=$(( c < THREADS ? c : THREADS ))
  CHECKIN_RATE=$(wrk -t"$t" -c"$c" -d"${DURATION}s" -s "$TMP/checkin.lua" \
    "http://127.0.0.1:$PORT/" | rate)
  UPDATE_RATE=$("$REGISTER_BENCH" --updates "$DATA/clients.abs" "$DURATION" "$c" "$DEVICES" |
    awk '/^UPDATE transactions/ {print $3}')
  awk -v n="$c" -v a="$CHECKIN_RATE" -v u="$UPDATE_RATE" \
    'BEGIN { printf "%12d %16.0f %16.0f %8.2f\n", n, a, u, a / u }'
done
# Every request was answered without an error: "checkin" writes no log line,
# so any request or device log holds an error.
LOGS=$(find "$DATA" -name log.txt -size +0)
if [ -n "$LOGS" ]; then
  echo "checkin_bench: the server logged errors:" >&2
  for f in $LOGS; do head -3 "$f" >&2; done
  exit 1
fi
echo "goal: ratio >= 0.5 at 32 connections; rate with 100000 filler rows >= 0.9 of the rate with 100"
