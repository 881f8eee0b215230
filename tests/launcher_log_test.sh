#!/usr/bin/env bash
# The shim log viewer of the real launcher assembly (through the test-only probe) on the display
# that run_on_private_display.sh gives it, opened as a game's request opens it on a game folder's
# shim log while a stand-in game process runs: the log window's title, size and minimum size as
# the X server sees them; the page showing the lines written after the start offset and not
# before, then the lines appended while it is open; the filter narrowing them; Copy pressed by a
# real click on the X window writing the shown lines to the clipboard, read back with xclip; the
# line written as the game ends, and "Process exited" once it has.
# Usage: launcher_log_test.sh <probe binary> <folder for the screenshot>.
set -u
probe=$1
shots=$2
. "$(dirname "$0")/checks.sh"
probe_home log "$probe" "$shots"

# The game: a process that runs until the test ends it; its folder's shim log holds a line
# written before the start offset.
sleep 100000 &
game_pid=$!
log=$d/game/Settings/quor_shim.log
mkdir -p "$d/game/Settings"
entry() { printf '%s [%s] %s\n' "$1" "$game_pid" "$2" >>"$log"; }  # entry <time> <level loc msg>
entry 11:59:59.000 'INFO boot.cpp:1 written before the start'
offset=$(stat -c %s "$log")
entry 12:00:01.000 'INFO net.cpp:10 connected to the lobby'
entry 12:00:01.100 'WARN gfx.cpp:20 shader cache rebuilt'
entry 12:00:01.200 'ERROR net.cpp:30 lobby timed out'

# rows <n> <status>: once the list shows n rows and the status bar starts with <status>: the rows'
# texts (time, level, location and message) and the status bar's text.
rows() {
  echo "$(page_js)
const shown = () => [...document.querySelectorAll('.list .row')]
  .map((row) => [...row.children].map((cell) => cell.textContent.trim()).join(' '));
const status = () => document.querySelector('.status .state').textContent;
for (let i = 0; i < 3000 && !(shown().length === $1 && status().startsWith('$2')); i++)
  await qzSleep();
return { rows: shown(), status: status() };"
}
# The filter field set as typing sets it.
filter() {
  echo "const field = document.querySelector('#log-filter');
field.value = '$1';
field.dispatchEvent(new Event('input', { bubbles: true }));
return true;"
}
# Notes every click the page gets (the text of what was clicked); answers the middle of Copy in
# the page's coordinates.
copy_place="$(page_js)
window.qzClicks = [];
document.addEventListener('click', (e) => window.qzClicks.push(e.target.textContent.trim()), true);
const copy = await qzButton('.toolbar', 'Copy');
if (!copy) return 'no Copy';
const box = copy.getBoundingClientRect();
return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];"
# Once a click came: the clicks.
clicked="$(page_js)
for (let i = 0; i < 3000 && window.qzClicks.length === 0; i++) await qzSleep();
return window.qzClicks;"

coproc PROBE {
  run_probe \
    shim_log "$d/game" "$game_pid" "$offset" \
    in log_view "$(rows 3 Live)" \
    xid log_view \
    pause opened \
    in log_view "$(rows 5 Live)" \
    in log_view "$(filter 'net -timed')" \
    in log_view "$(rows 2 Live)" \
    in log_view "$copy_place" \
    pause copy \
    in log_view "$clicked" \
    pause copied \
    in log_view "$(filter '')" \
    in log_view "$(rows 6 'Process exited')"
}
probe_pid=$PROBE_PID

next; check "the viewer opens on the game's log (got $line)" test "$line" = "ok null"
first='{"rows":["12:00:01.000 INFO net.cpp:10 connected to the lobby","12:00:01.100 WARN gfx.cpp:20 shader cache rebuilt","12:00:01.200 ERROR net.cpp:30 lobby timed out"],"status":"Live · 3 / 3 lines"}'
next; check "the page shows the lines after the start offset, and none before (got $line)" \
  test "$line" = "ok $first"
next; xid=${line#xid }
check "the log window has an X window (got $line)" test "$line" != "$xid"
next; check "the probe pauses (got $line)" test "$line" = "paused opened"
check "the window is 1200x720" \
  wait_for 30 sh -c "xwininfo -id $xid | grep -q 'Width: 1200' && xwininfo -id $xid | grep -q 'Height: 720'"
hints=$(xprop -id "$xid" WM_NORMAL_HINTS)
check "its minimum size is 640x320 ($hints)" grep -q 'minimum size: 640 by 320' <<<"$hints"
title=$(xprop -id "$xid" _NET_WM_NAME)
check "its title ($title)" test "$title" = '_NET_WM_NAME(UTF8_STRING) = "Quor ZUNT — Log"'
entry 12:00:02.000 'INFO net.cpp:11 reconnected'
entry 12:00:02.100 'DEBUG ui.cpp:5 menu shown'
resume

next
check "the lines appended while the window is open appear (got $line)" \
  test "$line" = 'ok {"rows":["12:00:01.000 INFO net.cpp:10 connected to the lobby","12:00:01.100 WARN gfx.cpp:20 shader cache rebuilt","12:00:01.200 ERROR net.cpp:30 lobby timed out","12:00:02.000 INFO net.cpp:11 reconnected","12:00:02.100 DEBUG ui.cpp:5 menu shown"],"status":"Live · 5 / 5 lines"}'
next; check "the filter is set (got $line)" test "$line" = "ok true"
next
check "the filter narrows the list to its matches (got $line)" \
  test "$line" = 'ok {"rows":["12:00:01.000 INFO net.cpp:10 connected to the lobby","12:00:02.000 INFO net.cpp:11 reconnected"],"status":"Live · 2 / 5 lines"}'
next; place=${line#ok }
check "the page shows Copy (got $line)" grep -qx 'ok \[[0-9]*,[0-9]*\]' <<<"$line"
next; check "the probe pauses (got $line)" test "$line" = "paused copy"
# The clipboard holds other text first, so only Copy can put the lines there.
printf 'held before' | xclip -selection clipboard >/dev/null 2>&1
IFS=, read -r x y <<<"${place//[\[\]]/}"
check "xdotool clicks Copy on the window" \
  xdotool windowraise "$xid" mousemove --window "$xid" "$x" "$y" click 1
resume

next; check "the page gets the click on Copy (got $line)" test "$line" = 'ok ["Copy"]'
next; check "the probe pauses (got $line)" test "$line" = "paused copied"
expected="12:00:01.000 [$game_pid] INFO net.cpp:10 connected to the lobby
12:00:02.000 [$game_pid] INFO net.cpp:11 reconnected"
# The clipboard's new owner answers once WebKit has taken the text: a bounded number of reads.
copied=
for _ in $(seq 300); do
  copied=$(xclip -o -selection clipboard 2>/dev/null) && [ "$copied" = "$expected" ] && break
  sleep 0.2
done
check "the clipboard holds the shown lines (got $copied)" test "$copied" = "$expected"
import -window "$xid" "$shots/log-window.png"
colours=$(convert "$shots/log-window.png" -format '%k' info: 2>/dev/null || echo 0)
check "the screenshot is not blank ($colours colours)" test "$colours" -gt 16
# The game's last line, then its end.
entry 12:00:03.000 'INFO main.cpp:99 exiting'
kill "$game_pid"
wait "$game_pid" 2>/dev/null
resume

next; check "the filter is cleared (got $line)" test "$line" = "ok true"
next
check "the game's last line appears and the page reads that it has exited (got $line)" \
  test "$line" = 'ok {"rows":["12:00:01.000 INFO net.cpp:10 connected to the lobby","12:00:01.100 WARN gfx.cpp:20 shader cache rebuilt","12:00:01.200 ERROR net.cpp:30 lobby timed out","12:00:02.000 INFO net.cpp:11 reconnected","12:00:02.100 DEBUG ui.cpp:5 menu shown","12:00:03.000 INFO main.cpp:99 exiting"],"status":"Process exited · 6 / 6 lines"}'

# The probe ends once its standard input closes.
probe_ends

report
