// The patch run that start-up and the update check's end begin: progress messages arriving over
// the run's channel, the retry with its growing delay, and answers of superseded runs.
import { describe, expect, it, vi } from 'vitest';
import { settle } from '$lib/testing/settle';
import {
  freshStorePerTest,
  holdPatchRuns,
  messages,
  mock,
  store,
} from '$lib/testing/store-fixture';
import { retryDelayMs } from './patch-run.svelte';

freshStorePerTest([{ cmd: 'load_sandbox_health_cmd', reply: { value: true } }]);

describe('progress messages', () => {
  it('are applied in order as they arrive', async () => {
    const message = holdPatchRuns();
    void store.startUpdateProcess();
    await settle();
    const send = (event: string, data: unknown) => message({ event, data });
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
    mock.channelEnd(mock.callsOf('start_patch')[0].args.onProgress);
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

describe('progress messages of wrong shapes', () => {
  /** What the launch panel shows of the run. */
  const shown = () => {
    const run = store.run;
    return [
      run.patchStatus,
      run.patchProgress,
      run.currentFile,
      run.totalDownloads,
      run.featuredDownload,
      run.featuredParity,
      run.isUpToDate,
    ];
  };

  it.each([
    [{ event: 'status', data: 42 }, true],
    [{ event: 'overall', data: { status: 'Verifying...', processed: '1', total: 2 } }, true],
    [{ event: 'overall', data: null }, true],
    [{ event: 'downloadPhaseStart', data: 'three' }, true],
    [{ event: 'downloadFile', data: { name: 7, progress: 0.5 } }, true],
    [{ event: 'downloadFile', data: { name: 'a.pak' } }, true],
    [{ event: 'downloadFile', data: 'a.pak' }, true],
    [null, false],
    ['Ready', false],
    [{ data: 'Ready' }, false],
    [{ event: 'finished', data: 1 }, false],
  ])('%j changes nothing, logged: %s', async (message, logged) => {
    const send = holdPatchRuns();
    void store.startUpdateProcess();
    await settle();
    const before = shown();
    send(message);
    expect(shown()).toEqual(before);
    expect(messages()).toEqual([
      'Starting patch sequence...',
      ...(logged
        ? [expect.stringMatching(/^Ignored progress message .*: unexpected answer: /)]
        : []),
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

describe('verify and restore runs', () => {
  it.each([
    [
      'verify_integrity_cmd',
      () => store.verifyIntegrity(),
      'Starting full integrity check...',
      'Integrity error: Failed to fetch manifest (500): oops',
      'Queued launch cancelled: integrity check failed.',
    ],
    [
      'reset_external_files_cmd',
      () => store.resetExternalFiles(),
      'Reverting to official files...',
      'Restore error: Failed to fetch manifest (500): oops',
      'Queued launch cancelled: restore failed.',
    ],
  ])('%s failing drops the queued launch', async (cmd, start, started, failed, cancelled) => {
    mock.reply(cmd, { error: 'Failed to fetch manifest (500): oops' });
    store.run.launchPending = true;
    await start();
    expect(mock.callsOf(cmd)[0].args).toEqual({
      channel: expect.objectContaining({ name: 'Public' }),
      onProgress: expect.stringMatching(/^__CHANNEL__:\d+$/),
    });
    expect(messages()).toEqual([started, failed, cancelled]);
    expect(store.run.launchPending).toBe(false);
  });

  it('carry out the queued launch when they succeed; the restore forgets the edited files', async () => {
    store.user = { name: 'Vel' };
    mock
      .reply('verify_integrity_cmd', { value: null })
      .reply('reset_external_files_cmd', { value: null })
      .reply('maintenance_status', { value: { active: false, note: null } })
      .reply('auth_game_token', { value: 'tok' })
      .reply('launch_game_cmd', { value: null });
    store.run.launchPending = true;
    await store.verifyIntegrity();
    expect(mock.callsOf('launch_game_cmd')).toHaveLength(1);
    store.externalFiles = [{ rel_path: 'ui/skin.png', size: 10, in_manifest: true }];
    store.editedFilesChecked = true;
    store.run.launchPending = true;
    await store.resetExternalFiles();
    expect(mock.callsOf('launch_game_cmd')).toHaveLength(2);
    expect(store.externalFiles).toEqual([]);
    expect(store.editedFilesChecked).toBe(false);
    expect(messages()).toContain('Official files restored.');
  });

  it('start nothing while the launcher is busy, nor a verify beside a running run', async () => {
    store.busyState = 'patching';
    await store.verifyIntegrity();
    await store.resetExternalFiles();
    store.busyState = 'idle';
    store.run.syncInFlight = new Promise(() => {});
    await Promise.race([store.verifyIntegrity(), settle()]);
    expect(mock.commands()).toEqual([]);
    expect(messages()).toEqual([]);
  });
});
