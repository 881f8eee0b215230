// The store's patch runs: one patch or verify run at a time over the selected channel, the run that
// restores the official files, their progress messages, and the retry after a failed patch run.
// The fields they keep, with the launch queued behind a run, are one slice of the store,
// PatchRunState.

import { Channel } from '$lib/bridge';
import { readOverallProgress, readText, type Maintenance, type OverallProgress } from './answers';
import { call } from './backend';
import { errorText } from './errors';
import type { ChannelArg } from './channels';

/** What the patch, verify and restore runs use of the page's store (LauncherStore). The page's
 * state (state.svelte.ts) holds the run's own state, so this names the fields it reads itself. */
export interface PatchRunStore {
  readonly run: PatchRunState;
  readonly isBusy: boolean;
  readonly maintenance: Maintenance | null;
  maintenanceNoticeOpen: boolean;
  readonly maintenanceNoticeShown: Set<string>;
  readonly selectedChannelName: string;
  addLog(message: string): void;
  abandonPendingLaunch(reason: string): void;
  channelArg(): ChannelArg;
  clearEditedFiles(): void;
  flushPendingLaunch(): Promise<void>;
  refreshMaintenance(name?: string): Promise<void>;
  refreshSandboxHealth(): Promise<void>;
}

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
  /**
   * The status text under the launch button. A page that has just started knows nothing yet: it
   * reads as a channel not yet patched, never "Ready" while the launch button still says
   * "LOADING...".
   */
  patchStatus = $state('Initializing...');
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
export function startUpdateProcess(s: PatchRunStore): Promise<void> {
  const run = s.run;
  if (run.syncInFlight) return run.syncInFlight;
  if (run.isUpToDate || s.isBusy) return Promise.resolve();
  return inFlight(run, runSync(s));
}

/** Keeps `operation` as the one in flight, which later callers join, until it ends. */
function inFlight(run: PatchRunState, operation: Promise<void>): Promise<void> {
  const kept: Promise<void> = operation.finally(() => {
    if (run.syncInFlight === kept) run.syncInFlight = null;
  });
  run.syncInFlight = kept;
  return kept;
}

async function runSync(s: PatchRunStore): Promise<void> {
  const run = s.run;
  const generation = ++run.patchGen;
  run.stopRetry();
  run.patchStatus =
    run.retryAttempt === 0
      ? 'Initializing...'
      : `Initializing (Attempt ${run.retryAttempt + 1})...`;
  s.addLog('Starting patch sequence...');
  try {
    await runCommand(s, 'start_patch', generation);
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

/** A full verification of the selected channel, as the running operation; a pending launch follows it. */
export function verifyIntegrity(s: PatchRunStore): Promise<void> {
  const run = s.run;
  if (run.syncInFlight || s.isBusy) return Promise.resolve();
  return inFlight(run, runVerify(s));
}

async function runVerify(s: PatchRunStore): Promise<void> {
  const generation = s.run.patchGen;
  s.addLog('Starting full integrity check...');
  try {
    await runCommand(s, 'verify_integrity_cmd', generation);
  } catch (error) {
    s.addLog(`Integrity error: ${errorText(error)}`);
    if (generation === s.run.patchGen) s.abandonPendingLaunch('integrity check failed');
    return;
  }
  if (generation === s.run.patchGen) await s.flushPendingLaunch();
}

/** Restores the official files of the selected channel, deleting moddable files it does not list. */
export async function resetExternalFiles(s: PatchRunStore): Promise<void> {
  if (s.isBusy) return;
  const generation = s.run.patchGen;
  s.addLog('Reverting to official files...');
  try {
    await runCommand(s, 'reset_external_files_cmd', generation);
  } catch (error) {
    s.addLog(`Restore error: ${errorText(error)}`);
    if (generation === s.run.patchGen) s.abandonPendingLaunch('restore failed');
    return;
  }
  s.addLog('Official files restored.');
  s.clearEditedFiles();
  if (generation === s.run.patchGen) await s.flushPendingLaunch();
}

/** Runs one of the three commands over the selected channel with a progress channel of `generation`. */
async function runCommand(s: PatchRunStore, cmd: string, generation: number): Promise<void> {
  const args = { channel: s.channelArg(), onProgress: makeProgressChannel(s, generation) };
  await call(cmd, args, undefined, { timeoutMs: 0 });
}

function scheduleRetry(s: PatchRunStore, error: unknown): void {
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

/**
 * A progress channel whose messages are applied to the store as they arrive while `generation` is
 * current: the late messages of a superseded run must not speak for the channel that replaced it.
 */
function makeProgressChannel(s: PatchRunStore, generation: number): Channel<unknown> {
  return new Channel<unknown>((message) => {
    if (generation !== s.run.patchGen) return;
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

export function applyPatchStatus(s: PatchRunStore, text: string): void {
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

export function applyPatchProgress(s: PatchRunStore, data: OverallProgress): void {
  const run = s.run;
  run.patchProgress = data.total > 0 ? data.processed / data.total : 0;
  run.currentFile = data.current_file;
  run.patchStatus = data.status;
}

function applyDownloadPhaseStart(s: PatchRunStore, data: unknown): void {
  if (typeof data !== 'number') throw `unexpected answer: ${JSON.stringify(data)}`;
  const run = s.run;
  run.totalDownloads = data;
  run.patchStatus = `Downloading 0/${data}...`;
  run.patchProgress = 0;
  run.featuredDownload = null;
  run.featuredParity = 1;
}

function applyDownloadFile(s: PatchRunStore, data: unknown): void {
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
