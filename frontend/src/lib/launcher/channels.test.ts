// The channel list read from the profile's custom data, the channel chosen at sign-in, and the
// ChannelArg each channel command receives.
import { describe, expect, it } from 'vitest';
import { settle } from '$lib/testing/settle';
import { freshStorePerTest, mock, store } from '$lib/testing/store-fixture';
import { channelArgOf, profileChannels, type ChannelEntry, type ChannelSwitches } from './channels';

freshStorePerTest([
  { cmd: 'load_sandbox_cmd', reply: { value: true } },
  { cmd: 'load_sandbox_health_cmd', reply: { value: false } },
  { cmd: 'load_virtualize_cmd', reply: { value: false } },
  { cmd: 'load_skip_patch_cmd', reply: { value: false } },
  { cmd: 'pref_set', reply: { value: null } },
  { cmd: 'start_patch', reply: { hold: true } },
]);

const pub = (virtualize = false) => ({
  path: 'manifest.qzc',
  name: 'Public',
  noPatch: false,
  virtualize,
});
const channel = (name: string, path: string, noPatch = false, virtualize = false) => ({
  path,
  name,
  noPatch,
  virtualize,
});

describe('profileChannels', () => {
  it.each([
    ['no custom data', undefined, [pub()]],
    ['custom data of another shape', 'text', [pub()]],
    ['channels that are not a list', { patcher: { channels: { name: 'B', path: 'b' } } }, [pub()]],
    [
      'entries named "Public", on the public manifest, blank, or not objects',
      {
        patcher: {
          channels: [
            { name: 'Public', path: 'other.qzc' },
            { name: 'Mirror', path: 'manifest.qzc' },
            { name: '  ', path: 'x' },
            { name: 'Y', path: '' },
            { name: 'Z' },
            { name: 7, path: 'n' },
            'Beta',
            null,
            { name: 'Beta', path: 'b.qzc' },
          ],
        },
      },
      [pub(), channel('Beta', 'b.qzc')],
    ],
    [
      'names and paths with spaces around them',
      { patcher: { channels: [{ name: ' Beta ', path: '\tb.qzc ', noPatch: 1 }] } },
      [pub(), channel('Beta', 'b.qzc', true)],
    ],
    [
      "a channel's own switch, else its vfs, else the profile's",
      {
        patcher: {
          vfs: true,
          channels: [
            { name: 'A', path: 'a', virtualize: false, vfs: true },
            { name: 'B', path: 'b', vfs: false },
            { name: 'C', path: 'c' },
          ],
        },
      },
      [pub(true), channel('A', 'a'), channel('B', 'b'), channel('C', 'c', false, true)],
    ],
  ])('keeps %s as the channels given', (_case, customData, channels) => {
    expect(profileChannels(customData).channels).toEqual(channels);
  });

  it('reads neither forced virtualization nor the bypass from no custom data', () => {
    expect(profileChannels(null)).toMatchObject({
      forcedVirtualize: false,
      bypassMaintenance: false,
    });
  });

  // Each key wins over the ones after it, whatever they hold.
  it.each([
    [{ patcher: { virtualize: true }, vfs: false }, true],
    [{ patcher: { virtualize: false, vfs: true }, virtualize: true }, false],
    [{ patcher: { vfs: true }, virtualize: false }, true],
    [{ patcher: { vfs: false }, virtualize: true, vfs: true }, false],
    [{ virtualize: true, vfs: false }, true],
    [{ virtualize: false, vfs: true }, false],
    [{ vfs: 1 }, true],
    [{ patcher: {} }, false],
  ])('forces virtualization for %j: %s', (customData, forced) => {
    expect(profileChannels(customData).forcedVirtualize).toBe(forced);
  });

  it.each([
    [{ patcher: { bypassMaintenance: true }, bypass_maintenance: false }, true],
    [{ patcher: { bypassMaintenance: false, bypass_maintenance: true } }, false],
    [{ patcher: { bypass_maintenance: true }, bypassMaintenance: false }, true],
    [{ patcher: { bypass_maintenance: false }, bypassMaintenance: true }, false],
    [{ bypassMaintenance: true, bypass_maintenance: false }, true],
    [{ bypassMaintenance: false, bypass_maintenance: true }, false],
    [{ bypass_maintenance: 'yes' }, true],
    [{}, false],
  ])('lets %j launch during maintenance: %s', (customData, bypass) => {
    expect(profileChannels(customData).bypassMaintenance).toBe(bypass);
  });
});

describe('channelArgOf', () => {
  const devChannel: ChannelEntry = channel('Dev', 'dev.qzc', true, true);
  const switches = (skip: boolean, virtualize: boolean, sandbox?: boolean): ChannelSwitches => ({
    skipPatchByChannel: { Dev: skip, Public: skip },
    virtualizeByChannel: { Dev: virtualize, Public: virtualize },
    sandboxByChannel: sandbox === undefined ? {} : { Dev: sandbox, Public: sandbox },
  });

  it.each([
    ['skipping patching on a channel that may not skip it', pub(), switches(true, false), {}],
    ['skipping patching', devChannel, switches(true, true), { skipPatch: true, virtualize: false }],
    [
      'the channel forcing virtualization',
      devChannel,
      switches(false, false),
      { virtualize: true },
    ],
    ['virtualization switched on', pub(), switches(false, true), { virtualize: true }],
    ['the sandbox switched off', pub(), switches(false, false, false), { sandbox: false }],
  ])('under %s', (_case, entry, given, changed) => {
    expect(channelArgOf(entry, given)).toEqual({
      path: entry.path,
      name: entry.name,
      noPatch: entry.noPatch,
      skipPatch: false,
      virtualize: false,
      sandbox: true,
      ...changed,
    });
  });
});

describe('setChannels', () => {
  const twoExtra = {
    patcher: {
      channels: [
        { name: 'Beta', path: 'beta.qzc' },
        { name: 'Dev', path: 'dev.qzc', noPatch: true },
      ],
    },
  };

  it.each([
    ['no stored choice', { value: '' }, twoExtra, 'Beta'],
    ['a stored name', { value: 'Dev' }, twoExtra, 'Dev'],
    ['a stored path', { value: 'dev.qzc' }, twoExtra, 'Dev'],
    ['a stored "Public"', { value: 'Public' }, twoExtra, 'Public'],
    ['a channel no longer listed', { value: 'Gone' }, twoExtra, 'Beta'],
    ['a failed read', { error: 'store: corrupt' }, twoExtra, 'Public'],
    ['no extra channels', { value: '' }, {}, 'Public'],
  ] as const)('selects by %s', async (_case, stored, customData, selected) => {
    mock.reply('pref_get', stored, { key: 'selectedChannel' });
    await store.setChannels(customData);
    expect(store.selectedChannelName).toBe(selected);
    const saved = mock.callsOf('pref_set').map((c) => c.args.value);
    expect(saved).toEqual(selected === 'Public' ? [] : [selected]);
  });

  it("reads every channel's switches, the skip switch only where patching may be skipped", async () => {
    mock.reply('pref_get', { value: '' });
    await store.setChannels(twoExtra);
    await settle();
    const loads = mock.calls
      .filter((c) => c.cmd.startsWith('load_'))
      .map((c) => `${c.cmd} ${(c.args.channel as ChannelEntry).name}`);
    expect(loads.filter((l) => l.startsWith('load_skip_patch_cmd'))).toEqual([
      'load_skip_patch_cmd Dev',
    ]);
    expect(loads.filter((l) => l.endsWith(' Beta'))).toEqual([
      'load_sandbox_cmd Beta',
      'load_sandbox_health_cmd Beta',
      'load_virtualize_cmd Beta',
    ]);
    expect(store.sandboxFor('Beta')).toBe(true);
    expect(store.sandboxFor('never loaded')).toBe(true);
  });
});
