#!/usr/bin/env bash
# The maintenance notice and the chat window in the real launcher (through the test-only probe),
# signed in from the page at the test OpenID provider as launcher_signin_test.sh signs in, with
# the service's stand-ins: the web API (tests/peers/online) over HTTPS with the test CA, the
# content service (tests/peers/content) and the chat page of the chat window's GUI test on a
# loopback server. The service says the public channel is under maintenance; its manifest lists
# "Maintenance.TXT", a notice newer than the one in the game folder, whose blob only the
# single-file base has (so the patch run cannot bring it and fails): the page shows the notice
# the maintenance check brought. Then the settings' "Separate window" makes the header's chat
# button open the chat window; a notification click selects its room there; closing it from the
# settings resets the page, so the next click opens a new window on its room.
# Usage: launcher_online_test.sh <probe binary> <folder for the screenshot> <client id>
#        <post-logout URI> <game resource> <chat resource> <web API resource> <chat page folder>
set -u
probe=$1 shots=$2 client_id=$3 post_logout=$4
resources=("$5" "$6" "$7")
chat_page_dir=$8
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"
probe_home online "$probe" "$shots"

# The test CA and a server certificate for 127.0.0.1, shared by the provider and the web API.
test_ca "$work"
port_of() { sed -n 's/.*"port": *\([0-9]*\).*/\1/p' "$1"; }

npm_peer "$here/peers/oidc"
node "$here/peers/oidc/provider.mjs" --cert "$work/server.pem" --key "$work/server.key" \
  --client-id "$client_id" --post-logout-redirect-uri "$post_logout" --resource "${resources[0]}" \
  --resource "${resources[1]}" --resource "${resources[2]}" >"$work/provider.out" 2>"$work/provider.err" &
wait_for 60 grep -qs issuer "$work/provider.out"
issuer=$(sed -n 's/.*"issuer":"\([^"]*\)".*/\1/p' "$work/provider.out")
check "the provider starts (got '$issuer')" test -n "$issuer"
profile='{"custom_data":{"patcher":{"channels":[]}},"name":"Vel Tester","sub":"player-online","username":"vel"}'
post() {  # post <URL> <JSON>: succeeds on a 2xx answer
  NODE_EXTRA_CA_CERTS=$work/ca.pem node -e '
    fetch(process.argv[1], { method: "POST", headers: { "content-type": "application/json" },
                             body: process.argv[2] })
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$1" "$2"
}
check "the provider takes the account" post "$issuer/test/account" "$profile"

npm_peer "$here/peers/online"
node "$here/peers/online/service.mjs" --cert "$work/server.pem" --key "$work/server.key" \
  --flag-key unused >"$work/api.out" 2>"$work/api.err" &
wait_for 60 grep -qs port "$work/api.out"
api=https://127.0.0.1:$(port_of "$work/api.out")
check "the web API's stand-in is under maintenance" post "$api/test/config" '{"maintenance":"1"}'

# The content service: the public channel's manifest lists the notice, by a mixed-case name, and
# only the single-file base holds its blob.
notice='Back at 12:00 UTC. Thanks for waiting!'
mkdir -p "$work/content/manifests" "$work/content/single" "$work/content/game" "$work/control"
printf '\xef\xbb\xbf%s\r\n' "$notice" >"$work/notice.txt"
hash=$(sha1sum "$work/notice.txt" | cut -d' ' -f1)
cp "$work/notice.txt" "$work/content/single/$hash"
printf '{"version": 1, "files": {"Maintenance.TXT": "%s"}}' "$hash" >"$work/manifest.json"
/usr/bin/python3 "$here/peers/manifest/make_manifests.py" --seal "$here/fixtures/manifest/manifest_key.hex" \
  "$work/manifest.json" "$work/content/manifests/manifest.qzc"
python3 -u "$here/peers/content/content_server.py" --root "$work/content" --control "$work/control" \
  >"$work/content.out" 2>"$work/content.err" &
wait_for 60 grep -qs port "$work/content.out"
content=http://127.0.0.1:$(port_of "$work/content.out")
# The notice the game folder holds from before.
mkdir -p "$d/app/Quor"
printf 'An old notice\n' >"$d/app/Quor/maintenance.txt"

# The chat page on a loopback server.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$chat_page_dir" >"$work/chat.out" 2>"$work/chat.err" &
wait_for 60 grep -qs port "$work/chat.out"
chat_page=http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/chat.out")/window.html
check "the chat page's server starts (got $chat_page)" test "$chat_page" != "http://127.0.0.1:/window.html"

# The desktop: the stand-in browser handles https, for the sign-in.
sign_in_desktop "$h" "$work/ca.pem" "$d/browser.log"

# Keeps the page's chat_window_closed events from now on.
count_closed='window.qzClosed = [];
const listening = await qzOnEvent("chat_window_closed", (payload) => window.qzClosed.push(payload));
return listening.ok;'
# Once the maintenance notice shows the service's note: its title and note. The launch button
# (labelled MAINTENANCE) opens the notice and checks again; a notice with another note is closed
# and opened again now and then, until the check could bring the file (the patch run keeps the
# launcher busy for a while, which holds the file as it is).
show_notice="$(page_js)
const qzDrawn = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
let closing = false;
for (let round = 0; round < 3000; round++) {
  const title = document.getElementById('maintenance-title');
  closing &&= Boolean(title);
  const note = title?.parentElement.querySelector('.note')?.textContent.trim();
  if (!closing && note === '$notice') {
    await qzDrawn();
    return [title.textContent.trim(), note];
  }
  const launch = document.querySelector('button.launch');
  if (!title && round % 50 === 0 && launch?.textContent.trim() === 'MAINTENANCE' && !launch.disabled)
    launch.click();
  if (title && !closing && round % 250 === 249) {
    title.parentElement.querySelector('button.close').click();
    closing = true;
  }
  await qzSleep();
}
return 'no notice: ' + document.getElementById('maintenance-title')?.parentElement.textContent;"
# The settings' chat group, whose button reads where chat opens.
chat_setting="section[aria-labelledby=g-chat]"
# Once the chat page has $1 messages: its options (decoded from the fragment) and messages.
chat_page_state() {
  echo "for (let round = 0; round < 3000 && window.chatMessages?.length !== $1; round++)
  await new Promise((resolve) => setTimeout(resolve, 20));
const options = JSON.parse(decodeURIComponent(location.hash.slice(1)));
return { keys: Object.keys(options).join(), room: options.room, token: typeof options.token === 'string' && options.token.length > 0,
         messages: window.chatMessages };"
}
# Once the page has heard $1 chat_window_closed events: what they carried.
closed_events() {
  echo "$(page_js)
for (let round = 0; round < 3000 && window.qzClosed.length < $1; round++) await qzSleep();
return window.qzClosed;"
}

coproc PROBE {
  run_probe --provider "$issuer/.well-known/openid-configuration" "$work/ca.pem" \
    --online "$api" "$chat_page" "$content" \
    in main "$(press header Login)" \
    in main "$(press body 'Sign in with account')" \
    await login-success \
    in main "$(page_js)
return Boolean(await qzButton('header', 'Log out'));" \
    in main "$show_notice" \
    pause notice \
    in main "$count_closed" \
    in main "$(press header Settings)" \
    in main "$(press "$chat_setting" Launcher)" \
    in main "$(press header 'Open chat in a window')" \
    look chat "$(chat_page_state 0)" \
    xid chat \
    pause chat \
    emit main chat_notification_click '"lobby-7"' \
    look chat "$(chat_page_state 1)" \
    in main "$(press "$chat_setting" 'Separate window')" \
    in main "$(closed_events 1)" \
    in main "$(press "$chat_setting" Launcher)" \
    emit main chat_notification_click '"lobby-8"' \
    look chat "$(chat_page_state 0)" \
    in main "$(closed_events 1)"
}
probe_pid=$PROBE_PID

next; check "the header's \"Login\" is pressed (got $line)" test "$line" = "ok true"
next; check "\"Sign in with account\" is pressed (got $line)" test "$line" = "ok true"
next; check "the sign-in succeeds (got $line)" test "$line" = "event $profile"
next; check "the page is signed in: its header offers \"Log out\" (got $line)" test "$line" = "ok true"
next; check "the page shows the service's notice (got $line)" \
  test "$line" = "ok [\"The game is undergoing maintenance!\",\"$notice\"]"
next; check "the probe pauses (got $line)" test "$line" = "paused notice"
check "the notice file is the manifest's" cmp "$work/notice.txt" "$d/app/Quor/maintenance.txt"
check "the maintenance check fetched it by its hash from the single-file base" \
  grep -q "\"path\": \"/single/$hash\"" "$work/control/requests.jsonl"
import -window root "$shots/launcher-maintenance-notice.png"
resume

next; check "the page listens for chat_window_closed (got $line)" test "$line" = "ok true"
for what in Settings '"Open chat in: Launcher"' 'the header chat button'; do
  next; check "$what is pressed (got $line)" test "$line" = "ok true"
done
keys=background,breakpoint,channels,char,composer,fontSize,header,lang,layout,origin,padding,realm,room,theme,token,transparent
next; check "the chat window shows the chat page with the page's options and a token (got $line)" \
  test "$line" = "ok {\"keys\":\"$keys\",\"messages\":[],\"room\":\"lobby\",\"token\":true}"
next; xid=${line#xid }
check "the chat window has an X window (got $line)" test "$line" != "$xid"
next; check "the probe pauses (got $line)" test "$line" = "paused chat"
info=$(xwininfo -id "$xid" 2>&1)
check "it is titled \"Quor ZUNT — Chat\" ($(echo "$info" | grep 'Window id'))" \
  grep -q '"Quor ZUNT — Chat"' <<<"$info"
sized() { grep -q "Width: $1\$" <<<"$info" && grep -q "Height: $2\$" <<<"$info"; }
check "it is 420x640 ($(echo "$info" | grep -E 'Width|Height' | tr -s ' \n' ' '))" sized 420 640
resume
next; check "a notification click is sent (got $line)" test "$line" = "ok null"
next; check "it selects its room in the chat window (got $line)" \
  test "$line" = "ok {\"keys\":\"$keys\",\"messages\":[{\"room\":\"lobby-7\",\"type\":\"select\"}],\"room\":\"lobby\",\"token\":true}"
next; check "chat back in the launcher is pressed (got $line)" test "$line" = "ok true"
next; check "the chat window's close is heard once (got $line)" test "$line" = "ok [null]"
next; check "a separate window is chosen again (got $line)" test "$line" = "ok true"
next; check "another notification click is sent (got $line)" test "$line" = "ok null"
next; check "it opens a new chat window on its room (got $line)" \
  test "$line" = "ok {\"keys\":\"$keys\",\"messages\":[],\"room\":\"lobby-8\",\"token\":true}"
next; check "and no other close was heard (got $line)" test "$line" = "ok [null]"

probe_ends
if [ "$failures" -ne 0 ]; then
  echo "--- launcher"; log_tail "$d/out.log" 30; echo "--- browser"; cat "$d/browser.log" 2>/dev/null
  echo "--- content"; cat "$work/control/requests.jsonl" 2>/dev/null
  echo "--- web API"; tail -5 "$work/api.err"
fi
report
