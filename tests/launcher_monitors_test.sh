#!/usr/bin/env bash
# The game's screen in its start-up configuration, through the real launcher (the test-only
# probe) on two_monitors.sh's display: "a", 640 x 480 at (0, 0), and the primary "b",
# 1280 x 1024 at (640, 0). With "main" moved onto "b", window mode 0 gives the game the monitor
# at (0, 0), "a", and window mode 2 the monitor of "main", "b"; the stand-in game opens the
# sealed configuration and writes it out.
# Usage: launcher_monitors_test.sh <probe binary> <folder for the screenshots> <stand-in folder>
set -u
probe=$1
shots=$2
stand_in=$3
. "$(dirname "$0")/checks.sh"
probe_home monitors "$probe" "$shots"

game=$d/app/Quor
result=$game/Settings/stand_in_result.txt
# "main" onto "b", once the window is there (in rounds), then the page's call, not awaited: the
# game's session closes "main" as soon as the game has started.
launch="$(page_js)
await qzInvoke('plugin:window|set_position', { label: 'main', value: { x: 700, y: 0 } });
let at = null;
for (let i = 0; i < 3000 && at?.value?.x !== 700; i++) {
  at = await qzInvoke('plugin:window|outer_position', { label: 'main' });
  await qzSleep();
}
if (at?.value?.x !== 700) return at;
qzInvoke('launch_game_cmd', { channel: { path: 'manifest.qzc' }, token: 'probe-token' });
return true;"
# The configuration as the stand-in opened it, as text.
config() { sed -n 's/^config plain //p' "$result" | xxd -r -p; }
connected() { grep -q '^step 1 ok$' "$result" 2>/dev/null; }
# screen_is <mode> <width> <height> <x> <y>: the configuration's window mode, size and place.
screen_is() {
  config | grep -q "^{\"window_mode\":$1,\"screen_width\":$2,\"screen_height\":$3,.*,\"monitor_x\":$4,\"monitor_y\":$5,"
}

for mode_screen in "0 640 480 0 0" "2 1280 1024 640 0"; do
  set -- $mode_screen
  mkdir -p "$game/Settings"
  cp "$stand_in/quor.dat" "$stand_in/quor_shim.dll" "$game/"
  printf 'connect\nexit 0\n' >"$game/stand_in_script.txt"
  printf '[game]\nwindow_mode = %s\n' "$1" >"$game/Settings/settings.toml"
  rm -f "$result"
  coproc PROBE { run_probe in main "$launch" until busy_state_changed '"idle"'; }
  probe_pid=$PROBE_PID
  next
  check "mode $1: \"main\" is on \"b\" and the page calls launch_game_cmd (got $line)" \
    test "$line" = "ok true"
  next
  check "mode $1: the launch is over (got $line)" test "$line" = 'event "idle"'
  check "mode $1: the stand-in connects" wait_for 60 connected
  check "mode $1: the game gets a ${2}x$3 screen at ($4, $5) (got $(config))" screen_is "$@"
  probe_ends
done

report
