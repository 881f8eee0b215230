#!/usr/bin/env bash
# The key-binding window of the real launcher assembly (through the test-only probe) on the
# display that run_on_private_display.sh gives it: its size, its size hints and its place above
# other windows as the X server sees them; a page script in it that listens for the re-targeting
# event, reads the key-binding metadata and saves; and a window closed by its page and built again.
# Usage: launcher_hotkeys_test.sh <probe binary>.
set -u
probe=$1
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
d=$work/hotkeys
mkdir -p "$d/app" "$d/home/run"
chmod 700 "$d/home/run"
cp "$probe" "$d/app/launcher-probe"
h=$d/home

# A page script that notes every re-targeting event with the metadata read on it.
listen='window.qzSeen = [];
const listening = await qzOnEvent("hotkeys-target-changed", async (payload) => {
  window.qzSeen.push({ payload, meta: await qzInvoke("hotkey_meta_cmd", {}) });
});
return listening.ok;'
# Once the event came: what it carried, the channel the metadata names, and a save.
after_event='for (let i = 0; i < 1500 && window.qzSeen.length === 0; i++)
  await new Promise((resolve) => setTimeout(resolve, 20));
const seen = window.qzSeen[0];
if (!seen) return "no event";
const save = await qzInvoke("save_hotkeys_cmd", { hotkeys: { stunattack: 44 } });
return { events: window.qzSeen.length, payload: seen.payload, channel: seen.meta.value.channel,
         editable: seen.meta.value.editable.length, save };'
# The page closes its own window, as after a save; the answer may never come.
close='qzInvoke("plugin:window|close", { label: "hotkeys" }); return true;'

coproc PROBE {
  env HOME=$h XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache \
    XDG_RUNTIME_DIR=$h/run timeout 300 "$d/app/launcher-probe" --hold \
    open_hotkeys_window '{"channel":{"name":"Public","path":"manifest.qzc"}}' \
    in hotkeys "$listen" \
    xid hotkeys \
    pause first \
    open_hotkeys_window '{"channel":{"name":"Test Server 1","path":"ts1.qzc"}}' \
    in hotkeys "$after_event" \
    in hotkeys "$close" \
    pause closed \
    open_hotkeys_window '{"channel":{"name":"Public","path":"manifest.qzc"}}' \
    in hotkeys 'return location.pathname' \
    xid hotkeys 2>"$d/out.log"
}
probe_pid=$PROBE_PID
next() {  # next: the probe's next line, into $line
  line=
  read -r -t 120 line <&"${PROBE[0]}" || line="(no line: the probe ended or went silent)"
}
resume() { echo >&"${PROBE[1]}"; }

next; check "the first open answers null (got $line)" test "$line" = "ok null"
next; check "a page script listens in the window (got $line)" test "$line" = "ok true"
next; xid=${line#xid }
check "the window has an X window (got $line)" test "$line" != "$xid"
next; check "the probe pauses (got $line)" test "$line" = "paused first"
check "the window is 560x760" \
  wait_for 30 sh -c "xwininfo -id $xid | grep -q 'Width: 560' && xwininfo -id $xid | grep -q 'Height: 760'"
hints=$(xprop -id "$xid" WM_NORMAL_HINTS)
check "its minimum size is its size ($hints)" grep -q 'minimum size: 560 by 760' <<<"$hints"
check "its maximum size is its size ($hints)" grep -q 'maximum size: 560 by 760' <<<"$hints"
state=$(xprop -id "$xid" _NET_WM_STATE)
check "it stays above other windows ($state)" grep -q '_NET_WM_STATE_ABOVE' <<<"$state"
title=$(xprop -id "$xid" _NET_WM_NAME)
check "its title ($title)" test "$title" = '_NET_WM_NAME(UTF8_STRING) = "Quor ZUNT — Hotkeys"'
public=$d/app/Quor/Settings/settings.toml
public_before=$(cat "$public" 2>/dev/null || echo "(none)")
resume

next; check "the second open answers null (got $line)" test "$line" = "ok null"
next
check "the page got one event, null, and the metadata names the new channel; its save works (got $line)" \
  test "$line" = 'ok {"channel":"Test Server 1","editable":46,"events":1,"payload":null,"save":{"ok":true,"value":null}}'
server=$d/app/Quor-Test_Server_1/Settings/settings.toml
check "the save wrote the new channel's file" grep -qx 'stunattack = 44' "$server"
check "the public channel's file is as it was" \
  test "$(cat "$public" 2>/dev/null || echo "(none)")" = "$public_before"
check "only one key-binding window was made" \
  test "$(xwininfo -root -tree | grep -c 'Quor ZUNT — Hotkeys')" -le 1

next; check "the page asks to close its window (got $line)" test "$line" = "ok true"
next; check "the probe pauses (got $line)" test "$line" = "paused closed"
check "the window is gone" wait_for 30 sh -c "! xwininfo -id $xid >/dev/null 2>&1"
resume

next; check "an open after the close answers null (got $line)" test "$line" = "ok null"
next; check "a new window shows the key-binding page (got $line)" test "$line" = 'ok "/hotkeys"'
next; again=${line#xid }
check "it is a new X window ($line, before $xid)" test "$line" != "$again" -a "$again" != "$xid"
check "and it is shown" wait_for 30 sh -c "xwininfo -id $again 2>/dev/null | grep -q IsViewable"

# The probe ends once its standard input closes.
exec {PROBE[1]}>&-
wait "$probe_pid"
status=$?
check "the probe ends with status 0 (got $status; $(tail -3 "$d/out.log"))" test "$status" = 0

report
