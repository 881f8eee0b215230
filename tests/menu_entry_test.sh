#!/usr/bin/env bash
# The application-menu entry that scripts/run.sh installs (scripts/install-menu-entry.sh): for
# install folders whose paths hold characters the entry must quote, the entry is valid, visible
# and, opened the way a menu opens it (GLib's `gio launch`), starts the installed launcher.
# Usage: menu_entry_test.sh <source folder>
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"

n=0
for name in plain 'with space' 'dollar$sign' 'quote"mark' 'back`tick' "apos'trophe" 'back\slash'; do
  n=$((n + 1))
  case_dir=$work/$n
  prefix=$case_dir/$name
  mkdir -p "$prefix/bin" "$prefix/share/icons/hicolor/256x256/apps"
  # The installed launcher: a program that notes that it ran.
  printf '#!/bin/sh\necho started >"%s/started"\n' "$case_dir" >"$prefix/bin/quor-launcher"
  chmod 755 "$prefix/bin/quor-launcher"
  touch "$prefix/share/icons/hicolor/256x256/apps/com.example.png"
  data=$case_dir/data
  XDG_DATA_HOME=$data bash "$source_dir/scripts/install-menu-entry.sh" "$prefix" \
    >"$case_dir/out.log" 2>&1
  entry=$data/applications/quor-zunt.desktop
  check "[$name] the entry is installed ($(cat "$case_dir/out.log"))" test -f "$entry"
  check "[$name] it is valid" desktop-file-validate "$entry"
  check "[$name] it is shown in menus" sh -c "! grep -Eq '^(NoDisplay|Hidden)=true' '$entry'"
  check "[$name] it names the installed icon" \
    grep -qxF "Icon=${prefix//\\/\\\\}/share/icons/hicolor/256x256/apps/com.example.png" "$entry"
  check "[$name] nothing else is left beside it" \
    test "$(ls -A "$data/applications" | grep -v '^mimeinfo.cache$' | tr '\n' ' ')" = "quor-zunt.desktop "
  XDG_DATA_HOME=$data gio launch "$entry" >"$case_dir/launch.log" 2>&1
  check "[$name] opening it starts the installed launcher ($(cat "$case_dir/launch.log"))" \
    wait_for 30 test -f "$case_dir/started"
done

# Installed again over an older entry: the entry is replaced whole.
prefix=$work/again
mkdir -p "$prefix/bin"
cp "$work/1/plain/bin/quor-launcher" "$prefix/bin/"
XDG_DATA_HOME=$work/1/data bash "$source_dir/scripts/install-menu-entry.sh" "$prefix" >/dev/null 2>&1
check "a second install points the entry at the new folder" \
  grep -qxF "Exec=$prefix/bin/quor-launcher" "$work/1/data/applications/quor-zunt.desktop"
check "an install without icons names none" \
  sh -c "! grep -q '^Icon=' '$work/1/data/applications/quor-zunt.desktop'"

# No launcher in the folder: nothing is installed.
XDG_DATA_HOME=$work/none bash "$source_dir/scripts/install-menu-entry.sh" "$work/empty" \
  >"$work/none.log" 2>&1
status=$?
check "a folder without the launcher fails (got $status)" test "$status" = 1
check "and says why ($(cat "$work/none.log"))" grep -q 'no launcher at' "$work/none.log"
check "and installs no entry" test ! -e "$work/none/applications/quor-zunt.desktop"

report
