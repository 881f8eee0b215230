#!/bin/sh
# Runs a GUI test program on a private X server (xvfb-run, screen 1920x1080). Without xvfb-run
# the program runs as it is, and its tests skip when no display can be opened. The server never
# resets: by default it resets each time its last client leaves, and a program connecting during
# that reset (a launcher starting while a test's xwininfo polls for its window) is refused.
if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" "$@"
fi
exec "$@"
