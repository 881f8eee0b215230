#!/usr/bin/env bash
# The launcher page's side panels in the real launcher assembly (through the test-only probe) on
# the display that run_on_private_display.sh gives it (1920x1080): the news panel widens the main
# window to 1480x600 and moves a window standing at the screen's right edge 380 to the left, so
# that it stays on the screen; closing it narrows the window back to 1100x600. Signed out, the
# chat panel gets no token from the real command and asks the player to sign in; its "Login"
# opens the sign-in view. A screenshot of the chat panel goes to the given folder.
# Usage: launcher_side_panels_test.sh <probe binary> <folder for the screenshot>.
set -u
probe=$1
shots=$2
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
d=$work/panels
mkdir -p "$d/app" "$d/home/run" "$shots"
chmod 700 "$d/home/run"
cp "$probe" "$d/app/launcher-probe"
h=$d/home

# Page scripts. Waits are bounded by rounds of 20 ms, as many as a loaded machine may need.
sleep_js='const qzSleep = () => new Promise((resolve) => setTimeout(resolve, 20));'
# Presses the button $2 inside $1 once it is there: true.
press() {
  echo "$sleep_js
for (let i = 0; i < 3000; i++) {
  const button = [...document.querySelectorAll('$1 button')]
    .find((b) => b.getAttribute('aria-label') === '$2' || b.textContent.trim() === '$2');
  if (button) { button.click(); return true; }
  await qzSleep();
}
return 'no button $2';"
}
# Once the text $2 shows inside $1 and two frames have been drawn since: the text.
shown() {
  echo "$sleep_js
const qzDrawn = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
for (let i = 0; i < 3000; i++) {
  if ([...document.querySelectorAll('$1')].some((e) => e.textContent.trim() === '$2')) {
    await qzDrawn();
    return '$2';
  }
  await qzSleep();
}
return 'no $2';"
}

coproc PROBE {
  env HOME=$h XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache \
    XDG_RUNTIME_DIR=$h/run timeout 300 "$d/app/launcher-probe" --hold \
    in main "$(shown 'header button.login' 'Login')" \
    xid main \
    pause placed \
    in main "$(press header 'Open news')" \
    pause opened \
    in main "$(press header 'Close news')" \
    pause closed \
    in main "$(press header 'Open chat')" \
    in main "$(shown 'aside[aria-label=Chat] p' 'Sign in to chat.')" \
    pause shot \
    in main "$(press 'aside[aria-label=Chat]' 'Login')" \
    in main "$(shown h2 'Sign in to your account')" 2>"$d/out.log"
}
probe_pid=$PROBE_PID
next() {  # next: the probe's next line, into $line
  line=
  read -r -t 120 line <&"${PROBE[0]}" || line="(no line: the probe ended or went silent)"
}
resume() { echo >&"${PROBE[1]}"; }
geometry() {  # geometry <width> <height> <x>: the main window's size and place, as X sees them
  xwininfo -id "$xid" | grep -q "Width: $1\$" && xwininfo -id "$xid" | grep -q "Height: $2\$" &&
    xwininfo -id "$xid" | grep -q "Absolute upper-left X: *$3\$"
}

next; check "the page has started, signed out (got $line)" test "$line" = 'ok "Login"'
next; xid=${line#xid }
check "the main window has an X window (got $line)" test "$line" != "$xid"
next; check "the probe pauses (got $line)" test "$line" = "paused placed"
xdotool windowmove "$xid" 820 40
check "the 1100x600 window stands at the screen's right edge" wait_for 60 geometry 1100 600 820
resume

next; check "the news button is pressed (got $line)" test "$line" = "ok true"
next; check "the probe pauses (got $line)" test "$line" = "paused opened"
check "news open: the window is 1480x600, moved 380 to the left ($(xwininfo -id "$xid" | grep -E 'Width|Height|upper-left X' | tr -s ' \n' ' '))" \
  wait_for 60 geometry 1480 600 440
resume

next; check "the news button is pressed again (got $line)" test "$line" = "ok true"
next; check "the probe pauses (got $line)" test "$line" = "paused closed"
check "news closed: the window is 1100x600 ($(xwininfo -id "$xid" | grep -E 'Width|Height' | tr -s ' \n' ' '))" \
  wait_for 60 geometry 1100 600 440
resume

next; check "the chat button is pressed (got $line)" test "$line" = "ok true"
next; check "signed out, the chat panel asks to sign in (got $line)" test "$line" = 'ok "Sign in to chat."'
next; check "the probe pauses (got $line)" test "$line" = "paused shot"
import -window "$xid" "$shots/launcher-chat-signed-out.png"
colours=$(convert "$shots/launcher-chat-signed-out.png" -format '%k' info: 2>/dev/null || echo 0)
check "the screenshot is not blank ($colours colours)" test "$colours" -gt 16
resume
next; check "the panel's \"Login\" is pressed (got $line)" test "$line" = "ok true"
next; check "it opens the sign-in view (got $line)" test "$line" = 'ok "Sign in to your account"'

# The probe ends once its standard input closes.
exec {PROBE[1]}>&-
wait "$probe_pid"
status=$?
check "the probe ends with status 0 (got $status; $(tail -3 "$d/out.log"))" test "$status" = 0

report
