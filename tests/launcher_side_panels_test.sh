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
. "$(dirname "$0")/checks.sh"
probe_home panels "$probe" "$shots"

# Once the text $2 shows inside $1 and two frames have been drawn since: the text.
shown() {
  echo "$(page_js)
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
  run_probe \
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
    in main "$(shown h2 'Sign in to your account')"
}
probe_pid=$PROBE_PID
geometry() {  # geometry <width> <height> <x>: the main window's size and place, as X sees them
  xwininfo -id "$xid" | grep -q "Width: $1\$" && xwininfo -id "$xid" | grep -q "Height: $2\$" &&
    xwininfo -id "$xid" | grep -q "Absolute upper-left X: *$3\$"
}
seen() {  # seen: the main window's size and place as X sees them now, for a failure's text
  xwininfo -id "$xid" | grep -E 'Width|Height|upper-left X' | tr -s ' \n' ' '
}
placed() {  # placed <what> <width> <height> <x>: checks, once the window is there or the wait is over
  wait_for 60 geometry "$2" "$3" "$4"
  check "$1 (at the end of the wait: $(seen))" geometry "$2" "$3" "$4"
}

next; check "the page has started, signed out (got $line)" test "$line" = 'ok "Login"'
next; xid=${line#xid }
check "the main window has an X window (got $line)" test "$line" != "$xid"
next; check "the probe pauses (got $line)" test "$line" = "paused placed"
xdotool windowmove "$xid" 820 40
placed "the 1100x600 window stands at the screen's right edge" 1100 600 820
resume

next; check "the news button is pressed (got $line)" test "$line" = "ok true"
next; check "the probe pauses (got $line)" test "$line" = "paused opened"
placed "news open: the window is 1480x600, moved 380 to the left" 1480 600 440
resume

next; check "the news button is pressed again (got $line)" test "$line" = "ok true"
next; check "the probe pauses (got $line)" test "$line" = "paused closed"
placed "news closed: the window is 1100x600" 1100 600 440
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
probe_ends

report
