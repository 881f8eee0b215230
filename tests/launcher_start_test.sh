#!/usr/bin/env bash
# The launcher binary started for real, copied into a temporary directory, on the display that
# run_on_private_display.sh gives it: what a first start leaves on disk, a second start, a start
# whose store directory cannot be made, a start without a display; and, through the test-only
# probe (the same assembly with the framework's control hook), commands sent from the real page
# across a restart. Usage: launcher_start_test.sh <launcher binary> <folder for the screenshot>
# <probe binary>.
set -u
launcher=$1
shots=$2
probe=$3
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
failures=0 passes=0
check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# Each start gets its own home, data, config and runtime folders.
prepare() {  # prepare <name>: a folder with the launcher copied in, and its environment
  local dir=$work/$1
  mkdir -p "$dir/app" "$dir/home/run"
  chmod 700 "$dir/home/run"
  cp "$launcher" "$dir/app/quor-launcher"
  echo "$dir"
}
env_for() {  # env_for <dir>: the environment of a start in that folder
  local h=$1/home
  echo "HOME=$h XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache XDG_RUNTIME_DIR=$h/run"
}
wait_for() {  # wait_for <seconds> <command...>: until the command succeeds
  local until=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $until ]; do "$@" && return 0; sleep 0.2; done
  return 1
}

# A first start, then a second start.
d=$(prepare first)
env $(env_for "$d") "$d/app/quor-launcher" >"$d/out.log" 2>&1 &
first=$!
check "the store appears" wait_for 60 test -s "$d/app/PRIVATE_DATA_DO_NOT_SHARE/db/store.sqlite3"
check "the window \"Quor ZUNT\" is 1100x600" wait_for 60 sh -c "xwininfo -root -tree | grep -q '\"Quor ZUNT\".* 1100x600'"
check "PRIVATE_DATA_DO_NOT_SHARE is 0700" test "$(stat -c %a "$d/app/PRIVATE_DATA_DO_NOT_SHARE")" = 700
uuid_len=$(sqlite3 "$d/app/PRIVATE_DATA_DO_NOT_SHARE/db/store.sqlite3" "select length(value) from telemetry where key = cast('client_uuid' as blob)" 2>&1)
check "client_uuid holds 32 bytes (got $uuid_len)" test "$uuid_len" = 32
check "Vault exists" test -d "$d/app/Vault"
check "Quor exists" test -d "$d/app/Quor"
check "the deep-link handler is registered" test -f "$d/home/data/applications/"*.desktop
# The page paints within seconds; on a loaded machine it takes longer, so shoot until it shows.
mkdir -p "$shots"
shoot() {
  import -window root "$shots/launcher.png"
  colours=$(convert "$shots/launcher.png" -format '%k' info: 2>/dev/null || echo 0)
  test "$colours" -gt 16
}
sleep 3
wait_for 60 shoot
check "the screenshot is not blank ($colours colours)" test "$colours" -gt 16
env $(env_for "$d") "$d/app/quor-launcher" 'daziruda://callback?code=1' >"$d/second.log" 2>&1
second=$?
check "a second start exits 0 (got $second)" test "$second" = 0
check "the first start keeps running" kill -0 "$first"
kill "$first"; wait "$first" 2>/dev/null

# A start whose store directory cannot be made: a file stands in its place.
d=$(prepare blocked)
echo keep >"$d/app/PRIVATE_DATA_DO_NOT_SHARE"
env $(env_for "$d") timeout 60 "$d/app/quor-launcher" >"$d/out.log" 2>&1
status=$?
check "a start without its store directory exits non-zero (got $status)" test "$status" -ne 0 -a "$status" -ne 124
check "the file in its place is kept" test "$(cat "$d/app/PRIVATE_DATA_DO_NOT_SHARE")" = keep
check "it says why on stderr" grep -q 'quor-launcher:' "$d/out.log"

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
check "a start without a display exits non-zero (got $status)" test "$status" -ne 0 -a "$status" -ne 124
check "it says so on stderr" grep -q 'quor-launcher:' "$d/out.log"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
