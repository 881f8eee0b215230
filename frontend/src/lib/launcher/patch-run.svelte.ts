// The store's patch runs: one run at a time over the selected channel, its progress messages, the
// retry after a failure, and the launch that was queued behind a run. The fields they keep are one
// slice of the store, PatchRunState, which only this module and its reset write.

import { Channel } from '$lib/bridge';
import { readOverallProgress, readText, type OverallProgress } from './answers';
import { call } from './backend';
import { errorText, rethrowCommandError, SessionExpiredError } from './errors';
import type { LauncherStore } from './store.svelte';

export interface FeaturedDownload {
  name: string;
  progress: number;
}

/**
 * The selected channel's patch state and the queued launch. Observable fields are shown by the
 * launch panel; plain ones guard the run. Lives on the page's script thread like the rest of the
 * store.
 */
export class PatchRunState {
  /** The selected channel finished a patch run since the last reset. */
  isUpToDate = $state(false);
  /** The status text under the launch button. */
  patchStatus = $state('Ready');
  /** Progress of the current step, 0 to 1. */
  patchProgress = $state(0);
  /** The file named beside the status. */
  currentFile = $state('');
  /** Number of files of the download phase. */
  totalDownloads = $state(0);
  /** The file being downloaded, or null. */
  featuredDownload = $state<FeaturedDownload | null>(null);
  /** Flips when the featured file changes, so consecutive files look different. */
  featuredParity = $state<0 | 1>(1);
  /** Failed runs in a row. */
  retryAttempt = $state(0);
  /** A launch is queued behind a run. */
  launchPending = $state(false);
  /** A queued launch is being carried out. */
  launchCommitted = $state(false);

  /** When the last successful run ended, ms since the epoch; 0 before any. */
  lastPatchOkAt = 0;
  /** Generation of runs: answers of a run whose generation is no longer current are dropped. */
  patchGen = 0;
  /** The running patch or verify operation, which callers join. */
  syncInFlight: Promise<void> | null = null;
  /** A retry timer is armed. */
  retryPending = false;
  retryTimeout: ReturnType<typeof setTimeout> | null = null;
  /** The queued launch was asked for with the maintenance bypass. */
  launchBypassesMaintenance = false;

  /** Makes the running operation's answers inert and drops what waits on it: the retry, the queued launch. */
  supersede(): void {
    this.patchGen += 1;
    this.syncInFlight = null;
    this.launchPending = false;
    this.launchBypassesMaintenance = false;
    this.stopRetry();
  }

  /** The channel as not yet patched: no progress, no failures counted, status "Initializing...". */
  reset(): void {
    this.isUpToDate = false;
    this.patchProgress = 0;
    this.totalDownloads = 0;
    this.featuredDownload = null;
    this.retryAttempt = 0;
    this.stopRetry();
    this.patchStatus = 'Initializing...';
    this.currentFile = '';
  }

  /** Disarms the retry timer. */
  stopRetry(): void {
    this.retryPending = false;
    if (this.retryTimeout !== null) clearTimeout(this.retryTimeout);
    this.retryTimeout = null;
  }
}

/** The retry delay after `attempt` failures in a row, in milliseconds. */
export function retryDelayMs(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, 30_000);
}

/** Starts a patch run unless one runs (then joins it), the channel is up to date or the launcher busy. */
export function startUpdateProcess(s: LauncherStore): Promise<void> {
  const run = s.run;
  if (run.syncInFlight) return run.syncInFlight;
  if (run.isUpToDate || s.isBusy) return Promise.resolve();
  const started: Promise<void> = runSync(s).finally(() => {
    if (run.syncInFlight === started) run.syncInFlight = null;
  });
  run.syncInFlight = started;
  return started;
}

async function runSync(s: LauncherStore): Promise<void> {
  const run = s.run;
  const generation = ++run.patchGen;
  run.stopRetry();
  run.patchStatus =
    run.retryAttempt === 0
      ? 'Initializing...'
      : `Initializing (Attempt ${run.retryAttempt + 1})...`;
  s.addLog('Starting patch sequence...');
  try {
    await call(
      'start_patch',
      { channel: s.channelArg(), onProgress: makeProgressChannel(s) },
      undefined,
      { timeoutMs: 0 },
    );
  } catch (error) {
    if (generation === run.patchGen) scheduleRetry(s, error);
    return;
  }
  if (generation !== run.patchGen) return;
  run.isUpToDate = true;
  run.lastPatchOkAt = Date.now();
  run.patchProgress = 1;
  // The sandbox health is read again each time the status becomes "Ready".
  if (run.patchStatus !== 'Ready') void s.refreshSandboxHealth();
  run.patchStatus = 'Ready';
  s.addLog('Patch sequence complete.');
  const channel = s.selectedChannelName;
  await s.refreshMaintenance();
  if (generation === run.patchGen && s.maintenance && !s.maintenanceNoticeShown.has(channel)) {
    s.maintenanceNoticeShown.add(channel);
    s.maintenanceNoticeOpen = true;
  }
  await s.flushPendingLaunch();
}

function scheduleRetry(s: LauncherStore, error: unknown): void {
  const run = s.run;
  s.addLog(`Error: ${errorText(error)}`);
  const delay = retryDelayMs(run.retryAttempt);
  run.patchStatus = `Error. Retrying in ${Math.floor(delay / 1000)}s...`;
  run.retryAttempt += 1;
  run.retryPending = true;
  run.retryTimeout = setTimeout(() => {
    run.retryPending = false;
    run.retryTimeout = null;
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
  const run = s.run;
  if (text !== run.patchStatus) run.currentFile = '';
  run.patchStatus = text;
  s.addLog(`Status: ${text}`);
  if (text !== 'Ready') return;
  run.isUpToDate = true;
  run.lastPatchOkAt = Date.now();
  run.patchProgress = 1;
  run.totalDownloads = 0;
  run.featuredDownload = null;
  run.retryAttempt = 0;
  void s.refreshSandboxHealth();
}

export function applyPatchProgress(s: LauncherStore, data: OverallProgress): void {
  const run = s.run;
  run.patchProgress = data.total > 0 ? data.processed / data.total : 0;
  run.currentFile = data.current_file;
  run.patchStatus = data.status;
}

function applyDownloadPhaseStart(s: LauncherStore, data: unknown): void {
  if (typeof data !== 'number') throw `unexpected answer: ${JSON.stringify(data)}`;
  const run = s.run;
  run.totalDownloads = data;
  run.patchStatus = `Downloading 0/${data}...`;
  run.patchProgress = 0;
  run.featuredDownload = null;
  run.featuredParity = 1;
}

function applyDownloadFile(s: LauncherStore, data: unknown): void {
  const file = data as { name?: unknown; progress?: unknown } | null;
  if (file !== null && (typeof file?.name !== 'string' || typeof file.progress !== 'number'))
    throw `unexpected answer: ${JSON.stringify(data)}`;
  const run = s.run;
  if (file && file.name !== run.featuredDownload?.name)
    run.featuredParity = run.featuredParity ? 0 : 1;
  run.featuredDownload = file
    ? { name: file.name as string, progress: file.progress as number }
    : null;
}

/** Carries out a queued launch unless one is being carried out already. */
export async function flushPendingLaunch(s: LauncherStore): Promise<void> {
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

async function doLaunch(s: LauncherStore): Promise<void> {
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
