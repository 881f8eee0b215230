#!/usr/bin/env bash
# A game launch through the real launcher assembly (the test-only probe) on the display that
# run_on_private_display.sh gives it, with the Linux stand-in game installed as the public
# channel's "quor.dat" and a fake Discord on the runtime folder's socket: the page's
# launch_game_cmd answers null, "main" closes, the stand-in gets the token and its PlayerState
# reaches Discord; once it exits "main" comes back, the busy state is idle and no game is
# running. Then SIGTERM to the launcher, and SIGINT to its process group, while a stand-in runs:
# the launcher ends with status 0 and the game runs on.
# Usage: launcher_launch_test.sh <probe binary> <folder for the screenshots>
#        <stand-in folder> <fake Discord program>
set -u
probe=$1
shots=$2
stand_in=$3
fake_discord=$4
. "$(dirname "$0")/checks.sh"
probe_home launch "$probe" "$shots"
# The stand-ins outlive the launcher by design: a failed check must not leave one waiting.
games=
trap 'kill $games $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

game=$d/app/Quor
result=$game/Settings/stand_in_result.txt
launch='{"channel":{"path":"manifest.qzc"},"token":"probe-token"}'
token_hex=$(printf 'probe-token' | od -An -tx1 | tr -d ' \n')
# install <step>...: the stand-in and its script in the public channel's game directory.
install() {
  mkdir -p "$game/Settings"
  cp "$stand_in/quor.dat" "$stand_in/quor_shim.dll" "$game/"
  printf '%s\n' "$@" >"$game/stand_in_script.txt"
  rm -f "$result"
}
has_token() { grep -q "^step 2 message token $token_hex\$" "$result" 2>/dev/null; }
game_pid() { sed -n 's/^pid //p' "$result"; }
note_game() { pid=$(game_pid); games="$games $pid"; }
running() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }
# discord_has <frames to skip> <pattern>...: a frame past the first ones matches every pattern.
discord_has() {
  local frames
  frames=$(tail -n +"$(($1 + 2))" "$d/discord.log" | grep '^frame ')
  shift
  for pattern in "$@"; do frames=$(printf '%s\n' "$frames" | grep -e "$pattern"); done
  [ -n "$frames" ]
}

"$fake_discord" "$h/run" >"$d/discord.log" 2>&1 &
check "the fake Discord listens" wait_for 60 grep -q '^listening$' "$d/discord.log"

# A whole game: launch, the game's session, its end.
install connect expect_token "player 2" "wait_for $d/release" "exit 0"
# Once "main" is back: set_lock_state refuses while no game is recorded as running (in rounds, as
# the session's end may come just after the window), then the busy state.
after_game="$(page_js)
let lock = null;
for (let i = 0; i < 3000; i++) {
  lock = await qzInvoke('set_lock_state', { locked: true });
  if (!lock.ok) break;
  await qzSleep();
}
return { lock, busy: await qzInvoke('get_busy_state', {}) };"
coproc PROBE { run_probe launch_game_cmd "$launch" pause game xid main in main "$after_game"; }
probe_pid=$PROBE_PID
next
check "launch_game_cmd answers null (got $line)" test "$line" = "ok null"
next
check "the probe pauses while the game runs (got $line)" test "$line" = "paused game"
check "the stand-in gets the launch token" wait_for 60 has_token
check "its PlayerState reaches Discord as a Sector activity" \
  wait_for 60 discord_has 0 '^frame 1 1 ' '"SET_ACTIVITY"' '"details":"Sector"' '"state":"Waiting'

resume
next
check "\"main\" is closed while the game runs (got $line)" test "$line" = "error no window main"
note_game
touch "$d/release"
check "the stand-in exits" wait_for 60 gone "$pid"
next
check "\"main\" comes back, no game runs and the busy state is idle (got $line)" test "$line" = \
  'ok {"lock":{"ok":false,"error":"Game not running"},"busy":{"ok":true,"value":"idle"}}'
check "Discord's connection is closed after the game" wait_for 60 discord_has 0 '^frame 1 2 '
probe_ends

# A signal to the launcher while a game runs: the session winds down (Discord closed), the
# launcher ends with status 0 and the game, in its own process group, runs on.
for how in "TERM launcher" "INT group"; do
  set -- $how
  rm -f "$d/release"
  install connect expect_token "player 1" "wait_for $d/release" "exit 0"
  frames=$(grep -c '^frame ' "$d/discord.log")
  coproc PROBE { run_probe launch_game_cmd "$launch"; }
  probe_pid=$PROBE_PID
  next
  check "SIG$1: the launch answers null (got $line)" test "$line" = "ok null"
  check "SIG$1: the stand-in gets the launch token" wait_for 60 has_token
  note_game
  launcher=
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$d/app/launcher-probe" ] && launcher=${exe#/proc/} && launcher=${launcher%/exe}
  done
  check "SIG$1: the launcher's process is found" test -n "$launcher"
  check "SIG$1: the session has told Discord the game's state" \
    wait_for 60 discord_has "$frames" '"SET_ACTIVITY"' '"details":"PvP"'
  if [ "$1" = TERM ]; then
    kill -TERM "$launcher"
  else
    kill -INT -- "-$(ps -o pgid= -p "$launcher" | tr -d ' ')"
  fi
  check "SIG$1: the session closes Discord" wait_for 60 discord_has "$frames" '^frame [0-9]* 2 '
  probe_ends
  check "SIG$1: the launcher has ended" wait_for 60 gone "$launcher"
  check "SIG$1: the game runs on" running "$pid"
  touch "$d/release"
  check "SIG$1: the game ends when it is done" wait_for 60 gone "$pid"
done

report
