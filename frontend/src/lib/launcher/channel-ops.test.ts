// The player's changes to a channel: its switches stored and a new run over the changed channel,
// the reset that a switch brings while a run is going, and the channel's game folder.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '$lib/testing/settle';
import {
  freshStorePerTest,
  holdPatchRuns,
  messages,
  mock,
  store,
} from '$lib/testing/store-fixture';
import type { ChannelArg } from './channels';

freshStorePerTest([
  { cmd: 'save_skip_patch_cmd', reply: { value: null } },
  { cmd: 'save_virtualize_cmd', reply: { value: null } },
  { cmd: 'save_sandbox_cmd', reply: { value: null } },
  { cmd: 'pref_set', reply: { value: null } },
  { cmd: 'maintenance_status', reply: { value: { active: false, note: null } } },
  { cmd: 'start_patch', reply: { hold: true } },
]);

const PUBLIC = { path: 'manifest.qzc', name: 'Public', noPatch: false, virtualize: false };
const BETA = { path: 'beta.qzc', name: 'Beta', noPatch: false, virtualize: false };
const DEV = { path: 'dev.qzc', name: 'Dev', noPatch: true, virtualize: false };

beforeEach(() => {
  store.channels = [PUBLIC, BETA, DEV];
});

/** The channel each start_patch got, in order. */
function patchedChannels(): ChannelArg[] {
  return mock.callsOf('start_patch').map((c) => c.args.channel as ChannelArg);
}

describe('switches', () => {
  it('stop patching a channel that may go unpatched, then patch it again', async () => {
    store.selectedChannelName = 'Dev';
    await store.setSkipPatch(true);
    await settle();
    expect(mock.commands().filter((c) => c.startsWith('save_') || c === 'start_patch')).toEqual([
      'save_skip_patch_cmd',
      'start_patch',
    ]);
    expect(mock.callsOf('save_skip_patch_cmd')[0].args).toEqual({
      channelKey: 'Dev',
      enabled: true,
    });
    expect(patchedChannels()).toEqual([
      { ...DEV, skipPatch: true, virtualize: false, sandbox: true },
    ]);
    expect(store.skipPatch).toBe(true);
    mock.settle('start_patch', { value: null });
    await store.setSkipPatch(false);
    await settle();
    expect(patchedChannels()[1]).toMatchObject({ skipPatch: false });
  });

  it('virtualize a channel and start it over', async () => {
    store.selectedChannelName = 'Beta';
    await store.setVirtualize(true);
    await settle();
    expect(mock.callsOf('save_virtualize_cmd')[0].args).toEqual({
      channelKey: 'Beta',
      enabled: true,
    });
    expect(patchedChannels()).toEqual([
      { ...BETA, skipPatch: false, virtualize: true, sandbox: true },
    ]);
    expect(store.virtualize).toBe(true);
  });

  it("switch another channel's sandbox without starting over, the selected one's with it", async () => {
    store.selectedChannelName = 'Beta';
    await store.setSandboxFor('Dev', false);
    await settle();
    expect(store.sandboxFor('Dev')).toBe(false);
    expect(mock.callsOf('start_patch')).toHaveLength(0);
    await store.setSandbox(false);
    await settle();
    expect(mock.callsOf('save_sandbox_cmd').map((c) => c.args)).toEqual([
      { channelKey: 'Dev', enabled: false },
      { channelKey: 'Beta', enabled: false },
    ]);
    expect(patchedChannels()).toEqual([
      { ...BETA, skipPatch: false, virtualize: false, sandbox: false },
    ]);
  });

  it.each([
    ['patching of a channel that must be patched', 'Beta', false, () => store.setSkipPatch(true)],
    ['virtualization of the public channel', 'Public', false, () => store.setVirtualize(true)],
    ['virtualization the profile forces', 'Beta', true, () => store.setVirtualize(false)],
  ])('leave %s alone', async (_case, selected, forced, change) => {
    store.selectedChannelName = selected;
    if (forced) store.channels = [PUBLIC, { ...BETA, virtualize: true }];
    await change();
    await settle();
    expect(mock.commands()).toEqual([]);
    expect(store.skipPatchByChannel).toEqual({});
    expect(store.virtualizeByChannel).toEqual({});
  });

  it('keep the change on the page when it cannot be stored', async () => {
    mock.reply('save_skip_patch_cmd', { error: 'store: disk full' });
    store.selectedChannelName = 'Dev';
    await store.setSkipPatch(true);
    await settle();
    expect(store.skipPatch).toBe(true);
    expect(patchedChannels()).toHaveLength(1);
  });
});

describe('a channel switch during a run', () => {
  it('cancels the run, drops its late messages and answer, and starts the new channel from nothing', async () => {
    const message = holdPatchRuns();
    void store.startUpdateProcess();
    await settle();
    const send = (event: string, data: unknown) => message({ event, data });
    send('downloadPhaseStart', 4);
    send('downloadFile', { name: 'big.pak', progress: 0.4 });
    send('overall', { status: 'Downloading 1/4...', processed: 1, total: 4, current_file: 'x' });
    store.run.launchPending = true;
    store.run.retryAttempt = 2;
    store.externalFiles = [{ rel_path: 'a.txt', size: 1, in_manifest: true }];
    store.editedFilesChecked = true;
    store.busyState = 'patching';
    mock.reply('cancel_patch', { value: null });

    const switching = store.selectChannel('Beta');
    await settle();
    expect(mock.commands()).toContain('cancel_patch');
    store.busyState = 'idle';
    await switching;
    await settle();
    const run = store.run;
    expect({
      isUpToDate: run.isUpToDate,
      patchStatus: run.patchStatus,
      patchProgress: run.patchProgress,
      currentFile: run.currentFile,
      totalDownloads: run.totalDownloads,
      featuredDownload: run.featuredDownload,
      retryAttempt: run.retryAttempt,
      launchPending: run.launchPending,
      externalFiles: store.externalFiles,
      editedFilesChecked: store.editedFilesChecked,
    }).toEqual({
      isUpToDate: false,
      patchStatus: 'Initializing...',
      patchProgress: 0,
      currentFile: '',
      totalDownloads: 0,
      featuredDownload: null,
      retryAttempt: 0,
      launchPending: false,
      externalFiles: [],
      editedFilesChecked: false,
    });
    expect(patchedChannels().map((c) => c.name)).toEqual(['Public', 'Beta']);

    send('status', 'Ready');
    mock.settle('start_patch', { value: null });
    await settle();
    expect(run.isUpToDate).toBe(false);
    expect(run.patchStatus).toBe('Initializing...');
    expect(messages()).not.toContain('Status: Ready');
    expect(messages()).not.toContain('Patch sequence complete.');
  });

  it('goes on after 10 s when the cancelled run never reports idle', async () => {
    vi.useFakeTimers();
    mock.reply('cancel_patch', { error: 'App is busy' });
    store.busyState = 'patching';
    store.run.patchStatus = 'Downloading 3/9...';
    const reset = store.cancelAndResetForNewSync();
    await vi.advanceTimersByTimeAsync(9_990);
    expect(store.run.patchStatus).toBe('Downloading 3/9...');
    await vi.advanceTimersByTimeAsync(60);
    await reset;
    expect(store.run.patchStatus).toBe('Initializing...');
    expect(mock.callsOf('cancel_patch')).toHaveLength(1);
  });
});

describe('openChannelDir', () => {
  it('opens the selected channel and logs a failure', async () => {
    store.selectedChannelName = 'Dev';
    mock.reply('open_channel_dir', { error: 'No such file or directory (os error 2)' });
    await store.openChannelDir();
    expect(mock.callsOf('open_channel_dir')[0].args).toEqual({
      channel: { ...DEV, skipPatch: false, virtualize: false, sandbox: true },
    });
    expect(messages()).toEqual([
      'Failed to open channel folder: No such file or directory (os error 2)',
    ]);
  });
});
