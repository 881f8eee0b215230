#!/usr/bin/env bash
# A sign-in through the real launcher, the desktop and a browser. The test-only probe starts the
# launcher against a test OpenID provider (tests/peers/oidc, with the launcher's built-in client
# id and resources) and sends auth_login_oidc from the real page. GIO hands the provider's page to
# a stand-in browser (tests/sign_in_browser.mjs, the https handler of temporary XDG folders),
# which signs in, consents and opens the deep link; the launcher's own deep-link entry starts a
# second probe, which hands the address to the running one. The backend then tells the page
# login-success and auth_status answers the profile; started again, the launcher still does, and a
# screenshot shows the player in the page's header.
# Usage: launcher_signin_test.sh <probe binary> <folder for the screenshot> <client id>
#        <post-logout URI> <game resource> <chat resource> <web API resource>
set -u
probe=$1 shots=$2 client_id=$3 post_logout=$4
resources=("$5" "$6" "$7")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
# The test CA and the provider's certificate for 127.0.0.1.
test_ca "$work"

# The provider.
peer=$here/peers/oidc
npm_peer "$peer"
node "$peer/provider.mjs" --cert "$work/server.pem" --key "$work/server.key" --client-id "$client_id" \
  --post-logout-redirect-uri "$post_logout" --resource "${resources[0]}" --resource "${resources[1]}" \
  --resource "${resources[2]}" >"$work/provider.out" 2>"$work/provider.err" &
wait_for 60 grep -q issuer "$work/provider.out"
issuer=$(sed -n 's/.*"issuer":"\([^"]*\)".*/\1/p' "$work/provider.out")
check "the provider starts (got '$issuer')" test -n "$issuer"
profile='{"custom_data":{"patcher":{"channels":[]}},"name":"Vel Tester","sub":"player-e2e","username":"vel"}'
NODE_EXTRA_CA_CERTS=$work/ca.pem node -e '
  fetch(process.argv[1], { method: "POST", headers: { "content-type": "application/json" },
                           body: process.argv[2] })
    .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1));' "$issuer/test/account" "$profile"
check "the provider takes the account" test $? = 0

# The launcher's folder and the desktop: the stand-in browser handles https.
d=$work/signin
mkdir -p "$d/app" "$d/home/run"
chmod 700 "$d/home/run"
cp "$probe" "$d/app/launcher-probe"
sign_in_desktop "$d/home" "$work/ca.pem" "$d/browser.log"
h=$d/home
environment=(HOME=$h XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache XDG_RUNTIME_DIR=$h/run)

# The sign-in.
env "${environment[@]}" timeout 180 "$d/app/launcher-probe" \
  --provider "$issuer/.well-known/openid-configuration" "$work/ca.pem" \
  auth_login_oidc '{}' await login-success auth_status '{}' >"$d/answers" 2>"$d/out.log"
status=$?
check "the probe exits 0 (got $status)" test "$status" = 0

# The launcher started again: the page finds the session and shows the player in its header. The
# probe is held open for the screenshot.
mkfifo "$work/hold"
env "${environment[@]}" "$d/app/launcher-probe" --hold \
  --provider "$issuer/.well-known/openid-configuration" "$work/ca.pem" \
  auth_status '{}' <"$work/hold" >>"$d/answers" 2>>"$d/out.log" &
again=$!
exec 8>"$work/hold"
check "the launcher started again answers" wait_for 120 sh -c "[ \$(wc -l <'$d/answers') -ge 4 ]"
mkdir -p "$shots"
shoot() {
  import -window root "$shots/signed-in.png"
  colours=$(convert "$shots/signed-in.png" -format '%k' info: 2>/dev/null || echo 0)
  test "$colours" -gt 16
}
sleep 3
wait_for 30 shoot
check "the screenshot is not blank ($colours colours)" test "$colours" -gt 16
exec 8>&-
wait "$again"
status=$?
check "the probe started again exits 0 (got $status)" test "$status" = 0

answer() { sed -n "$1p" "$d/answers"; }
check "auth_login_oidc answers null (got $(answer 1))" test "$(answer 1)" = "ok null"
check "the page hears login-success with the profile (got $(answer 2))" test "$(answer 2)" = "event $profile"
check "auth_status answers the profile (got $(answer 3))" test "$(answer 3)" = "ok $profile"
check "and so it does after a restart (got $(answer 4))" test "$(answer 4)" = "ok $profile"
check "the browser was given the provider's page" grep -q "^opened $issuer/auth?client_id=$client_id&redirect_uri=daziruda%3A%2F%2Fcallback&" "$d/browser.log"
check "the browser was sent back to the deep link" grep -Eqx "back to daziruda://callback/?" "$d/browser.log"
pending=$(sqlite3 "$d/app/PRIVATE_DATA_DO_NOT_SHARE/db/store.sqlite3" \
  "select count(*) from auth where key = cast('auth_signin_session' as blob)" 2>&1)
check "no sign-in is left pending (got $pending)" test "$pending" = 0

if [ "$failures" -ne 0 ]; then
  echo "--- answers"; cat "$d/answers"; echo "--- browser"; cat "$d/browser.log" 2>/dev/null
  echo "--- launcher"; log_tail "$d/out.log" 20; echo "--- provider"; tail -20 "$work/provider.err"
fi
report
