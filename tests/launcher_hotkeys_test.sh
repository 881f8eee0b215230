#!/usr/bin/env bash
# The key-binding window of the real launcher assembly (through the test-only probe) on the
# display that run_on_private_display.sh gives it: its size, its size hints and its place above
# other windows as the X server sees them; the key-binding page in it, loading the real commands'
# answers, taking keys typed on the X keyboard (each key's code value as WebKitGTK reports it),
# binding one and saving it into the channel's settings file, which closes the window; a new
# window opened again for another channel; a page script in it that listens for the re-targeting
# event, reads the key-binding metadata and saves; and a window closed by its page.
# Usage: launcher_hotkeys_test.sh <probe binary> <folder for the screenshot>.
set -u
probe=$1
shots=$2
. "$(dirname "$0")/checks.sh"
probe_home hotkeys "$probe" "$shots"

# Once the page shows the heading $1 with its rows: the heading.
heading() {
  echo "$(page_js)
for (let i = 0; i < 3000; i++) {
  const h1 = document.querySelector('h1');
  if (h1?.textContent === '$1' && document.querySelector('li button.binding')) return h1.textContent;
  await qzSleep();
}
return document.querySelector('h1')?.textContent ?? 'no heading';"
}
# The Stun Attack row's binding button (qzBinding), and the status box's text.
row_js='const qzBinding = () => [...document.querySelectorAll("li")]
  .find((li) => li.querySelector(".name").textContent.startsWith("Stun Attack"))
  .querySelector("button.binding");
const qzStatus = () => document.querySelector("[role=status]").textContent.trim();'
listening='> press a key <'
# A click on the row's binding button: its text once the page has drawn the click.
click_row="$row_js $(page_js)
const before = qzBinding().textContent.trim();
qzBinding().click();
for (let i = 0; i < 3000 && qzBinding().textContent.trim() === before; i++) await qzSleep();
return qzBinding().textContent.trim();"
# Once the row's key or the status box changed: both.
after_key="$row_js $(page_js)
for (let i = 0; i < 3000 && qzBinding().textContent.trim() === '$listening' && !qzStatus(); i++)
  await qzSleep();
return { key: qzBinding().textContent.trim(), status: qzStatus() };"
# Ends the capture, then presses Save.
save="$row_js
qzBinding().click();
[...document.querySelectorAll('footer button')].find((b) => b.textContent.trim() === 'Save').click();
return true;"

# Every key the page can bind, as the X keysym of its key on a US keyboard and the code values the
# page sees, in the page's order; then the Windows key, the context-menu key and Print Screen,
# which it cannot bind. Tab goes last, after the keys that act on a focused button. xdotool
# presses a right-hand modifier with the left one of its kind (the modifier it sets), and WebKitGTK
# still names the Windows key by its earlier code value, OSLeft.
keys=(Escape:Escape 1:Digit1 2:Digit2 3:Digit3 4:Digit4 5:Digit5 6:Digit6 7:Digit7 8:Digit8
  9:Digit9 0:Digit0 minus:Minus equal:Equal BackSpace:Backspace q:KeyQ w:KeyW e:KeyE r:KeyR
  t:KeyT y:KeyY u:KeyU i:KeyI o:KeyO p:KeyP bracketleft:BracketLeft bracketright:BracketRight
  Return:Enter Control_L:ControlLeft a:KeyA s:KeyS d:KeyD f:KeyF g:KeyG h:KeyH j:KeyJ k:KeyK
  l:KeyL semicolon:Semicolon apostrophe:Quote grave:Backquote Shift_L:ShiftLeft
  backslash:Backslash z:KeyZ x:KeyX c:KeyC v:KeyV b:KeyB n:KeyN m:KeyM comma:Comma period:Period
  slash:Slash Shift_R:ShiftLeft,ShiftRight KP_Multiply:NumpadMultiply Alt_L:AltLeft space:Space
  Caps_Lock:CapsLock F1:F1 F2:F2 F3:F3 F4:F4 F5:F5 F6:F6 F7:F7 F8:F8 F9:F9 F10:F10
  Num_Lock:NumLock Scroll_Lock:ScrollLock KP_Home:Numpad7 KP_Up:Numpad8 KP_Prior:Numpad9
  KP_Subtract:NumpadSubtract KP_Left:Numpad4 KP_Begin:Numpad5 KP_Right:Numpad6 KP_Add:NumpadAdd
  KP_End:Numpad1 KP_Down:Numpad2 KP_Next:Numpad3 KP_Insert:Numpad0 KP_Delete:NumpadDecimal
  F11:F11 F12:F12 KP_Enter:NumpadEnter Control_R:ControlLeft,ControlRight KP_Divide:NumpadDivide
  Alt_R:AltLeft,AltRight Home:Home Up:ArrowUp Prior:PageUp Left:ArrowLeft Right:ArrowRight End:End
  Down:ArrowDown Next:PageDown Insert:Insert Delete:Delete
  Super_L:OSLeft Menu:ContextMenu Print:PrintScreen Tab:Tab)
keysyms=() codes=()
for k in "${keys[@]}"; do
  keysyms+=("${k%%:*}")
  IFS=, read -ra seen <<<"${k#*:}"
  for c in "${seen[@]}"; do codes+=("\"$c\""); done
done
expected_codes="[$(IFS=,; echo "${codes[*]}")]"
# Records the code value of every key press, beside the page's own handler.
record='window.qzCodes = [];
window.addEventListener("keydown", (e) => window.qzCodes.push(e.code), true);
return true;'
# Once every key came: the codes, in order; the focus leaves the button Tab reached.
recorded="$(page_js)
for (let i = 0; i < 3000 && window.qzCodes.length < ${#codes[@]}; i++) await qzSleep();
document.activeElement?.blur();
return window.qzCodes;"

# A page script that notes every re-targeting event with the metadata read on it.
listen='window.qzSeen = [];
const listening = await qzOnEvent("hotkeys-target-changed", async (payload) => {
  window.qzSeen.push({ payload, meta: await qzInvoke("hotkey_meta_cmd", {}) });
});
return listening.ok;'
# Once the event came: what it carried, the channel the metadata names, and a save.
after_event="$(page_js)
for (let i = 0; i < 3000 && window.qzSeen.length === 0; i++) await qzSleep();
const seen = window.qzSeen[0];
if (!seen) return 'no event';
const save = await qzInvoke('save_hotkeys_cmd', { hotkeys: { stunattack: 44 } });
return { events: window.qzSeen.length, payload: seen.payload, channel: seen.meta.value.channel,
         editable: seen.meta.value.editable.length, save };"
# The page closes its own window, as after a save. The close's own answer may never come, and a
# page that closes while its script's answer is read loses that answer, so the page only starts
# listening here and closes once the probe, holding the answer, sends it "qz-test-close".
close='const listening = await qzOnEvent("qz-test-close", () => {
  qzInvoke("plugin:window|close", { label: "hotkeys" });
});
return listening.ok;'

coproc PROBE {
  run_probe \
    open_hotkeys_window '{"channel":{"name":"Public","path":"manifest.qzc"}}' \
    in hotkeys "$record" \
    in hotkeys "$(heading 'Hotkeys — Public')" \
    xid hotkeys \
    pause first \
    in hotkeys "$recorded" \
    in hotkeys "$click_row" \
    pause q \
    in hotkeys "$after_key" \
    in hotkeys "$click_row" \
    pause super \
    in hotkeys "$after_key" \
    pause shot \
    in hotkeys "$save" \
    pause saved \
    open_hotkeys_window '{"channel":{"name":"Public","path":"manifest.qzc"}}' \
    in hotkeys "$listen" \
    in hotkeys 'return location.pathname' \
    xid hotkeys \
    in hotkeys "$(heading 'Hotkeys — Public')" \
    open_hotkeys_window '{"channel":{"name":"Test Server 1","path":"ts1.qzc"}}' \
    in hotkeys "$after_event" \
    in hotkeys "$(heading 'Hotkeys — Test Server 1')" \
    in hotkeys "$close" \
    emit hotkeys qz-test-close null \
    pause closed
}
probe_pid=$PROBE_PID
type_keys() {  # type_keys <keysym>...: typed on the X keyboard into the focused key-binding window
  xdotool windowfocus --sync "$xid" && xdotool key --delay 30 "$@"
}

next; check "the first open answers null (got $line)" test "$line" = "ok null"
next; check "a page script records key presses in the window (got $line)" test "$line" = "ok true"
next; check "the page loads the public channel's bindings (got $line)" test "$line" = 'ok "Hotkeys — Public"'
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
check "xdotool types every key the page can bind" type_keys "${keysyms[@]}"
resume

next
check "WebKitGTK gives each key the code value the page expects (got $line)" \
  test "$line" = "ok $expected_codes"
next; check "a click on the row starts its capture (got $line)" test "$line" = "ok \"$listening\""
next; check "the probe pauses (got $line)" test "$line" = "paused q"
check "xdotool types q" type_keys q
resume
next; check "q binds Q, the status box untouched (got $line)" test "$line" = 'ok {"key":"Q","status":""}'
next; check "a click starts the capture again (got $line)" test "$line" = "ok \"$listening\""
next; check "the probe pauses (got $line)" test "$line" = "paused super"
check "xdotool types the Windows key" type_keys super
resume
next
check "the Windows key is not supported and the row keeps listening (got $line)" \
  test "$line" = "ok {\"key\":\"$listening\",\"status\":\"That key isn't supported (MetaLeft).\"}"
next; check "the probe pauses (got $line)" test "$line" = "paused shot"
import -window "$xid" "$shots/hotkeys-window.png"
colours=$(convert "$shots/hotkeys-window.png" -format '%k' info: 2>/dev/null || echo 0)
check "the screenshot is not blank ($colours colours)" test "$colours" -gt 16
resume
next; check "the page saves (got $line)" test "$line" = "ok true"
next; check "the probe pauses (got $line)" test "$line" = "paused saved"
check "the window is gone after the save" wait_for 30 sh -c "! xwininfo -id $xid >/dev/null 2>&1"
public=$d/app/Quor/Settings/settings.toml
saved=$(python3 -c 'import sys, tomllib
print(tomllib.load(open(sys.argv[1], "rb"))["hotkeys"]["stunattack"])' "$public" 2>&1)
check "the public channel's settings file holds 16 for the action (got $saved)" test "$saved" = 16
public_before=$(cat "$public" 2>/dev/null || echo "(none)")
resume

next; check "an open after the close answers null (got $line)" test "$line" = "ok null"
next; check "a page script listens in the new window (got $line)" test "$line" = "ok true"
next; check "the new window shows the key-binding page (got $line)" test "$line" = 'ok "/hotkeys"'
next; again=${line#xid }
check "it is a new X window ($line, before $xid)" test "$line" != "$again" -a "$again" != "$xid"
check "and it is shown" wait_for 30 sh -c "xwininfo -id $again 2>/dev/null | grep -q IsViewable"
next; check "the page shows the public channel (got $line)" test "$line" = 'ok "Hotkeys — Public"'

next; check "the open for another channel answers null (got $line)" test "$line" = "ok null"
next
check "the page got one event, null, and the metadata names the new channel; its save works (got $line)" \
  test "$line" = 'ok {"channel":"Test Server 1","editable":46,"events":1,"payload":null,"save":{"ok":true,"value":null}}'
next; check "the page shows the new channel (got $line)" test "$line" = 'ok "Hotkeys — Test Server 1"'
server=$d/app/Quor-Test_Server_1/Settings/settings.toml
check "the save wrote the new channel's file" grep -qx 'stunattack = 44' "$server"
check "the public channel's file is as it was" \
  test "$(cat "$public" 2>/dev/null || echo "(none)")" = "$public_before"
check "only one key-binding window was made" \
  test "$(xwininfo -root -tree | grep -c 'Quor ZUNT — Hotkeys')" -le 1

next; check "the page listens for its close (got $line)" test "$line" = "ok true"
next; check "the page is told to close its window (got $line)" test "$line" = "ok null"
next; check "the probe pauses (got $line)" test "$line" = "paused closed"
check "the window is gone" wait_for 30 sh -c "! xwininfo -id $again >/dev/null 2>&1"
resume

# The probe ends once its standard input closes.
probe_ends

report
