// The store's channel operations: the channel list from the profile, each channel's stored
// switches and the player's changes to them, the selection, the reset that a channel switch
// brings, and the channel's game folder.

import { readBoolean, readText } from './answers';
import { call } from './backend';
import {
  channelArgOf,
  profileChannels,
  publicChannel,
  PUBLIC_CHANNEL_NAME,
  type ChannelArg,
  type ChannelEntry,
} from './channels';
import { errorText } from './errors';
import type { LauncherState } from './state.svelte';

/** What the channel operations use of the page's store (LauncherStore). */
export interface ChannelStore extends LauncherState {
  addLog(message: string): void;
  channelArg(): ChannelArg;
  clearEditedFiles(): void;
  refreshMaintenance(name?: string): Promise<void>;
  startUpdateProcess(): Promise<void>;
}

/** How long a reset waits for a cancelled run to end, and how often it looks. */
export const IDLE_WAIT_MS = 10_000;
const IDLE_CHECK_MS = 40;

/** The ChannelArg for a channel name; an unknown name gives the first channel's. */
export function channelArgFor(s: ChannelStore, name: string): ChannelArg {
  const entry = s.channels.find((c) => c.name === name) ?? s.channels[0];
  return channelArgOf(entry, s);
}

/** The channel list of a profile (its custom data), each channel's switches, and the selection. */
export async function setChannels(s: ChannelStore, customData: unknown): Promise<void> {
  const listed = profileChannels(customData);
  s.forcedVirtualize = listed.forcedVirtualize;
  s.bypassMaintenance = listed.bypassMaintenance;
  s.channels = listed.channels;
  await Promise.all(listed.channels.map((entry) => loadChannelPrefs(s, entry)));
  let selected = PUBLIC_CHANNEL_NAME;
  try {
    const stored = await call('pref_get', { key: 'selectedChannel' }, readText);
    const named = listed.channels.find((c) => stored && (c.name === stored || c.path === stored));
    if (named) selected = named.name;
    else if (listed.channels.length > 1) selected = listed.channels[1].name;
  } catch {
    // "Public" stays.
  }
  await selectChannel(s, selected);
}

/** Sign-out: the public channel alone, no bypass, "Public" selected without storing it. */
export function clearChannels(s: ChannelStore): Promise<void> {
  s.channels = [publicChannel(false)];
  s.bypassMaintenance = false;
  return selectChannel(s, PUBLIC_CHANNEL_NAME, false);
}

/** Reads a channel's stored switches in turn; the first failure ends it, keeping what was read. */
export async function loadChannelPrefs(s: ChannelStore, entry: ChannelEntry): Promise<void> {
  const args = { channel: entry };
  try {
    if (entry.noPatch)
      s.skipPatchByChannel[entry.name] = await call('load_skip_patch_cmd', args, readBoolean);
    s.sandboxByChannel[entry.name] = await call('load_sandbox_cmd', args, readBoolean);
    s.sandboxHealthByChannel[entry.name] = await call('load_sandbox_health_cmd', args, readBoolean);
    s.virtualizeByChannel[entry.name] = await call('load_virtualize_cmd', args, readBoolean);
  } catch {
    // The maps keep what they had.
  }
}

/** Selects a channel (storing the choice unless told not to) and starts over on it. */
export async function selectChannel(s: ChannelStore, name: string, store = true): Promise<void> {
  if (name === s.selectedChannelName) return;
  s.selectedChannelName = name;
  if (store) await call('pref_set', { key: 'selectedChannel', value: name }).catch(() => {});
  await resetForChannelSwitch(s);
}

/** Stores one of a channel's switches; a failure keeps the switch as the page now shows it. */
async function saveSwitch(cmd: string, channelKey: string, enabled: boolean): Promise<void> {
  await call(cmd, { channelKey, enabled }).catch(() => {});
}

/** Switches patching off (true) or on for the selected channel, when it may go unpatched. */
export async function setSkipPatch(s: ChannelStore, value: boolean): Promise<void> {
  const entry = s.selectedChannel;
  if (!entry?.noPatch) return;
  s.skipPatchByChannel[entry.name] = value;
  await saveSwitch('save_skip_patch_cmd', entry.name, value);
  await resetForChannelSwitch(s);
}

/** Switches virtualization of the selected channel, unless it is the public one or forced. */
export async function setVirtualize(s: ChannelStore, value: boolean): Promise<void> {
  const entry = s.selectedChannel;
  if (!entry || entry.name === PUBLIC_CHANNEL_NAME || s.virtualizeForced) return;
  s.virtualizeByChannel[entry.name] = value;
  await saveSwitch('save_virtualize_cmd', entry.name, value);
  await resetForChannelSwitch(s);
}

/** Switches the sandbox of a channel; the selected channel starts over. */
export async function setSandboxFor(s: ChannelStore, name: string, value: boolean): Promise<void> {
  s.sandboxByChannel[name] = value;
  await saveSwitch('save_sandbox_cmd', name, value);
  if (name === s.selectedChannelName) await resetForChannelSwitch(s);
}

/** Shows the selected channel's game folder. */
export async function openChannelDir(s: ChannelStore): Promise<void> {
  try {
    await call('open_channel_dir', { channel: s.channelArg() });
  } catch (error) {
    s.addLog(`Failed to open channel folder: ${errorText(error)}`);
  }
}

export async function resetForChannelSwitch(s: ChannelStore): Promise<void> {
  s.maintenanceNoticeOpen = false;
  void s.refreshMaintenance();
  await cancelAndResetForNewSync(s);
  void s.startUpdateProcess();
}

/** Drops the running run's results, cancels it, and resets the channel's progress. */
export async function cancelAndResetForNewSync(s: ChannelStore): Promise<void> {
  s.run.supersede();
  if (s.isBusy) {
    await call('cancel_patch').catch(() => {});
    await waitForIdle(s);
  }
  s.run.reset();
  s.clearEditedFiles();
}

/** Resolves once the backend reports idle, or once `limitMs` has passed. */
export function waitForIdle(s: ChannelStore, limitMs = IDLE_WAIT_MS): Promise<void> {
  if (s.busyState === 'idle') return Promise.resolve();
  const started = Date.now();
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      if (s.busyState === 'idle' || Date.now() - started > limitMs) {
        clearInterval(timer);
        resolve();
      }
    }, IDLE_CHECK_MS);
  });
}
