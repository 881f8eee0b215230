// The launcher page's start-up, its backend event listeners and its teardown.

import type { UnlistenFn } from '$lib/bridge';
import {
  readAny,
  readBusyState,
  readOverallProgress,
  readText,
  readUnread,
  type Reader,
} from './answers';
import { call, listenTo } from './backend';
import { errorText } from './errors';
import type { OverallProgress } from './answers';
import type { ChannelEntry } from './channels';
import type { LauncherState } from './state.svelte';
import type { SidePanelSizer } from './window-size';

/** What the start-up and teardown use of the page's store (LauncherStore). */
export interface StartupStore extends LauncherState {
  addLog(message: string): void;
  destroyed: boolean;
  readonly sizer: SidePanelSizer;
  applyPatchProgress(data: OverallProgress): void;
  applyPatchStatus(text: string): void;
  flushPendingLaunch(): Promise<void>;
  loadChannelPrefs(entry: ChannelEntry): Promise<void>;
  loadChatPopoutPref(): Promise<void>;
  loadIdentityPrefs(): Promise<void>;
  loadMods(): Promise<void>;
  openChatAt(room: string): Promise<void>;
  pollMaintenance(): Promise<void>;
  refreshChatUnread(): Promise<void>;
  refreshMaintenance(name?: string): Promise<void>;
  restoreSession(): Promise<void>;
  startUpdateProcess(): Promise<void>;
}

/** The interval of the maintenance poll. */
export const MAINTENANCE_POLL_MS = 300_000;

/**
 * What the page runs when it is mounted: the panel width, the window's base size, the stage
 * width, `init`, the session check, then `resolveAuth`. No step's failure stops the next.
 */
export async function startPage(s: StartupStore): Promise<void> {
  s.destroyed = false;
  const root = document.documentElement;
  root.style.setProperty('--chat-w', '380px');
  try {
    await s.sizer.resize(0);
  } catch {
    // The window keeps its size.
  }
  root.style.setProperty('--stage-w', `${window.innerWidth}px`);
  await init(s);
  await s.restoreSession();
  resolveAuth(s);
}

export async function init(s: StartupStore): Promise<void> {
  try {
    const state = await call('get_busy_state', undefined, readBusyState);
    s.busyState = state;
    if (state === 'checking_for_updates') s.run.patchStatus = 'Checking for updates...';
    else if (state !== 'idle') s.run.patchStatus = 'Connecting...';
  } catch {
    // The page starts as idle.
  }
  void setupListeners(s);
  s.maintenancePoll = setInterval(() => void s.pollMaintenance(), MAINTENANCE_POLL_MS);
  void s.loadMods();
  await s.loadChannelPrefs(s.channels[0]);
  await s.loadChatPopoutPref();
  await s.loadIdentityPrefs();
}

/** The session check has ended: the first patch run may start. */
export function resolveAuth(s: StartupStore): void {
  s.authResolved = true;
  void s.refreshMaintenance();
  if (!s.run.isUpToDate && !s.isBusy) void s.startUpdateProcess();
}

function onBusyStateChanged(s: StartupStore, state: LauncherState['busyState']): void {
  const previous = s.busyState;
  s.busyState = state;
  s.addLog(`System: ${state}`);
  if (state !== 'idle' || previous !== 'checking_for_updates') return;
  if (!s.run.isUpToDate && s.authResolved) void s.startUpdateProcess();
  else if (s.run.isUpToDate && s.run.launchPending) void s.flushPendingLaunch();
}

interface Subscription<T> {
  event: string;
  read: Reader<T>;
  handle: (payload: T) => void;
}

function subscription<T>(event: string, read: Reader<T>, handle: (payload: T) => void) {
  return { event, read, handle } as Subscription<unknown>;
}

/** Registers the page's event listeners in order, keeping each removal in `unlisteners`. */
export async function setupListeners(s: StartupStore): Promise<void> {
  const subscriptions = [
    subscription('busy_state_changed', readBusyState, (state) => onBusyStateChanged(s, state)),
    subscription('patch_status', readText, (text) => s.applyPatchStatus(text)),
    subscription('patch_progress', readOverallProgress, (data) => s.applyPatchProgress(data)),
    subscription('chat_unread', readUnread, (counts) => {
      if (!s.chatEmbedLive) s.chatUnread = counts;
    }),
    subscription('chat_notification_click', readText, (room) => void s.openChatAt(room)),
    subscription('chat_window_closed', readAny, () => {
      if (s.chatWindowSwapping) return;
      s.chatWindowOpen = false;
      void s.refreshChatUnread();
    }),
  ];
  for (const { event, read, handle } of subscriptions) {
    let unlisten: UnlistenFn;
    try {
      unlisten = await listenTo(event, read, handle, (error) =>
        s.addLog(`Ignored ${event}: ${error}`),
      );
    } catch (error) {
      s.addLog(`Could not listen to ${event}: ${errorText(error)}`);
      continue;
    }
    if (s.destroyed) void unlisten().catch(() => {});
    else s.unlisteners.push(unlisten);
  }
}

/** Removes every listener and stops the retry timer and the maintenance poll. */
export function destroy(s: StartupStore): void {
  s.destroyed = true;
  for (const unlisten of s.unlisteners.splice(0)) void unlisten().catch(() => {});
  s.run.stopRetry();
  if (s.maintenancePoll !== null) clearInterval(s.maintenancePoll);
  s.maintenancePoll = null;
}
