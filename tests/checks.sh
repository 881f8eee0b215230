# The checks of the whole-launcher test scripts, sourced by each: every check is counted and a
# failed one named, so one run reports all that is wrong; `report` prints the counts and is the
# script's last command, its status the script's.
failures=0 passes=0
check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
wait_for() {  # wait_for <seconds> <command...>: until the command succeeds
  local until=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $until ]; do "$@" && return 0; sleep 0.2; done
  return 1
}
report() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
