#!/bin/sh
# Checks that build settings kept scrambled never stand in the launcher's binary as plain text.
# Usage: scrambled_settings_test.sh BINARY VALUE...
set -u
binary=$1
shift
# The search itself works: a text the binary is known to hold is found.
if ! grep -q -a -F "auth_session" "$binary"; then
  echo "the control text was not found in $binary"
  exit 1
fi
status=0
for value in "$@"; do
  if grep -q -a -F -- "$value" "$binary"; then
    echo "plain text in $binary: $value"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "none of $# scrambled settings stands in $binary as plain text"
exit "$status"
