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
log_tail() {  # log_tail <file> <lines>: a sanitizer's report in the file whole, else its last lines
  if grep -q '^==[0-9]*==ERROR' "$1" 2>/dev/null; then
    sed -n '/^==[0-9]*==ERROR/,$p' "$1"
  else
    tail -"$2" "$1" 2>/dev/null
  fi
}

# For the scripts that drive pages of the real launcher through the test-only probe, started as
# the coprocess PROBE:
#   probe_home pages "$probe" "$shots"
#   coproc PROBE { run_probe <step>...; }
#   probe_pid=$PROBE_PID
#   next; check "..." test "$line" = "ok true"; resume ...
#   probe_ends; report

# probe_home <name> <probe binary> <folder for screenshots>: a work folder, removed at exit once
# every background job is ended; in it $d, the test's folder, with the probe copied into $d/app
# (the launcher's install folder, where it keeps its data), and $h, a home of its own with a
# private runtime folder.
probe_home() {
  work=$(mktemp -d)
  trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
  d=$work/$1
  h=$d/home
  mkdir -p "$d/app" "$h/run" "$3"
  chmod 700 "$h/run"
  cp "$2" "$d/app/launcher-probe"
}
# run_probe <step>...: the probe in that home, holding between steps; its stderr goes to
# $d/out.log.
run_probe() {
  env HOME=$h XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache \
    XDG_RUNTIME_DIR=$h/run timeout 300 "$d/app/launcher-probe" --hold "$@" 2>"$d/out.log"
}
next() {  # next: the probe's next line, into $line
  line=
  read -r -t 120 line <&"${PROBE[0]}" || line="(no line: the probe ended or went silent)"
}
resume() { echo >&"${PROBE[1]}"; }  # resume: the probe goes on from its pause
probe_ends() {  # probe_ends: closes the probe's input, which ends it, and checks its status
  exec {PROBE[1]}>&-
  wait "$probe_pid"
  local status=$?
  check "the probe ends with status 0 (got $status; $(tail -3 "$d/out.log"))" test "$status" = 0
}

# page_js: what page scripts start with. qzSleep() waits one round of 20 ms: waits are bounded by
# rounds, as many as a loaded machine may need. qzButton(scope, name) waits for the button inside
# what the selector `scope` finds whose label or text is `name`: the button, or null.
page_js() {
  echo 'const qzSleep = () => new Promise((resolve) => setTimeout(resolve, 20));
const qzButton = async (scope, name) => {
  for (let i = 0; i < 3000; i++) {
    const button = [...document.querySelectorAll(`${scope} button`)]
      .find((b) => b.getAttribute("aria-label") === name || b.textContent.trim() === name);
    if (button) return button;
    await qzSleep();
  }
  return null;
};'
}
# press <scope> <name>: a page script that presses that button once it is there: true.
press() {
  echo "$(page_js)
const button = await qzButton('$1', '$2');
if (!button) return 'no button $2';
button.click();
return true;"
}

# For the scripts that stand in the service's peers:
# test_ca <folder>: a test CA (ca.pem, ca.key) there and a server certificate for 127.0.0.1 that
# it signed (server.pem, server.key).
test_ca() {
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$1/server.ext"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=qz test CA' \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$1/ca.key" -out "$1/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
    -keyout "$1/server.key" -out "$1/server.csr" 2>/dev/null
  openssl x509 -req -days 2 -in "$1/server.csr" -CA "$1/ca.pem" -CAkey "$1/ca.key" \
    -set_serial 1 -extfile "$1/server.ext" -out "$1/server.pem" 2>/dev/null
}
# npm_peer <folder>: the Node peer there installed once, as the C++ tests install it (npm ci under
# a lock of its lock file).
npm_peer() {
  (
    flock 9
    if [ ! -e "$1/node_modules/.package-lock.json" ] || [ "$1/package-lock.json" -nt "$1/node_modules/.package-lock.json" ]; then
      cd "$1" && npm ci --no-audit --no-fund --silent
    fi
  ) 9<"$1/package-lock.json"
}
# sign_in_desktop <home> <CA file> <log>: the desktop in that home hands http and https addresses
# to the stand-in browser (sign_in_browser.mjs), which trusts that CA and logs to that file.
sign_in_desktop() {
  mkdir -p "$1/data/applications" "$1/config"
  cat >"$1/data/applications/qz-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
NoDisplay=true
Exec=env NODE_EXTRA_CA_CERTS=$2 node $(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/sign_in_browser.mjs --log $3 %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
  printf '[Default Applications]\nx-scheme-handler/http=qz-test-browser.desktop\nx-scheme-handler/https=qz-test-browser.desktop\n' \
    >"$1/config/mimeapps.list"
}
