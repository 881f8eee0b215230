#!/usr/bin/env bash
# The launcher's process entry on its own, without a display: it links no toolkit library (its
# application module does), and a start whose module is missing or is no loadable module ends
# with status 1 and one line on stderr naming the module, never a crash, and leaves no socket
# behind. Usage: launcher_entry_test.sh <launcher binary> <its application module>.
set -u
launcher=$1
module=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"

toolkit='libwebkit2gtk|libjavascriptcoregtk|libgtk-|libgdk-|libsoup'
needed() { readelf -d "$1" | awk '/\(NEEDED\)/ {print $NF}' | tr -d '[]'; }
check "the module links WebKitGTK (so the search below can see it: $(needed "$module" | grep -E "$toolkit" | tr '\n' ' '))" \
  sh -c "readelf -d '$module' | grep -Eq '$toolkit'"
check "the process entry links no toolkit library ($(needed "$launcher" | tr '\n' ' '))" \
  sh -c "! readelf -d '$launcher' | grep -Eq '$toolkit'"

patched() {  # patched <file> <offset> <byte as octal escape>: the module with one byte changed
  cp "$module" "$1.so"
  printf "$3" | dd of="$1.so" bs=1 seek="$2" conv=notrunc status=none
  mv "$1.so" "$1"
}
# Each case: a folder with the entry and, in the module's place, what the case puts there; and
# the reason the line gives after the module's path.
cases=("missing|cannot open shared object file: No such file or directory"
  "empty|file too short" "text|invalid ELF header" "directory|cannot read file data: Is a directory"
  "wrong_class|wrong ELF class: ELFCLASS32"
  "wrong_machine|it is built for another machine (ELF machine 183, this launcher's is 62)")
for case in "${cases[@]}"; do
  name=${case%%|*}
  reason=${case#*|}
  dir=$work/$name
  mkdir -p "$dir/app" "$dir/run"
  chmod 700 "$dir/run"
  cp "$launcher" "$dir/app/quor-launcher"
  place=$dir/app/quor-launcher-app.so
  case $name in
    missing) ;;
    empty) : >"$place" ;;
    text) seq 1000 >"$place" ;;
    directory) mkdir "$place" ;;
    wrong_class) patched "$place" 4 '\001' ;;       # a 32-bit ELF header
    wrong_machine) patched "$place" 18 '\267' ;;    # built for AArch64
  esac
  env XDG_RUNTIME_DIR="$dir/run" HOME="$dir" timeout 60 "$dir/app/quor-launcher" \
    >"$dir/out.log" 2>"$dir/err.log"
  status=$?
  check "$name module: exit 1 (got $status)" test "$status" = 1
  check "$name module: one line on stderr naming it and why ($(cat "$dir/err.log"))" test \
    "$(grep -c . "$dir/err.log")" = 1 -a \
    "$(grep -c -F "quor-launcher: cannot load the launcher's module $place: $reason" "$dir/err.log")" = 1
  check "$name module: nothing on stdout" test ! -s "$dir/out.log"
  check "$name module: no socket is left afterwards" \
    test -z "$(find "$dir/run" -name '*.sock')"
done

report
