#!/usr/bin/env bash
# The launcher page's settings panel in the real launcher assembly (through the test-only probe) on
# the display that run_on_private_display.sh gives it: opening the panel makes the public channel's
# settings file; "1920 x 1080" and "Background Music" switched off are saved into it; "Edit
# hotkeys" maps the 560x760 key-binding window; "Open mod folder" hands the Mods folder to
# xdg-open (a recording stand-in first on PATH); a GNU tar archive in the Mods folder shows as an
# enabled mod, and unchecking it renames the archive to its disabled name; "Check for edits" on a
# channel not patched in this run shows the busy states scanning_mods and idle, then the
# rejection in the activity log. Screenshots go to the given folder.
# Usage: launcher_settings_test.sh <probe binary> <folder for the screenshots>.
set -u
probe=$1
shots=$2
. "$(dirname "$0")/checks.sh"
probe_home settings "$probe" "$shots"
mkdir -p "$d/app/Mods" "$d/bin" "$d/tar"

# The folder opener's stand-in: notes its arguments, one a line.
cat >"$d/bin/xdg-open" <<STANDIN
#!/bin/sh
printf '%s\n' "\$@" >>"$d/opened"
STANDIN
chmod +x "$d/bin/xdg-open"
# A mod archive as GNU tar writes it.
mkdir -p "$d/tar/data/ui"
printf 'png' >"$d/tar/data/ui/x.png"
tar --format=gnu -cf "$d/app/Mods/x.tar" -C "$d/tar" data/ui/x.png

# Page scripts: page_js, with the settings dialog (qzDialog), the checkbox labelled `text` in it
# (qzLabelled) and qzUntil(test), which waits for test() to give a true value: the value, or null.
dialog='[role=dialog][aria-labelledby=settings-title]'
sleep_js="$(page_js)
const qzDialog = () => document.querySelector('$dialog');
const qzLabelled = (text) => [...(qzDialog()?.querySelectorAll('label') ?? [])]
  .find((l) => l.textContent.trim() === text)?.querySelector('input');
const qzUntil = async (test) => {
  for (let i = 0; i < 3000; i++) { const v = test(); if (v) return v; await qzSleep(); }
  return null;
};"
# Keeps the activity log's lines and the busy states the page is told, from now on.
record="$sleep_js
window.qzLog = [];
const info = console.info;
console.info = (...parts) => { window.qzLog.push(parts.join(' ')); info(...parts); };
window.qzBusy = [];
const listening = await qzOnEvent('busy_state_changed', (payload) => window.qzBusy.push(payload));
const login = await qzUntil(() => [...document.querySelectorAll('header button')]
  .find((b) => b.textContent.trim() === 'Login'));
return { listening: listening.ok, login: Boolean(login) };"
# Opens the panel; once the settings of the channel have loaded: the log line.
open_panel="$sleep_js
[...document.querySelectorAll('header button')].find((b) => b.getAttribute('aria-label') === 'Settings').click();
const loaded = await qzUntil(() => window.qzLog.find((l) => l.includes('Settings loaded for')));
return loaded?.replace(/^activity .*?: (?=Settings)/, '') ?? window.qzLog;"
# Chooses 1920 x 1080 and switches the music off, then saves: the log's last line.
save="$sleep_js
(await qzButton('$dialog', 'Display')).click();
const size = await qzUntil(() => qzDialog().querySelector('#resolution'));
size.value = '1920x1080';
size.dispatchEvent(new Event('change', { bubbles: true }));
(await qzButton('$dialog', 'Audio')).click();
const music = await qzUntil(() => qzLabelled('Background Music'));
if (music.checked) music.click();
(await qzButton('$dialog', 'Save')).click();
const saved = await qzUntil(() => window.qzLog.find((l) => l.includes('Settings saved for') || l.includes('Error saving')));
await qzUntil(() => !qzDialog());
return saved?.replace(/^activity .*?: (?=Settings|Error)/, '') ?? 'no save';"
# Unchecks the mod x once it shows, enabled, and the launcher is idle: what it showed and then.
toggle="$sleep_js
(await qzButton('$dialog', 'Mods')).click();
const box = await qzUntil(() => qzLabelled('x'));
const before = box?.checked;
await qzUntil(() => !box.disabled);
box.click();
const after = await qzUntil(() => { const b = qzLabelled('x'); return b && !b.checked && 'unchecked'; });
return { before, after };"
# Checks for edits until the launcher takes the scan (a patch run's retry may hold the busy state
# at the moment of a press): the busy states it was told since its last press, and the log line.
check_edits="$sleep_js
for (let round = 0; round < 50; round++) {
  const button = await qzButton('$dialog', 'Check for edits');
  await qzUntil(() => !button.disabled);
  const seen = window.qzBusy.length;
  const logged = window.qzLog.length;
  button.click();
  const line = await qzUntil(() => window.qzLog.slice(logged).find((l) => l.includes('Could not check') || l.includes('Found ')));
  if (line && !line.includes('App is busy'))
    return { busy: window.qzBusy.slice(seen), log: line.replace(/^activity .*?: (?=Could|Found)/, '') };
}
return 'the launcher stayed busy';"

coproc PROBE {
  PATH="$d/bin:$PATH" run_probe \
    in main "$record" \
    xid main \
    in main "$open_panel" \
    pause opened \
    in main "$save" \
    pause saved \
    in main "$open_panel" \
    in main "$(press "$dialog" Mods)" \
    in main "$(press "$dialog" 'Open mod folder')" \
    in main "$toggle" \
    pause toggled \
    in main "$check_edits" \
    pause checked \
    in main "$(press "$dialog" Controls)" \
    in main "$(press "$dialog" 'Edit hotkeys')" \
    in hotkeys 'return location.pathname' \
    xid hotkeys \
    pause hotkeys
}
probe_pid=$PROBE_PID
shoot() {  # shoot <window id> <name>: a screenshot that is not blank
  import -window "$1" "$shots/$2.png"
  local colours
  colours=$(convert "$shots/$2.png" -format '%k' info: 2>/dev/null || echo 0)
  check "the screenshot $2 is not blank ($colours colours)" test "$colours" -gt 16
}
settings=$d/app/Quor/Settings/settings.toml

next; check "the page has started signed out and listens (got $line)" \
  test "$line" = 'ok {"listening":true,"login":true}'
next; xid=${line#xid }
check "the main window has an X window (got $line)" test "$line" != "$xid"
next; check "the panel loads the public channel's settings (got $line)" \
  test "$line" = 'ok "Settings loaded for Public."'
next; check "the probe pauses (got $line)" test "$line" = "paused opened"
check "opening made the channel's settings file" test -f "$settings"
shoot "$xid" launcher-settings-general
resume

next; check "the panel saves (got $line)" test "$line" = 'ok "Settings saved for Public."'
next; check "the probe pauses (got $line)" test "$line" = "paused saved"
read_game='import sys, tomllib
game = tomllib.load(open(sys.argv[1], "rb"))["game"]
print(game["screen_width"], game["screen_height"], game["bgm"])'
values=$(python3 -c "$read_game" "$settings" 2>&1)
check "the file holds 1920 x 1080 and the music off (got $values)" test "$values" = "1920 1080 0"
resume

next; check "the panel opens again (got $line)" test "$line" = 'ok "Settings loaded for Public."'
next; check "the Mods category is chosen (got $line)" test "$line" = "ok true"
next; check "\"Open mod folder\" is pressed (got $line)" test "$line" = "ok true"
check "xdg-open gets the Mods folder" wait_for 30 grep -qx "$d/app/Mods" "$d/opened"
next; check "the archive shows as an enabled mod, then unchecked (got $line)" \
  test "$line" = 'ok {"after":"unchecked","before":true}'
next; check "the probe pauses (got $line)" test "$line" = "paused toggled"
check "unchecking renamed the archive" test -f "$d/app/Mods/x.tar.disabled" -a ! -e "$d/app/Mods/x.tar"
shoot "$xid" launcher-settings-mods
resume

next
check "the scan of a channel not patched in this run: scanning_mods, idle, then the rejection (got $line)" \
  test "$line" = "ok {\"busy\":[\"scanning_mods\",\"idle\"],\"log\":\"Could not check for edited files: This channel hasn't been patched yet.\"}"
next; check "the probe pauses (got $line)" test "$line" = "paused checked"
shoot "$xid" launcher-settings-edits
resume

next; check "the Controls category is chosen (got $line)" test "$line" = "ok true"
next; check "\"Edit hotkeys\" is pressed (got $line)" test "$line" = "ok true"
next; check "the key-binding window shows its page (got $line)" test "$line" = 'ok "/hotkeys"'
next; hotkeys=${line#xid }
check "the key-binding window has an X window (got $line)" test "$line" != "$hotkeys"
next; check "the probe pauses (got $line)" test "$line" = "paused hotkeys"
check "the key-binding window is mapped at 560x760" wait_for 30 sh -c \
  "xwininfo -id $hotkeys | grep -q IsViewable && xwininfo -id $hotkeys | grep -q 'Width: 560' && xwininfo -id $hotkeys | grep -q 'Height: 760'"
resume

# The probe ends once its standard input closes.
probe_ends

report
