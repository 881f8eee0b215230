// The settings panel's state against the mock backend: its opening, loading and saving a
// channel's game settings (a switch of channel saves the shown one's edits first; nothing is
// saved that was not loaded for its channel), the crash-reporting switch, and the rows' texts.
import { describe, expect, it } from 'vitest';
import { settle } from '$lib/testing/settle';
import { freshStorePerTest, messages, mock, store } from '$lib/testing/store-fixture';
import {
  DEFAULT_SETTINGS,
  formatSize,
  packageLabel,
  preselected,
  resolutionRow,
  SettingsPanel,
} from './settings-panel.svelte';

freshStorePerTest([
  { cmd: 'list_mods_cmd', reply: { value: [] } },
  { cmd: 'mod_catalog', reply: { value: [] } },
  { cmd: 'pref_get', reply: { value: '' } },
  { cmd: 'pref_get', reply: { value: 'Public' }, args: { key: 'selectedChannel' } },
  { cmd: 'pref_set', reply: { value: null } },
  { cmd: 'start_patch', reply: { hold: true } },
  { cmd: 'save_settings_cmd', reply: { value: null } },
]);

const PUBLIC_GAME = { ...DEFAULT_SETTINGS, screen_width: 1920, screen_height: 1080, bgm: 0 };
const PTR_GAME = { ...DEFAULT_SETTINGS, window_mode: 2 };
const channelOf = (args: Record<string, unknown>) => (args.channel as { name: string }).name;

/** A panel over two channels whose settings load as PUBLIC_GAME and PTR_GAME. */
async function openPanel() {
  // The launcher shows Public, its first channel.
  await store.setChannels({ patcher: { channels: [{ name: 'PTR', path: 'ptr/manifest.qzc' }] } });
  mock.handle('load_settings_cmd', (args) => ({
    value: {
      game: channelOf(args) === 'PTR' ? PTR_GAME : PUBLIC_GAME,
      enable_minidumps: channelOf(args) === 'PTR',
    },
  }));
  const panel = new SettingsPanel(store);
  const before = mock.calls.length;
  await panel.open();
  await settle();
  return { panel, opened: mock.calls.slice(before).map((c) => c.cmd) };
}

const saves = () => mock.callsOf('save_settings_cmd').map((c) => [channelOf(c.args), c.args.game]);

describe('opening and saving', () => {
  it('reads the Steam prompt, lists mods and catalog, and loads the settings channel', async () => {
    mock.reply('pref_get', { value: '1' }, { key: 'steam_link_dismissed' });
    const { panel, opened } = await openPanel();
    expect(opened).toEqual([
      'pref_get',
      'pref_get',
      'list_mods_cmd',
      'mod_catalog',
      'load_settings_cmd',
    ]);
    expect(panel.showReEnable).toBe(true);
    expect([panel.settingsChannel, panel.edited, panel.dirty]).toEqual([
      'Public',
      PUBLIC_GAME,
      false,
    ]);
    expect(panel.canSave).toBe(true);
    expect(messages()).toContain('Settings loaded for Public.');
  });

  it('saves every field as loaded, the panel editing only five', async () => {
    const { panel } = await openPanel();
    mock.handle('load_settings_cmd', () => ({
      value: {
        game: { ...PUBLIC_GAME, visual_effect: 7, texture_quality: 3 },
        enable_minidumps: false,
      },
    }));
    await panel.loadSettings('Public');
    panel.edited.fx_sound = 0;
    expect(panel.dirty).toBe(true);
    expect(await panel.save()).toBe(true);
    expect(saves()).toEqual([
      ['Public', { ...PUBLIC_GAME, visual_effect: 7, texture_quality: 3, fx_sound: 0 }],
    ]);
    expect(panel.dirty).toBe(false);
    expect(messages().at(-1)).toBe('Settings saved for Public.');
  });

  it('a failed save keeps the panel open with its edits', async () => {
    const { panel } = await openPanel();
    mock.reply('save_settings_cmd', { error: 'Permission denied (os error 13)' });
    panel.edited.bgm = 1;
    expect(await panel.save()).toBe(false);
    expect(panel.dirty).toBe(true);
    expect(messages().at(-1)).toBe('Error saving settings: Permission denied (os error 13)');
  });

  it.each([
    [
      { error: 'Failed to read settings: Is a directory' },
      'Failed to read settings: Is a directory',
    ],
    [
      { value: { game: { window_mode: 1 }, enable_minidumps: false } },
      'unexpected answer: {"game"',
    ],
    [{ value: { game: PUBLIC_GAME } }, 'unexpected answer: {"game"'],
  ])('after a failed load (%j) nothing is saved', async (reply, cause) => {
    const { panel } = await openPanel();
    mock.handle('load_settings_cmd', () => reply);
    panel.edited.bgm = 1;
    await panel.switchChannel('PTR');
    expect(saves()).toEqual([['Public', { ...PUBLIC_GAME, bgm: 1 }]]);
    expect(messages().at(-1)).toContain(`Error loading settings: ${cause}`);
    // The Public values are shown for PTR: neither "Save" nor a switch writes them.
    expect([panel.settingsChannel, panel.edited.bgm, panel.canSave]).toEqual(['PTR', 1, false]);
    panel.edited.bgm = 0;
    expect(await panel.save()).toBe(false);
    mock.handle('load_settings_cmd', () => ({
      value: { game: PUBLIC_GAME, enable_minidumps: false },
    }));
    await panel.switchChannel('Public');
    expect(saves()).toHaveLength(1);
    expect([panel.settingsChannel, panel.edited, panel.canSave]).toEqual([
      'Public',
      PUBLIC_GAME,
      true,
    ]);
  });
});

describe('the channel selector', () => {
  it('saves the dirty channel, then loads the next; a clean one only loads', async () => {
    const { panel } = await openPanel();
    panel.edited.window_mode = 0;
    await panel.switchChannel('PTR');
    expect(saves()).toEqual([['Public', { ...PUBLIC_GAME, window_mode: 0 }]]);
    expect([panel.settingsChannel, panel.edited, panel.crashReporting]).toEqual([
      'PTR',
      PTR_GAME,
      true,
    ]);
    expect(messages().slice(-2)).toEqual([
      'Settings saved for Public.',
      'Settings loaded for PTR.',
    ]);
    await panel.switchChannel('Public');
    expect(saves()).toHaveLength(1);
    expect(store.selectedChannelName).toBe('Public');
  });

  it('stays on the old channel with its edits when their save fails', async () => {
    const { panel } = await openPanel();
    mock.reply('save_settings_cmd', { error: 'disk full' });
    panel.edited.window_mode = 0;
    const loads = mock.callsOf('load_settings_cmd').length;
    await panel.switchChannel('PTR');
    expect([panel.settingsChannel, panel.edited.window_mode, panel.dirty]).toEqual([
      'Public',
      0,
      true,
    ]);
    expect(mock.callsOf('load_settings_cmd')).toHaveLength(loads);
    expect(messages().at(-1)).toBe('Error saving settings: disk full');
  });
});

describe('crash reporting', () => {
  it.each([
    [{ value: true }, true, 'Crash reporting enabled.'],
    [
      { error: 'Registry update failed or was cancelled' },
      false,
      'Crash setup error: Registry update failed or was cancelled',
    ],
  ])('%j', async (reply, after, log) => {
    const { panel } = await openPanel();
    mock.reply('toggle_crash_reporting_cmd', { hold: true });
    const toggled = panel.toggleCrashReporting();
    await settle();
    expect(panel.crashToggling).toBe(true);
    expect(mock.callsOf('toggle_crash_reporting_cmd')[0].args).toEqual({ enable: true });
    mock.settle('toggle_crash_reporting_cmd', reply);
    await toggled;
    expect([panel.crashReporting, panel.crashToggling]).toEqual([after, false]);
    expect(messages().at(-1)).toBe(log);
  });
});

describe('the rows', () => {
  it.each([
    [0, 1280, 720, 'choice', ['1280 x 720', '1920 x 1080', '2560 x 1440', '3840 x 2160']],
    [
      1,
      1600,
      900,
      'choice',
      ['1280 x 720', '1920 x 1080', '2560 x 1440', '3840 x 2160', 'Custom (1600x900)'],
    ],
    [2, 1600, 900, 'monitor', []],
    [3, 1280, 720, 'none', []],
  ])('window mode %i at %ix%i: %s', (mode, w, h, kind, labels) => {
    const row = resolutionRow({
      ...DEFAULT_SETTINGS,
      window_mode: mode,
      screen_width: w,
      screen_height: h,
    });
    expect(row.kind).toBe(kind);
    expect(row.kind === 'choice' ? row.options.map((o) => o.label) : []).toEqual(labels);
    if (row.kind === 'choice') expect(row.value).toBe(`${w}x${h}`);
  });

  it('a preset replaces the custom size; the custom entry changes nothing', async () => {
    const panel = new SettingsPanel(store);
    panel.edited.screen_width = 1600;
    panel.edited.screen_height = 900;
    panel.setResolution('1600x900');
    expect([panel.edited.screen_width, panel.edited.screen_height]).toEqual([1600, 900]);
    panel.setResolution('2560x1440');
    expect([panel.edited.screen_width, panel.edited.screen_height]).toEqual([2560, 1440]);
    const row = resolutionRow(panel.edited);
    expect(row.kind === 'choice' && row.options.map((o) => o.value)).not.toContain('1600x900');
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [5_400_000, '5.1 MB'],
  ])('%i bytes read "%s"', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    [0, false, 'Package 0 files'],
    [1, false, 'Package 1 file'],
    [2, false, 'Package 2 files'],
    [2, true, 'Packaging…'],
  ])('%i selected, packaging %s: "%s"', (count, packaging, label) => {
    expect(packageLabel(count, packaging)).toBe(label);
  });

  it('a scan preselects only the files packaging accepts', () => {
    const files = [
      { rel_path: 'data/ui/a.png', size: 1, in_manifest: true },
      { rel_path: 'data/ui/added.png', size: 1, in_manifest: false },
      { rel_path: 'sound/b.wav', size: 1, in_manifest: true },
    ];
    expect([...preselected(files)]).toEqual(['data/ui/a.png', 'sound/b.wav']);
  });
});
