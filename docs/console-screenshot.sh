#!/bin/sh
# Takes docs/console-main-window.png: FerrolinkConsole under Xvfb over a
# small demo register that the real Ferrolink server wrote. Run from the
# source folder after a build (make test); needs xvfb, xauth, imagemagick
# and curl.
set -eu
BIN=${BIN:-build/bin}
PORT=${PORT:-18461}
OUT=${OUT:-docs/console-main-window.png}
DEMO=$(mktemp -d)
trap 'kill "$SERVER" 2>/dev/null || true; rm -rf "$DEMO"' EXIT
export KESTRUM_COMMON_APPDATA="$DEMO" KESTRUM_SERVICE_ROOT="$DEMO/services"
DATA="$DEMO/Kestrum/Ferrolink"
mkdir -p "$DATA"
# The app folders need not exist for registration; a short prefix reads well.
printf '[Settings]\r\nPort=%s\r\nAutoRegister=1\r\nAppsFolder=/srv/apps/\r\n' "$PORT" \
  > "$DATA/Ferrolink.ini"

"$BIN/Ferrolink" & SERVER=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.2; done
device() { # id platform version name app message
  curl -s -o /dev/null -d "{\"cmd\":\"checkin\",\"appid\":\"$1\",\"client\":\"$2\",\"ver\":\"$3\",\"devicename\":\"$4\",\"app\":\"$5\",\"msg\":\"$6\"}" \
    "http://127.0.0.1:$PORT/"
}
device 3f2a-0017 android 2.4.1 "Dock scanner 1" Stock inbound
device 3f2a-0018 android 2.4.1 "Dock scanner 2" Stock inbound
device C1-PICK-07 CE 1.9.0 "Picker 7" Picking picking
device ipod-lab iOS 2.3.0 "Lab iPod" Stock ""
device WIN-OFFICE win 2.4.0 "Office tablet" Picking ""
device wp-old WP 1.2.0 "" Stock ""
device 3f2a-0018 android 2.4.1 "Dock scanner 2" Stock inbound
for _ in 1 2 3; do
  curl -s -o /dev/null -d '{"cmd":"status","appid":"3f2a-0017","client":"android","ver":"2.4.1"}' \
    "http://127.0.0.1:$PORT/"
  sleep 1
done
kill "$SERVER"; wait "$SERVER" 2>/dev/null || true

# What the administrator and the calendar add: groups, pending reloads, a
# device silent for months and a released slot.
sqlite3 "$DATA/clients.abs" <<SQL
UPDATE clients SET ClientGroup = 'Warehouse' WHERE ClientId LIKE '3f2a-%' OR ClientId = 'C1-PICK-07';
UPDATE clients SET ClientGroup = 'Office' WHERE ClientId IN ('WIN-OFFICE', 'ipod-lab');
UPDATE clients SET Status = 1 WHERE ClientId = '3f2a-0018';
UPDATE clients SET Status = 3 WHERE ClientId = 'C1-PICK-07';
UPDATE clients SET LastContact = '2025-09-02 07:41:12' WHERE ClientId = 'wp-old';
INSERT INTO clients (ClientId) VALUES (NULL);
SQL

xvfb-run -a -s "-screen 0 1180x820x24" sh -c "
  \"$BIN/FerrolinkConsole\" & CONSOLE=\$!
  sleep 4
  import -window root \"$DEMO/screen.png\"
  kill \$CONSOLE"
convert "$DEMO/screen.png" -crop 1126x652+20+150 +repage "$OUT"
echo "wrote $OUT"
