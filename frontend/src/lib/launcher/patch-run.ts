// The store's patch runs: one run at a time over the selected channel, its progress messages, the
// retry after a failure, and the launch that was queued behind a run.

import { Channel } from '$lib/bridge';
import { readOverallProgress, readText, type OverallProgress } from './answers';
import { call } from './backend';
import { errorText, rethrowCommandError, SessionExpiredError } from './errors';
import type { LauncherStore } from './store.svelte';

/** The retry delay after `attempt` failures in a row, in milliseconds. */
export function retryDelayMs(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, 30_000);
}

/** Starts a patch run unless one runs (then joins it), the channel is up to date or the launcher busy. */
export function startUpdateProcess(s: LauncherStore): Promise<void> {
  if (s.syncInFlight) return s.syncInFlight;
  if (s.isUpToDate || s.isBusy) return Promise.resolve();
  const run: Promise<void> = runSync(s).finally(() => {
    if (s.syncInFlight === run) s.syncInFlight = null;
  });
  s.syncInFlight = run;
  return run;
}

async function runSync(s: LauncherStore): Promise<void> {
  const generation = ++s.patchGen;
  s.retryPending = false;
  if (s.retryTimeout !== null) clearTimeout(s.retryTimeout);
  s.retryTimeout = null;
  s.patchStatus =
    s.retryAttempt === 0 ? 'Initializing...' : `Initializing (Attempt ${s.retryAttempt + 1})...`;
  s.addLog('Starting patch sequence...');
  try {
    await call(
      'start_patch',
      { channel: s.channelArg(), onProgress: makeProgressChannel(s) },
      undefined,
      { timeoutMs: 0 },
    );
  } catch (error) {
    if (generation === s.patchGen) scheduleRetry(s, error);
    return;
  }
  if (generation !== s.patchGen) return;
  s.isUpToDate = true;
  s.lastPatchOkAt = Date.now();
  s.patchProgress = 1;
  // The sandbox health is read again each time the status becomes "Ready".
  if (s.patchStatus !== 'Ready') void s.refreshSandboxHealth();
  s.patchStatus = 'Ready';
  s.addLog('Patch sequence complete.');
  const channel = s.selectedChannelName;
  await s.refreshMaintenance();
  if (generation === s.patchGen && s.maintenance && !s.maintenanceNoticeShown.has(channel)) {
    s.maintenanceNoticeShown.add(channel);
    s.maintenanceNoticeOpen = true;
  }
  await flushPendingLaunch(s);
}

function scheduleRetry(s: LauncherStore, error: unknown): void {
  s.addLog(`Error: ${errorText(error)}`);
  const delay = retryDelayMs(s.retryAttempt);
  s.patchStatus = `Error. Retrying in ${Math.floor(delay / 1000)}s...`;
  s.retryAttempt += 1;
  s.retryPending = true;
  s.retryTimeout = setTimeout(() => {
    s.retryPending = false;
    s.retryTimeout = null;
    s.addLog('Retrying...');
    void startUpdateProcess(s);
  }, delay);
}

/** A progress channel whose messages are applied to the store as they arrive. */
function makeProgressChannel(s: LauncherStore): Channel<unknown> {
  return new Channel<unknown>((message) => {
    const { event, data } = (message ?? {}) as { event?: unknown; data?: unknown };
    try {
      if (event === 'status') applyPatchStatus(s, readText(data));
      else if (event === 'overall') applyPatchProgress(s, readOverallProgress(data));
      else if (event === 'downloadPhaseStart') applyDownloadPhaseStart(s, data);
      else if (event === 'downloadFile') applyDownloadFile(s, data);
    } catch (error) {
      s.addLog(`Ignored progress message ${JSON.stringify(message)}: ${errorText(error)}`);
    }
  });
}

export function applyPatchStatus(s: LauncherStore, text: string): void {
  if (text !== s.patchStatus) s.currentFile = '';
  s.patchStatus = text;
  s.addLog(`Status: ${text}`);
  if (text !== 'Ready') return;
  s.isUpToDate = true;
  s.lastPatchOkAt = Date.now();
  s.patchProgress = 1;
  s.totalDownloads = 0;
  s.featuredDownload = null;
  s.retryAttempt = 0;
  void s.refreshSandboxHealth();
}

export function applyPatchProgress(s: LauncherStore, data: OverallProgress): void {
  s.patchProgress = data.total > 0 ? data.processed / data.total : 0;
  s.currentFile = data.current_file;
  s.patchStatus = data.status;
}

function applyDownloadPhaseStart(s: LauncherStore, data: unknown): void {
  if (typeof data !== 'number') throw `unexpected answer: ${JSON.stringify(data)}`;
  s.totalDownloads = data;
  s.patchStatus = `Downloading 0/${data}...`;
  s.patchProgress = 0;
  s.featuredDownload = null;
  s.featuredParity = 1;
}

function applyDownloadFile(s: LauncherStore, data: unknown): void {
  const file = data as { name?: unknown; progress?: unknown } | null;
  if (file !== null && (typeof file?.name !== 'string' || typeof file.progress !== 'number'))
    throw `unexpected answer: ${JSON.stringify(data)}`;
  if (file && file.name !== s.featuredDownload?.name) s.featuredParity = s.featuredParity ? 0 : 1;
  s.featuredDownload = file
    ? { name: file.name as string, progress: file.progress as number }
    : null;
}

/** Carries out a queued launch unless one is being carried out already. */
export async function flushPendingLaunch(s: LauncherStore): Promise<void> {
  if (!s.launchPending || s.launchCommitted) return;
  s.launchCommitted = true;
  try {
    await doLaunch(s);
  } finally {
    s.launchCommitted = false;
    s.launchPending = false;
    s.launchBypassesMaintenance = false;
  }
}

async function doLaunch(s: LauncherStore): Promise<void> {
  await s.refreshMaintenance();
  if (s.maintenance) {
    if (!s.launchBypassesMaintenance) {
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
