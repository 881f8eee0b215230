#!/usr/bin/env bash
# Puts the launcher installed in <prefix> into the player's application menu: a visible desktop
# entry quor-zunt.desktop in $XDG_DATA_HOME/applications (else ~/.local/share/applications) that
# starts <prefix>/bin/quor-launcher. (The launcher's own deep-link entry stays hidden.) The entry
# is checked with desktop-file-validate and only then put in place.
#   bash scripts/install-menu-entry.sh <prefix>
set -euo pipefail
prefix=$(realpath -m "$1")
launcher=$prefix/bin/quor-launcher
[ -x "$launcher" ] || { echo "install-menu-entry: no launcher at $launcher" >&2; exit 1; }
icon=$(find "$prefix/share/icons/hicolor/256x256/apps" -name '*.png' 2>/dev/null | sort | head -n 1 || true)

# A value of the entry: backslash, tab, newline and return written as escapes.
value() {
  local v=${1//\\/\\\\}
  v=${v//$'\t'/\\t}
  v=${v//$'\n'/\\n}
  v=${v//$'\r'/\\r}
  printf '%s' "$v"
}
# A program path as one Exec argument: quoted when it holds a reserved character, with '"', '`',
# '$' and '\' escaped inside the quotes, and '%' doubled.
exec_argument() {
  local a=${1//%/%%} reserved=$' \t\n"\'\\><~|&;$*?#()`' i
  for ((i = 0; i < ${#a}; i++)); do
    if [[ $reserved == *"${a:i:1}"* ]]; then
      a=${a//\\/\\\\}
      a=${a//\"/\\\"}
      a=${a//\`/\\\`}
      a=${a//\$/\\\$}
      a="\"$a\""
      break
    fi
  done
  printf '%s' "$a"
}

apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
mkdir -p "$apps"
entry=$(mktemp "$apps/.quor-zunt.XXXXXX.desktop")
trap 'rm -f "$entry"' EXIT
{
  echo '[Desktop Entry]'
  echo 'Type=Application'
  echo 'Name=Quor ZUNT'
  echo 'Comment=Keep Quor ZUNT up to date, manage its mods and settings, and play'
  echo "Exec=$(value "$(exec_argument "$launcher")")"
  [ -z "$icon" ] || echo "Icon=$(value "$icon")"
  echo 'Terminal=false'
  echo 'Categories=Game;'
} >"$entry"
desktop-file-validate "$entry"
chmod 644 "$entry"
mv "$entry" "$apps/quor-zunt.desktop"
trap - EXIT
# Menus that read the cache see the entry at once; without the tool they find it on their own.
update-desktop-database -q "$apps" 2>/dev/null || true
