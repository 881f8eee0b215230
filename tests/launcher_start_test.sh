#!/usr/bin/env bash
# The launcher binary started for real, copied into a temporary directory, on the display that
# run_on_private_display.sh gives it: what a first start leaves on disk, a second start, a start
# whose store directory cannot be made, a start without a display; and, through the test-only
# probe (the same assembly with the framework's control hook), commands sent from the real page
# across a restart. Usage: launcher_start_test.sh <launcher binary> <its application module>
# <folder for the screenshot> <probe binary>.
set -u
launcher=$1
module=$2
shots=$3
probe=$4
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"

# Each start gets its own home, data, config and runtime folders.
prepare() {  # prepare <name>: a folder with the launcher and its module copied in
  local dir=$work/$1
  mkdir -p "$dir/app" "$dir/home/run"
  chmod 700 "$dir/home/run"
  cp "$launcher" "$dir/app/quor-launcher"
  cp "$module" "$dir/app/quor-launcher-app.so"
  echo "$dir"
}
env_for() {  # env_for <dir>: the environment of a start in that folder
  local h=$1/home
  echo "HOME=$h XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache XDG_RUNTIME_DIR=$h/run"
}
# The player runs the launcher as a user who may not write everywhere: root may, so as root the
# player is the user nobody, with a home of its own and a copy of the display's credentials.
player=()
if [ "$(id -u)" = 0 ]; then
  player=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$work"
  if [ -n "${XAUTHORITY:-}" ]; then
    cp "$XAUTHORITY" "$work/xauthority"
    chmod 644 "$work/xauthority"
    export XAUTHORITY=$work/xauthority
  fi
fi
as_player() {  # as_player <dir>: the start's home becomes the player's
  [ ${#player[@]} -eq 0 ] || chown -R 65534:65534 "$1/home"
}
read_only() {  # read_only <dir>: a folder the player cannot write to
  [ ${#player[@]} -gt 0 ] || chmod 555 "$1"
}
# A first start, then a second start.
d=$(prepare first)
env $(env_for "$d") "$d/app/quor-launcher" >"$d/out.log" 2>"$d/err.log" &
first=$!
# The window's first frames, shot one after another from the moment it shows: the pages'
# black before they paint, never a white window (the page's own light pixels aside: the real
# page's sun and clouds are a few per cent of it).
mkdir -p "$shots"
# A sanitizer build on a loaded machine can take a minute to show it.
window=
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ]; do
  window=$(xwininfo -name "Quor ZUNT" 2>/dev/null | awk '/Window id:/ {print $4}')
  [ -n "$window" ] && xwininfo -id "$window" | grep -q IsViewable && break
  window=
  sleep 0.01
done
check "the window shows" test -n "$window"
white=
# Without a window, import would wait for a click on one.
for n in $([ -n "$window" ] && echo 1 2 3 4 5 6 7 8); do
  import -window "$window" "$shots/first-frame-$n.png"
  white="$white $(convert "$shots/first-frame-$n.png" -colorspace gray -threshold 88% \
    -format '%[fx:mean]' info:)"
done
check "the first frames are not white (shares of white:$white)" \
  awk -v shares="$white" 'BEGIN { n = split(shares, s, " "); for (i = 1; i <= n; i++) if (s[i] > 0.5) exit 1 }'

check "the store appears" wait_for 60 test -s "$d/app/PRIVATE_DATA_DO_NOT_SHARE/db/store.sqlite3"
check "the window \"Quor ZUNT\" is 1100x600" wait_for 60 sh -c "xwininfo -root -tree | grep -q '\"Quor ZUNT\".* 1100x600'"
check "PRIVATE_DATA_DO_NOT_SHARE is 0700" test "$(stat -c %a "$d/app/PRIVATE_DATA_DO_NOT_SHARE")" = 700
check "pgrep -x quor-launcher finds it" sh -c "pgrep -x quor-launcher | grep -qx $first"
check "its main thread has the program's name ($(cat /proc/$first/task/$first/comm))" \
  test "$(cat /proc/$first/task/$first/comm)" = quor-launcher
uuid_len=$(sqlite3 "$d/app/PRIVATE_DATA_DO_NOT_SHARE/db/store.sqlite3" "select length(value) from telemetry where key = cast('client_uuid' as blob)" 2>&1)
check "client_uuid holds 32 bytes (got $uuid_len)" test "$uuid_len" = 32
check "Vault exists" test -d "$d/app/Vault"
check "Quor exists" test -d "$d/app/Quor"
check "the deep-link handler is registered" test -f "$d/home/data/applications/"*.desktop
icon=$(sed -n 's/^Icon=//p' "$d/home/data/applications/"*.desktop)
check "the deep-link entry names an icon that exists ($icon)" test -s "$icon"
check "the window has the launcher's 32 x 32 icon" \
  sh -c "xprop -notype -name 'Quor ZUNT' 32c _NET_WM_ICON | grep -q '^_NET_WM_ICON = 32, 32, '"
# The page paints within seconds; on a loaded machine it takes longer, so shoot until it shows.
shoot() {
  import -window root "$shots/launcher.png"
  colours=$(convert "$shots/launcher.png" -format '%k' info: 2>/dev/null || echo 0)
  test "$colours" -gt 16
}
sleep 3
wait_for 60 shoot
check "the screenshot is not blank ($colours colours)" test "$colours" -gt 16
# The page's activity log reaches stderr, entry by entry, as the page writes it.
check "the page's activity log reaches stderr" \
  wait_for 120 grep -q 'activity .*: Starting patch sequence\.\.\.' "$d/err.log"
env $(env_for "$d") LD_DEBUG=libs "$d/app/quor-launcher" 'daziruda://callback?code=1' \
  >"$d/second.log" 2>"$d/second-libs.log"
second=$?
check "a second start exits 0 (got $second)" test "$second" = 0
# What the loader initialised for it: the C++ runtime, no toolkit library and not the module.
check "a second start loads libraries the loader lists ($(grep -c 'calling init:' "$d/second-libs.log"))" \
  grep -q 'calling init: .*libstdc++' "$d/second-libs.log"
check "a second start loads no toolkit library and not the module: \
$(grep -E 'calling init: .*(webkit|gtk|gdk|soup|xcb|quor-launcher-app)' "$d/second-libs.log")" \
  sh -c "! grep -Eq 'calling init: .*(webkit|gtk|gdk|soup|xcb|quor-launcher-app)' '$d/second-libs.log'"
check "the first start keeps running" kill -0 "$first"

# SIGTERM ends it in order: status 0, its WebKit processes gone, the store closed cleanly.
helpers=$(pgrep -P "$first" | tr '\n' ' ')
gone() {  # gone <pid>...: each process has ended (or waits only to be reaped)
  local p
  for p in "$@"; do [ ! -e "/proc/$p/stat" ] || grep -q ') Z' "/proc/$p/stat" || return 1; done
}
kill -TERM "$first"
wait "$first"
status=$?
check "SIGTERM ends the launcher with status 0 (got $status)" test "$status" = 0
check "no WebKit process is left ($helpers)" wait_for 10 gone $helpers
db=$d/app/PRIVATE_DATA_DO_NOT_SHARE/db/store.sqlite3
check "the store opens cleanly afterwards" test "$(sqlite3 "$db" 'pragma integrity_check')" = ok
check "the store was closed: no journal is left" test ! -e "$db-wal"

# A signal at any moment of a start or of a second start's hand-over: no crash, nothing
# half-written, and the running launcher carries on. Each signal goes to the launcher itself,
# once it runs: the shell's own child before its exec would run this script's exit trap.
d=$(prepare signals)
running() {  # running <pid> <executable>: waits (6000 rounds) until the process runs it
  local tries=6000
  until [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$2" ]; do
    tries=$((tries - 1)); [ $tries -gt 0 ] || return 1; sleep 0.01
  done
}
for delay in 0 0.05 0.1 0.2 0.4 0.8 1.6; do
  env $(env_for "$d") "$d/app/quor-launcher" >>"$d/out.log" 2>&1 &
  pid=$!
  running "$pid" "$d/app/quor-launcher"
  sleep "$delay"
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  check "SIGTERM ${delay}s into a start ends it without a crash (got $status)" \
    test "$status" = 0 -o "$status" = 143
done
db=$d/app/PRIVATE_DATA_DO_NOT_SHARE/db/store.sqlite3
check "the store is sound" sh -c "[ ! -e '$db' ] || [ \"\$(sqlite3 '$db' 'pragma integrity_check')\" = ok ]"
# A start killed early may not have come as far as the deep-link entry: any entry there is whole.
check "any deep-link entry is whole" sh -c "for f in \$(ls '$d/home/data/applications/'*.desktop 2>/dev/null); do desktop-file-validate \"\$f\" || exit 1; done"
# A second start just after the first has claimed the instance, while it still loads its module
# and toolkit, waits for it and hands over.
# (A socket file may be left by a start killed above; the lock shows the claim.)
env $(env_for "$d") "$d/app/quor-launcher" >>"$d/out.log" 2>&1 &
pid=$!
wait_for 60 sh -c "! flock -n '$d/home/run/com.tralvenix.daziruda.vestrelo.lock' true"
env $(env_for "$d") timeout 120 "$d/app/quor-launcher" 'daziruda://early' >>"$d/second.log" 2>&1
status=$?
check "a second start while the first loads its toolkit hands over (got $status)" test "$status" = 0
check "and the first comes up" wait_for 120 sh -c "xwininfo -root -tree | grep -q '\"Quor ZUNT\"'"
check "its deep-link entry is there and whole" wait_for 60 \
  sh -c "ls '$d/home/data/applications/'*.desktop >/dev/null && desktop-file-validate '$d/home/data/applications/'*.desktop"
kill -TERM "$pid"; wait "$pid" 2>/dev/null
env $(env_for "$d") "$d/app/quor-launcher" >>"$d/out.log" 2>&1 &
pid=$!
check "a start after them comes up" \
  wait_for 60 test -S "$d/home/run/com.tralvenix.daziruda.vestrelo.sock"
for delay in 0 0.01 0.02 0.05; do
  env $(env_for "$d") "$d/app/quor-launcher" "daziruda://cut-short" >>"$d/second.log" 2>&1 &
  second=$!
  running "$second" "$d/app/quor-launcher"
  sleep "$delay"
  kill -TERM "$second" 2>/dev/null
  wait "$second"
  status=$?
  check "SIGTERM ${delay}s into a hand-over ends it without a crash (got $status)" \
    test "$status" = 0 -o "$status" = 143
done
env $(env_for "$d") timeout 120 "$d/app/quor-launcher" 'daziruda://after' >>"$d/second.log" 2>&1
status=$?
check "the running launcher still takes a second start (got $status)" test "$status" = 0
check "and keeps running" kill -0 "$pid"
kill -TERM "$pid"; wait "$pid" 2>/dev/null

# Installed where the player cannot write: the store goes into the player's data folder, and
# the install is left as it was. (The first start above, in a folder it can write, keeps its
# store beside itself.)
d=$(prepare read_only)
as_player "$d"
read_only "$d/app"
env $(env_for "$d") "${player[@]}" "$d/app/quor-launcher" >"$d/out.log" 2>&1 &
pid=$!
store=$d/home/data/com.tralvenix.daziruda.vestrelo/PRIVATE_DATA_DO_NOT_SHARE
check "a read-only install keeps its store in the data folder" wait_for 60 test -s "$store/db/store.sqlite3"
check "that store directory is 0700" test "$(stat -c %a "$store")" = 700
check "the game and vault directories are there too" \
  wait_for 30 test -d "$store/../Quor" -a -d "$store/../Vault"
check "nothing is written into the install" test "$(ls -A "$d/app" | tr '\n' ' ')" = \
  "quor-launcher quor-launcher-app.so "
kill "$pid"; wait "$pid" 2>/dev/null

# Neither the install nor the data folder can take the store: one line names both.
d=$(prepare nowhere)
mkdir "$d/locked"
as_player "$d"
read_only "$d/app"
read_only "$d/locked"
env $(env_for "$d") XDG_DATA_HOME="$d/locked/data" "${player[@]}" timeout 60 \
  "$d/app/quor-launcher" >"$d/out.log" 2>"$d/err.log"
status=$?
check "a start with no place for its store exits 1 (got $status)" test "$status" = 1
check "one line names both places ($(cat "$d/err.log"))" test "$(grep -c . "$d/err.log")" = 1 -a \
  "$(grep -c -F -e "$d/app" "$d/err.log")" = 1 -a "$(grep -c -F -e "$d/locked/data" "$d/err.log")" = 1

# A start whose store directory cannot be made: a file stands in its place.
d=$(prepare blocked)
echo keep >"$d/app/PRIVATE_DATA_DO_NOT_SHARE"
env $(env_for "$d") timeout 60 "$d/app/quor-launcher" >"$d/out.log" 2>&1
status=$?
check "a start without its store directory exits non-zero (got $status)" test "$status" -ne 0 -a "$status" -ne 124
check "the file in its place is kept" test "$(cat "$d/app/PRIVATE_DATA_DO_NOT_SHARE")" = keep
check "it says why on stderr" grep -q 'quor-launcher:' "$d/out.log"

# A store directory that is a link to a folder elsewhere is refused, and that folder is left as
# it was.
d=$(prepare linked)
mkdir -m 755 "$d/elsewhere"
ln -s "$d/elsewhere" "$d/app/PRIVATE_DATA_DO_NOT_SHARE"
env $(env_for "$d") timeout 60 "$d/app/quor-launcher" >"$d/out.log" 2>"$d/err.log"
status=$?
check "a start whose store directory is a link exits 1 (got $status)" test "$status" = 1
check "it says why in one line ($(cat "$d/err.log"))" \
  test "$(grep -c . "$d/err.log")" = 1 -a "$(grep -c 'is a symbolic link' "$d/err.log")" = 1
check "the folder elsewhere keeps its mode" test "$(stat -c %a "$d/elsewhere")" = 755
check "nothing is written in the folder elsewhere" test -z "$(ls -A "$d/elsewhere")"

# A file named "Vault" in the way does not stop the start.
d=$(prepare vault_file)
echo x >"$d/app/Vault"
env $(env_for "$d") "$d/app/quor-launcher" >"$d/out.log" 2>&1 &
pid=$!
check "a file named Vault is tolerated" wait_for 60 test -s "$d/app/PRIVATE_DATA_DO_NOT_SHARE/db/store.sqlite3"
check "the start with a file named Vault keeps running" kill -0 "$pid"
kill "$pid"; wait "$pid" 2>/dev/null

# Commands from the page; a preference set before a restart reads back after it.
d=$(prepare page)
cp "$probe" "$d/app/launcher-probe"
answers=$(env $(env_for "$d") timeout 120 "$d/app/launcher-probe" get_busy_state '{}' \
  pref_set '{"key":"launcher_test_pref","value":"kept ✓"}' \
  load_settings_cmd '{"channel":{"name":"Public","path":"manifest.qzc"}}' 2>"$d/out.log")
status=$?
check "the probe's first start exits 0 (got $status)" test "$status" = 0
busy=$(sed -n 1p <<<"$answers")
check "get_busy_state answers checking_for_updates or idle (got $busy)" \
  grep -Eqx 'ok "(checking_for_updates|idle)"' <<<"$busy"
check "pref_set succeeds (got $(sed -n 2p <<<"$answers"))" test "$(sed -n 2p <<<"$answers")" = "ok null"
settings=$(sed -n 3p <<<"$answers")
check "load_settings_cmd answers the defaults in their order (got $settings)" test "$settings" = \
  'ok {"game":{"window_mode":1,"screen_width":1280,"screen_height":720,"bgm":1,"fx_sound":1,"visual_effect":1,"texture_quality":1},"enable_minidumps":false}'
check "the public channel's settings file appears" test -s "$d/app/Quor/Settings/settings.toml"
answers=$(env $(env_for "$d") timeout 120 "$d/app/launcher-probe" \
  pref_get '{"key":"launcher_test_pref"}' pref_get '{"key":"never_set"}' 2>>"$d/out.log")
check "the preference reads back after the restart (got $answers)" \
  test "$answers" = $'ok "kept ✓"\nok ""'

# No display.
d=$(prepare no_display)
env -u DISPLAY -u WAYLAND_DISPLAY $(env_for "$d") timeout 60 "$d/app/quor-launcher" >"$d/out.log" 2>&1
status=$?
check "a start without a display exits 1 (got $status)" test "$status" = 1
check "it says so on stderr ($(cat "$d/out.log"))" grep -q 'quor-launcher: cannot open the display' "$d/out.log"
check "it writes nothing beside itself ($(ls -A "$d/app" | tr '\n' ' '))" \
  test "$(ls -A "$d/app" | tr '\n' ' ')" = "quor-launcher quor-launcher-app.so "
check "nor in the player's data folder" test ! -e "$d/home/data"

report
