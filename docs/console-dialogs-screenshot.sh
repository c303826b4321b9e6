#!/bin/sh
# Takes docs/console-settings.png: FerrolinkConsole under Xvfb with its
# settings dialog open, over a demo data folder. With KEEP=folder it also
# keeps there the page "Client config" with a few message folders, the
# about box, which checks a local version page, and the client store. Run from the source folder after a build;
# needs xvfb, xauth, xdotool, imagemagick and python3.
set -eu
BIN=${BIN:-build/bin}
OUT=${OUT:-docs/console-settings.png}
PORT=${PORT:-18462}
DEMO=$(mktemp -d)
KEEP=${KEEP:-$DEMO}
trap 'kill "$WEB" 2>/dev/null || true; rm -rf "$DEMO"' EXIT
export KESTRUM_COMMON_APPDATA="$DEMO" KESTRUM_SERVICE_ROOT="$DEMO/services"
DATA="$DEMO/Kestrum/Ferrolink"
mkdir -p "$DATA" "$DEMO/site/files"
printf '[Settings]\r\nPort=8060\r\nPassword=s3cret\r\nChunkSize=4\r\nHistory=14\r\nAutoRegister=1\r\nFullUpload=0\r\nAppsFolder=/srv/kestrum/apps/\r\n' \
  > "$DATA/Ferrolink.ini"
printf 'inbound;/srv/kestrum/exchange/inbound/out;/srv/kestrum/exchange/inbound/in\r\npicking;/srv/kestrum/exchange/picking/out;/srv/kestrum/exchange/picking/in\r\nstock;/srv/kestrum/exchange/stock/out;\r\n' \
  > "$DATA/client_config.csv"
printf '<p>Kestrum Ferrolink (9.1.0)</p>' > "$DEMO/site/files/ferrolink.htm"
printf '[Update]\r\nDownloadSite=http://127.0.0.1:%s/\r\n' "$PORT" > "$DATA/FerrolinkConsole.ini"
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$DEMO/site" >/dev/null 2>&1 & WEB=$!

xvfb-run -a -s "-screen 0 1180x820x24" sh -c "
  \"$BIN/FerrolinkConsole\" & CONSOLE=\$!
  sleep 3
  # The first button of the tool bar: Settings.
  xdotool mousemove 34 166 click 1
  sleep 2
  SETTINGS=\$(xdotool search --name '^Settings\$' | head -1)
  import -window \"\$SETTINGS\" \"$KEEP/settings-server.png\"
  # The second page.
  xdotool key ctrl+Tab
  sleep 1
  import -window \"\$SETTINGS\" \"$KEEP/settings-client-config.png\"
  xdotool key Escape
  sleep 1
  # The last button: the about box.
  xdotool mousemove 365 166 click 1
  sleep 3
  import -window \"\$(xdotool search --name '^About Kestrum\$' | head -1)\" \"$KEEP/about.png\"
  xdotool key Escape
  sleep 1
  # The second button: the client program store.
  xdotool mousemove 72 166 click 1
  sleep 2
  import -window \"\$(xdotool search --name '^Manage clients\$' | head -1)\" \"$KEEP/manage-clients.png\"
  xdotool key Escape
  sleep 1
  kill \$CONSOLE"
cp "$KEEP/settings-server.png" "$OUT"
echo "wrote $OUT"
