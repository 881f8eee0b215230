#!/bin/sh
# Runs a GUI test program on a private X server of two monitors side by side: "DUMMY1",
# 640 x 480 at (0, 0), and the primary "DUMMY0", 1280 x 1024 at (640, 0). Xvfb has one RandR
# output, and GDK counts only monitors with an output of their own, so this is Xorg with the
# dummy driver (16 outputs). QZ_TWO_MONITORS=1 tells the program's two-monitor tests that the
# display is there; without Xorg or the driver the program runs as it is, and they skip.
if ! command -v Xorg >/dev/null 2>&1 || ! [ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]; then
  echo "two_monitors.sh: no Xorg with the dummy driver (scripts/install-deps.sh installs them)"
  exec "$@"
fi
dir=$(mktemp -d)
cat >"$dir/xorg.conf" <<CONF
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 1920 1024
  EndSubSection
EndSection
CONF
mkfifo "$dir/ready"
# The server writes its display number to the pipe once it accepts clients.
Xorg -displayfd 3 -noreset -nolisten tcp -config "$dir/xorg.conf" -configdir "$dir" \
  -logfile "$dir/xorg.log" 3>"$dir/ready" >/dev/null 2>&1 &
server=$!
# The server goes with the script, however it ends.
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 1' HUP INT TERM
read -r display <"$dir/ready"
status=1
if [ -n "$display" ]; then
  export DISPLAY=":$display"
  # The driver reports DUMMY1 connected from the next probe on (xrandr's plain query probes; GDK
  # reads the outputs without one): the layout, then a probe.
  if xrandr --addmode DUMMY1 640x480 &&
    xrandr --output DUMMY0 --mode 1280x1024 --pos 640x0 --primary \
      --output DUMMY1 --mode 640x480 --pos 0x0 && xrandr >/dev/null; then
    QZ_TWO_MONITORS=1 "$@"
    status=$?
  fi
else
  tail -20 "$dir/xorg.log"
fi
exit "$status"
