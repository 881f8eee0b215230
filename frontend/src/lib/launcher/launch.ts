// The store's launch flow: the launch button's press, the launch queued behind a patch run and
// carried out when the run ends, and what the button shows.

import { readText, type BusyState } from './answers';
import { call } from './backend';
import { errorText, rethrowCommandError, SessionExpiredError } from './errors';
import type { ChannelArg } from './channels';
import type { LauncherState } from './state.svelte';

/** What the launch uses of the page's store (LauncherStore). */
export interface LaunchStore extends LauncherState {
  addLog(message: string): void;
  channelArg(): ChannelArg;
  expireSession(message: string): Promise<void>;
  refreshMaintenance(name?: string): Promise<void>;
  startUpdateProcess(): Promise<void>;
}

/** A press this soon after a successful patch run launches without another run. */
export const LAUNCH_FRESH_MS = 3000;

/**
 * The launch button (`askBypass` false) and the maintenance notice's "Launch anyway" (true): cancels
 * a queued launch, shows the notice or the sign-in view, queues the launch behind a run, or starts
 * a run and launches after it.
 */
export async function launchGame(s: LaunchStore, askBypass = false): Promise<void> {
  const run = s.run;
  if (run.launchCommitted) return;
  if (run.launchPending) {
    run.launchPending = false;
    run.launchBypassesMaintenance = false;
    s.addLog('Queued launch cancelled.');
    return;
  }
  const bypass = askBypass && s.bypassMaintenance;
  if (s.maintenance && !bypass) {
    s.maintenanceNoticeOpen = true;
    void s.refreshMaintenance();
    return;
  }
  run.launchBypassesMaintenance = bypass;
  if (!s.user) {
    s.view = 'login';
    return;
  }
  if (
    run.syncInFlight ||
    run.retryPending ||
    s.busyState === 'patching' ||
    s.busyState === 'checking_for_updates'
  ) {
    run.launchPending = true;
    return;
  }
  if (s.isBusy) return;
  run.launchPending = true;
  if (run.isUpToDate && Date.now() - run.lastPatchOkAt < LAUNCH_FRESH_MS) {
    await flushPendingLaunch(s);
    return;
  }
  run.isUpToDate = false;
  await s.startUpdateProcess();
  if (!run.syncInFlight && !run.retryPending) await flushPendingLaunch(s);
}

/** Drops a queued launch, saying why. */
export function abandonPendingLaunch(s: LaunchStore, reason: string): void {
  if (!s.run.launchPending) return;
  s.run.launchPending = false;
  s.run.launchBypassesMaintenance = false;
  s.addLog(`Queued launch cancelled: ${reason}.`);
}

/** Carries out a queued launch unless one is being carried out already. */
export async function flushPendingLaunch(s: LaunchStore): Promise<void> {
  const run = s.run;
  if (!run.launchPending || run.launchCommitted) return;
  run.launchCommitted = true;
  try {
    await doLaunch(s);
  } finally {
    run.launchCommitted = false;
    run.launchPending = false;
    run.launchBypassesMaintenance = false;
  }
}

async function doLaunch(s: LaunchStore): Promise<void> {
  await s.refreshMaintenance();
  if (s.maintenance) {
    if (!s.run.launchBypassesMaintenance) {
      s.addLog('Launch cancelled: the channel is undergoing maintenance.');
      return;
    }
    s.addLog('Launching despite maintenance (bypass).');
  }
  let token: string;
  try {
    token = await call('auth_game_token', undefined, readText).catch(rethrowCommandError);
  } catch (error) {
    if (error instanceof SessionExpiredError) await s.expireSession(error.message);
    else s.addLog(`Auth error: ${errorText(error)}`);
    return;
  }
  if (!token) {
    await s.expireSession('Could not obtain a login token. Please sign in again.');
    return;
  }
  try {
    await call('launch_game_cmd', { channel: s.channelArg(), token }, undefined, { timeoutMs: 0 });
  } catch (error) {
    s.addLog(`Launch Error: ${errorText(error)}`);
  }
}

/** Busy states during which the launch button cannot be pressed. */
const LAUNCH_LOCKING_STATES: BusyState[] = [
  'launching',
  'packaging_mod',
  'scanning_mods',
  'restoring_files',
];

/** The launch button's label. */
export function launchLabel(s: LaunchStore): string {
  if (!s.authResolved) return 'LOADING...';
  if (s.run.launchCommitted || s.busyState === 'launching') return 'LAUNCHING...';
  if (s.run.launchPending) return 'CANCEL';
  if (s.maintenance) return 'MAINTENANCE';
  return s.user ? 'LAUNCH' : 'LOGIN';
}

/** Whether the launch button is disabled; during a patch run it stays enabled to queue and cancel. */
export function launchDisabled(s: LaunchStore): boolean {
  return !s.authResolved || s.run.launchCommitted || LAUNCH_LOCKING_STATES.includes(s.busyState);
}
