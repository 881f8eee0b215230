// The patch run that start-up and the update check's end begin: progress messages arriving over
// the run's channel, the retry with its growing delay, and answers of superseded runs.
import { describe, expect, it, vi } from 'vitest';
import { settle } from '$lib/testing/settle';
import { freshStorePerTest, messages, mock, store } from '$lib/testing/store-fixture';
import { retryDelayMs } from './patch-run.svelte';

freshStorePerTest([{ cmd: 'load_sandbox_health_cmd', reply: { value: true } }]);

describe('progress messages', () => {
  it('are applied in order as they arrive', async () => {
    let progress: unknown;
    mock.handle('start_patch', (args) => {
      progress = args.onProgress;
      return { hold: true };
    });
    void store.startUpdateProcess();
    await settle();
    const send = (event: string, data: unknown) => mock.channelMessage(progress, { event, data });
    send('status', 'Verifying files');
    send('overall', { status: 'Verifying files', processed: 1, total: 4, current_file: 'a.pak' });
    expect([store.run.patchStatus, store.run.patchProgress, store.run.currentFile]).toEqual([
      'Verifying files',
      0.25,
      'a.pak',
    ]);
    send('downloadPhaseStart', 3);
    expect([store.run.totalDownloads, store.run.patchStatus, store.run.patchProgress]).toEqual([
      3,
      'Downloading 0/3...',
      0,
    ]);
    send('downloadFile', { name: 'a.pak', progress: 0.5 });
    send('downloadFile', { name: 'a.pak', progress: 1 });
    expect(store.run.featuredParity).toBe(0);
    send('downloadFile', { name: 'b.pak', progress: 0 });
    expect(store.run.featuredParity).toBe(1);
    expect(store.run.featuredDownload).toEqual({ name: 'b.pak', progress: 0 });
    send('downloadFile', null);
    expect(store.run.featuredDownload).toBeNull();
    send('overall', { status: 'x' });
    send('mystery', 1);
    send('status', 'Ready');
    mock.channelEnd(progress);
    await settle();
    expect(store.run.isUpToDate).toBe(true);
    expect(store.run.patchProgress).toBe(1);
    expect(store.sandboxHealthByChannel).toEqual({ Public: true });
    expect(messages()).toEqual([
      'Starting patch sequence...',
      'Status: Verifying files',
      'Ignored progress message {"event":"overall","data":{"status":"x"}}: unexpected answer: {"status":"x"}',
      'Status: Ready',
    ]);
  });
});

describe('a failed run', () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [4, 16_000],
    [5, 30_000],
    [9, 30_000],
  ])('after %s failures waits %s ms', (attempt, delay) => {
    expect(retryDelayMs(attempt)).toBe(delay);
  });

  it('is retried after 1 s, then 2 s, until a run succeeds', async () => {
    vi.useFakeTimers();
    mock.reply('start_patch', { error: 'Failed to fetch manifest (503): busy' });
    void store.startUpdateProcess();
    await settle();
    expect(store.run.patchStatus).toBe('Error. Retrying in 1s...');
    await vi.advanceTimersByTimeAsync(1000);
    expect(mock.callsOf('start_patch')).toHaveLength(2);
    expect(store.run.patchStatus).toBe('Error. Retrying in 2s...');
    mock.reply('start_patch', { value: null }).reply('maintenance_status', {
      value: { active: true, note: null },
    });
    await vi.advanceTimersByTimeAsync(2000);
    expect(mock.callsOf('start_patch')).toHaveLength(3);
    expect(store.run.isUpToDate).toBe(true);
    expect(store.run.patchStatus).toBe('Ready');
    expect(store.maintenanceNoticeOpen).toBe(true);
    expect(store.sandboxHealthByChannel).toEqual({ Public: true });
    expect(messages()).toEqual([
      'Starting patch sequence...',
      'Error: Failed to fetch manifest (503): busy',
      'Retrying...',
      'Starting patch sequence...',
      'Error: Failed to fetch manifest (503): busy',
      'Retrying...',
      'Starting patch sequence...',
      'Patch sequence complete.',
    ]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(mock.callsOf('start_patch')).toHaveLength(3);
  });

  it('of a superseded run changes nothing', async () => {
    mock.reply('start_patch', { hold: true });
    void store.startUpdateProcess();
    await settle();
    await store.cancelAndResetForNewSync();
    mock.settle('start_patch', { error: 'cancelled' });
    await settle();
    expect(store.run.retryPending).toBe(false);
    expect(store.run.patchStatus).toBe('Initializing...');
    expect(messages()).toEqual(['Starting patch sequence...']);
  });
});
