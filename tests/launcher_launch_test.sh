#!/usr/bin/env bash
# A game launch through the real launcher assembly (the test-only probe) on the display that
# run_on_private_display.sh gives it, with the Linux stand-in game installed as the public
# channel's "quor.dat" and a fake Discord on the runtime folder's socket. The page calls
# launch_game_cmd; the busy state goes to launching and back to idle, "main" closes, the
# stand-in gets the token and its PlayerState reaches Discord; once it exits "main" comes back
# (the launcher runs on without a window meanwhile), no game is recorded as running and the busy
# state is idle. The command's answer is not awaited: the game's session closes "main" as soon as
# the game has started, and the answer may find its page gone. Then SIGTERM to the launcher, and
# SIGINT to its process group, while a stand-in runs: the launcher ends with status 0 and the
# game runs on.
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
# The page's call, not awaited: the page may be gone before its answer comes.
launch="$(page_js)
qzInvoke('launch_game_cmd', { channel: { path: 'manifest.qzc' }, token: 'probe-token' });
return true;"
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
launcher_pid() {  # the running launcher's process id (the probe's copy in $d/app)
  local exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$d/app/launcher-probe" ] && exe=${exe#/proc/} && echo "${exe%/exe}"
  done
}
note_game() { pid=$(game_pid); games="$games $pid"; }
running() { kill -0 "$1" 2>/dev/null; }
no_main() { ! xdotool search --name '^Quor ZUNT$' >/dev/null 2>&1; }
# launched <what>: the probe's lines for the page's call and the busy state's two events.
launched() {
  next
  check "$1: the page calls launch_game_cmd (got $line)" test "$line" = "ok true"
  next
  check "$1: the busy state goes to launching (got $line)" test "$line" = 'event "launching"'
  next
  check "$1: and back to idle once the game has started (got $line)" test "$line" = 'event "idle"'
}
busy_events='until busy_state_changed "launching" await busy_state_changed'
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
coproc PROBE { run_probe in main "$launch" $busy_events pause game in main "$after_game"; }
probe_pid=$PROBE_PID
launched "a whole game"
next
check "the probe pauses while the game runs (got $line)" test "$line" = "paused game"
check "the stand-in gets the launch token" wait_for 60 has_token
check "its PlayerState reaches Discord as a Sector activity" \
  wait_for 60 discord_has 0 '^frame 1 1 ' '"SET_ACTIVITY"' '"details":"Sector"' '"state":"Waiting'

check "\"main\" is closed while the game runs" wait_for 60 no_main
check "the launcher runs on without a window" running "$(launcher_pid)"
resume
note_game
touch "$d/release"
check "the stand-in exits" wait_for 60 gone "$pid"
next
check "\"main\" comes back, no game runs and the busy state is idle (got $line)" test "$line" = \
  'ok {"busy":{"ok":true,"value":"idle"},"lock":{"error":"Game not running","ok":false}}'
check "Discord's connection is closed after the game" wait_for 60 discord_has 0 '^frame 1 2 '
probe_ends

# A signal to the launcher while a game runs: the session winds down (Discord closed), the
# launcher ends with status 0 and the game, in its own process group, runs on.
for how in "TERM launcher" "INT group"; do
  set -- $how
  rm -f "$d/release"
  install connect expect_token "player 1" "wait_for $d/release" "exit 0"
  frames=$(grep -c '^frame ' "$d/discord.log")
  coproc PROBE { run_probe in main "$launch" $busy_events; }
  probe_pid=$PROBE_PID
  launched "SIG$1"
  check "SIG$1: the stand-in gets the launch token" wait_for 60 has_token
  note_game
  launcher=$(launcher_pid)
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
