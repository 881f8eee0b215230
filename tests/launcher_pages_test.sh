#!/usr/bin/env bash
# The log, overlay and external-content pages in windows of the real launcher assembly (through
# the test-only probe, which opens them as no part of the launcher does yet) on the display that
# run_on_private_display.sh gives it: the log page polling the real backend, which has no log
# query yet; the overlay's buttons answered by the real commands while no game runs; the
# external-content page showing a page of a loopback HTTP server on each "set-popup-url", its
# close button refused by the permission table with the window left on screen.
# Usage: launcher_pages_test.sh <probe binary> <folder for the screenshots>.
set -u
probe=$1
shots=$2
. "$(dirname "$0")/checks.sh"
probe_home pages "$probe" "$shots"

# A loopback HTTP server: every request's path goes to its log, every answer is a small page
# naming the path. It prints its port first.
cat >"$d/server.py" <<'PY'
import http.server, sys
log = open(sys.argv[1], "a", buffering=1)
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        log.write(self.path + "\n")
        body = f"<!doctype html><body style='background:#ffd'><h1>{self.path}</h1>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$d/server.py" "$d/requests.log" >"$d/port" &
wait_for 60 test -s "$d/port"
port=$(cat "$d/port")
check "the loopback server tells its port (got $port)" test -n "$port"
site=http://127.0.0.1:$port

# Counts the page's own calls of the log query, then waits for three more and the status bar.
log_polls="$(page_js)
let polls = 0;
document.addEventListener('qz-bridge-req', (e) => {
  if (JSON.parse(e.detail).cmd === 'log_since') polls += 1;
});
const state = () => document.querySelector('.status .state')?.textContent;
for (let i = 0; i < 3000 && (polls < 3 || !state()); i++) await qzSleep();
const query = await qzInvoke('log_since', { session: 0, cursor: 0 });
return { polls: polls >= 3, state: state(), query };"
# Presses the button $1 once it is there and waits until the error line says something else.
press_for_line() {
  echo "$(page_js)
const line = () => document.querySelector('[role=alert]')?.textContent ?? 'no line';
const button = await qzButton('body', '$1');
if (!button) return 'no button $1';
const before = line();
button.click();
for (let i = 0; i < 3000 && line() === before; i++) await qzSleep();
return { line: line(), lock: document.querySelector('button').textContent.trim() };"
}
# Once the frame shows $1: its address.
framed() {
  echo "$(page_js)
const src = () => document.querySelector('iframe')?.getAttribute('src');
for (let i = 0; i < 3000 && src() !== '$1'; i++) await qzSleep();
return src() ?? document.body.textContent.trim();"
}
# Once the page shows "Loading...": the text, after a round trip through the host, which answers
# in order, so the page's listener (asked for as it was mounted) is registered by then.
loading="$(page_js)
const text = () => document.querySelector('p')?.textContent;
for (let i = 0; i < 3000 && text() !== 'Loading...'; i++) await qzSleep();
await qzSleep();
await qzInvoke('plugin:app|version', {});
return text() ?? 'no text';"
# "X", then the window's own hide as the page asks for it.
close='document.querySelector("button.close").click();
return await qzInvoke("plugin:window|hide", { label: "daziruda_webview" });'

coproc PROBE {
  run_probe \
    open log_view /log \
    in log_view "$log_polls" \
    xid log_view \
    pause log \
    open overlay /overlay \
    in overlay "$(press_for_line LOCK)" \
    in overlay "$(press_for_line LEADERBOARD)" \
    xid overlay \
    pause overlay \
    open daziruda_webview /external \
    in daziruda_webview "$loading" \
    emit daziruda_webview set-popup-url "\"$site/first\"" \
    in daziruda_webview "$(framed "$site/first")" \
    xid daziruda_webview \
    pause framed \
    in daziruda_webview "$close" \
    pause closed \
    emit daziruda_webview set-popup-url '"javascript:alert(1)"' \
    emit daziruda_webview set-popup-url "\"$site/second\"" \
    in daziruda_webview "$(framed "$site/second")" \
    pause second
}
probe_pid=$PROBE_PID
shoot() {  # shoot <X window> <name>: a screenshot that is not blank
  import -window "$1" "$shots/$2.png"
  local colours
  colours=$(convert "$shots/$2.png" -format '%k' info: 2>/dev/null || echo 0)
  check "the $2 screenshot is not blank ($colours colours)" test "$colours" -gt 8
}

next; check "the log window opens (got $line)" test "$line" = "ok null"
next
check "the log page polls the real backend, which has run no game, and reads that nothing runs (got $line)" \
  test "$line" = 'ok {"polls":true,"query":{"ok":true,"value":{"game_pid":0,"gap":false,"lines":[],"next":0,"running":false,"session":0,"source":""}},"state":"Process exited · 0 / 0 lines"}'
next; log_xid=${line#xid }
check "the log window has an X window (got $line)" test "$line" != "$log_xid"
next; check "the probe pauses (got $line)" test "$line" = "paused log"
shoot "$log_xid" log-window
resume

next; check "the overlay window opens (got $line)" test "$line" = "ok null"
next
check "LOCK shows that no game runs and stays LOCK (got $line)" \
  test "$line" = 'ok {"line":"Error: Game not running","lock":"LOCK"}'
next
check "LEADERBOARD shows the refusal (got $line)" \
  test "$line" = 'ok {"line":"Error: Overlay feature is currently disabled","lock":"LOCK"}'
next; overlay_xid=${line#xid }
next; check "the probe pauses (got $line)" test "$line" = "paused overlay"
shoot "$overlay_xid" overlay-window
resume

next; check "the external-content window opens (got $line)" test "$line" = "ok null"
next; check "it says Loading... (got $line)" test "$line" = 'ok "Loading..."'
next; check "the event is sent (got $line)" test "$line" = "ok null"
next; check "the frame takes the address (got $line)" test "$line" = "ok \"$site/first\""
check "the frame loads it from the loopback server" \
  wait_for 60 grep -qx /first "$d/requests.log"
next; ext_xid=${line#xid }
next; check "the probe pauses (got $line)" test "$line" = "paused framed"
sleep 1
shoot "$ext_xid" external-window
resume
next
check "the window's hide is refused by the permission table (got $line)" \
  test "$line" = 'ok {"error":"Command plugin:window|hide not allowed by ACL","ok":false}'
next; check "the probe pauses (got $line)" test "$line" = "paused closed"
check "the window stays on screen" sh -c "xwininfo -id $ext_xid | grep -q IsViewable"
resume
next; check "an unusable address is sent (got $line)" test "$line" = "ok null"
next; check "a second address is sent (got $line)" test "$line" = "ok null"
next; check "the frame changes to the second address (got $line)" test "$line" = "ok \"$site/second\""
check "the frame loads it from the loopback server" \
  wait_for 60 grep -qx /second "$d/requests.log"
check "no other address was requested ($(tr '\n' ' ' <"$d/requests.log"))" \
  test "$(sort -u "$d/requests.log" | tr '\n' ' ')" = "/first /second "
next; check "the probe pauses (got $line)" test "$line" = "paused second"
resume

probe_ends

report
