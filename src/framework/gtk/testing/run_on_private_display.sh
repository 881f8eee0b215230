#!/bin/sh
# Runs a GUI test program on a private X server (xvfb-run, screen 1920x1080). Without xvfb-run
# the program runs as it is, and its tests skip when no display can be opened.
if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
fi
exec "$@"
