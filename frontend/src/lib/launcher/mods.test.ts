// The store's mod operations against the mock backend: the catalog, installing and switching mods
// (each ending in a patch run that applies them), the edited-files scan and packaging; their calls
// and log lines on success, on failure and while the launcher is busy.
import { describe, expect, it, vi } from 'vitest';
import { settle } from '$lib/testing/settle';
import { PUBLIC_ARG } from '$lib/testing/startup-fixture';
import { freshStorePerTest, messages, mock, store } from '$lib/testing/store-fixture';
import { installedKey, isInstalled } from './mods';

freshStorePerTest([
  { cmd: 'list_mods_cmd', reply: { value: [{ name: 'cool mod', enabled: true }] } },
  { cmd: 'start_patch', reply: { hold: true } },
  { cmd: 'load_sandbox_cmd', reply: { value: true } },
  { cmd: 'pref_get', reply: { value: '' } },
]);

const CATALOG = [
  { name: 'Cool Mod!', version: '1.2', sha256: 'a'.repeat(64), url: 'https://x.invalid/a.tar' },
  { name: 'Fresh', sha256: 'b'.repeat(64), url: 'https://x.invalid/b.tar' },
];

describe('the catalog', () => {
  it('takes the answer, a missing version as null', async () => {
    mock.reply('mod_catalog', { value: CATALOG });
    await store.loadModCatalog();
    expect(store.modCatalog.map((m) => [m.name, m.version])).toEqual([
      ['Cool Mod!', '1.2'],
      ['Fresh', null],
    ]);
    expect(messages()).toEqual([]);
  });

  it.each([
    [{ error: 'mod list request failed: 503 Service Unavailable' }, 'mod list request failed: 503'],
    [
      { value: [{ name: 'No url', sha256: 'c'.repeat(64) }] },
      'unexpected answer: {"name":"No url"',
    ],
    [{ value: { name: 'x' } }, 'unexpected answer: {"name":"x"}'],
    [{ value: [{ ...CATALOG[0], version: 3 }] }, 'unexpected answer: {"name":"Cool Mod!"'],
  ])('a failure or a wrong shape (%j) empties it and is logged', async (reply, cause) => {
    store.modCatalog = [{ name: 'old', version: null, sha256: '', url: '' }];
    mock.reply('mod_catalog', reply);
    await store.loadModCatalog();
    expect(store.modCatalog).toEqual([]);
    expect(messages()).toHaveLength(1);
    expect(messages()[0]).toContain(`Failed to load the mod list: ${cause}`);
  });

  it.each([
    ['Cool Mod!', 'cool mod', true],
    [' Ünï-Mod_2 ', 'ünï-mod_2', true],
    ['a.b', 'ab', true],
    ['Mod Ω', 'mod ω', true],
    ['x', 'y', false],
    ['a b', 'ab', false],
  ])('"%s" counts as the installed "%s": %s', (catalogName, installed, expected) => {
    const entry = { name: catalogName, version: null, sha256: '', url: '' };
    expect(isInstalled(entry, [{ name: installed, enabled: false }])).toBe(expected);
  });

  it('compares with the installed name lower-cased', () => {
    expect(installedKey('Cool Mod!')).toBe('cool mod');
    const entry = { name: 'Cool Mod!', version: null, sha256: '', url: '' };
    expect(isInstalled(entry, [{ name: 'Cool Mod', enabled: true }])).toBe(true);
  });
});

/** The calls after the operation, left out the start-up's incidental preference reads. */
const after = () => mock.commands().filter((c) => c !== 'pref_get' && c !== 'load_sandbox_cmd');

describe('installing and switching mods', () => {
  it.each([
    [
      'install',
      () => store.installCatalogMod('Cool Mod!'),
      'install_catalog_mod',
      { name: 'Cool Mod!' },
      { value: 'cool mod' },
      ['Downloading mod "Cool Mod!"...', 'Mod installed: cool mod', 'Starting patch sequence...'],
    ],
    [
      'toggle',
      () => store.setModEnabled('cool mod', false),
      'set_mod_enabled_cmd',
      { name: 'cool mod', enabled: false },
      { value: null },
      ['Starting patch sequence...'],
    ],
  ])('%s: the command, the mod list, then a patch run', async (_, run, cmd, args, reply, log) => {
    mock.reply(cmd, reply);
    store.run.isUpToDate = true;
    store.run.patchProgress = 1;
    store.externalFiles = [{ rel_path: 'data/ui/a.png', size: 1, in_manifest: true }];
    store.editedFilesChecked = true;
    // What the page shows as the patch run is asked for.
    const shown: unknown[] = [];
    const start = store.startUpdateProcess;
    vi.spyOn(store, 'startUpdateProcess').mockImplementation(() => {
      shown.push([store.run.patchStatus, store.run.patchProgress, store.run.isUpToDate]);
      shown.push([store.externalFiles, store.editedFilesChecked, store.mods]);
      return start();
    });
    void run();
    await settle();
    expect(after()).toEqual([cmd, 'list_mods_cmd', 'start_patch']);
    expect(mock.callsOf(cmd)[0].args).toEqual(args);
    expect(shown).toEqual([
      ['Applying mods...', 0, false],
      [[], false, [{ name: 'cool mod', enabled: true }]],
    ]);
    expect(messages()).toEqual(log);
  });

  it.each([
    [
      () => store.installCatalogMod('Cool Mod!'),
      'install_catalog_mod',
      ["'Cool Mod!' is already installed"],
      [
        'Downloading mod "Cool Mod!"...',
        `Failed to install mod "Cool Mod!": 'Cool Mod!' is already installed`,
      ],
    ],
    [
      () => store.setModEnabled('cool mod', true),
      'set_mod_enabled_cmd',
      ["Failed to enable mod 'cool mod': Permission denied"],
      [`Failed to toggle mod "cool mod": Failed to enable mod 'cool mod': Permission denied`],
    ],
  ])('a failure of %#: logged, no mod list and no patch run', async (run, cmd, [error], log) => {
    mock.reply(cmd, { error });
    store.run.isUpToDate = true;
    await run();
    await settle();
    expect(after()).toEqual([cmd]);
    expect(store.run.isUpToDate).toBe(true);
    expect(messages()).toEqual(log);
  });

  it('an install answering something other than a text is a failure', async () => {
    mock.reply('install_catalog_mod', { value: { name: 'x' } });
    await store.installCatalogMod('x');
    expect(after()).toEqual(['install_catalog_mod']);
    expect(messages().at(-1)).toBe('Failed to install mod "x": unexpected answer: {"name":"x"}');
  });
});

describe('the edited files', () => {
  const FILES = [
    { rel_path: 'data/ui/a.png', size: 1023, in_manifest: true },
    { rel_path: 'data/ui/new.png', size: 2048, in_manifest: false },
  ];

  it('a scan of the selected channel keeps its answer', async () => {
    mock.reply('scan_edited_files_cmd', { value: FILES });
    await store.checkEditedFiles();
    expect(mock.callsOf('scan_edited_files_cmd')[0].args).toEqual({ channel: PUBLIC_ARG });
    expect(store.externalFiles).toEqual(FILES);
    expect(store.editedFilesChecked).toBe(true);
    expect(messages()).toEqual(['Found 2 edited file(s).']);
  });

  it.each([
    [{ error: "This channel hasn't been patched yet." }, "This channel hasn't been patched yet."],
    [
      { value: [{ rel_path: 'a', size: -1, in_manifest: true }] },
      'unexpected answer: {"rel_path":"a","size":-1,',
    ],
    [
      { value: [{ rel_path: 'a', size: '12', in_manifest: true }] },
      'unexpected answer: {"rel_path":"a","size":"12",',
    ],
    [{ value: [{ rel_path: 'a', size: 12 }] }, 'unexpected answer: {"rel_path":"a","size":12}'],
  ])('a failed or wrong-shaped scan (%j) clears the results', async (reply, cause) => {
    store.externalFiles = FILES;
    store.editedFilesChecked = true;
    mock.reply('scan_edited_files_cmd', reply);
    await store.checkEditedFiles();
    expect([store.externalFiles, store.editedFilesChecked]).toEqual([[], false]);
    expect(messages()[0]).toContain(`Could not check for edited files: ${cause}`);
  });

  it('packaging sends the paths, the trimmed name and the channel, then restores and lists', async () => {
    mock
      .reply('package_mod_cmd', { value: '/games/Quor/Mods/My Mod.tar' })
      .reply('reset_external_files_cmd', { value: null });
    store.externalFiles = FILES;
    store.editedFilesChecked = true;
    await store.packageMod(['data/ui/a.png'], '  My Mod ');
    expect(after()).toEqual(['package_mod_cmd', 'reset_external_files_cmd', 'list_mods_cmd']);
    expect(mock.callsOf('package_mod_cmd')[0].args).toEqual({
      selectedPaths: ['data/ui/a.png'],
      modName: 'My Mod',
      channel: PUBLIC_ARG,
    });
    expect(store.editedFilesChecked).toBe(false);
    expect(messages()).toEqual([
      'Packaging 1 files...',
      'Mod packaged: /games/Quor/Mods/My Mod.tar',
      'Reverting to official files...',
      'Official files restored.',
    ]);
  });

  it('a failed packaging keeps the edits: no restore, no mod list', async () => {
    mock.reply('package_mod_cmd', {
      error: "File 'data/ui/new.png' is not in the manifest, cannot package",
    });
    store.externalFiles = FILES;
    store.editedFilesChecked = true;
    await store.packageMod(['data/ui/a.png', 'data/ui/new.png'], 'x');
    expect(after()).toEqual(['package_mod_cmd']);
    expect(store.externalFiles).toEqual(FILES);
    expect(messages()).toEqual([
      'Packaging 2 files...',
      "Package error: File 'data/ui/new.png' is not in the manifest, cannot package",
    ]);
  });

  it.each([
    [[], 'x'],
    [['a'], ''],
    [['a'], '   '],
  ])('packaging %j as "%s" does nothing', async (paths, name) => {
    await store.packageMod(paths, name);
    expect(mock.commands()).toEqual([]);
    expect(messages()).toEqual([]);
  });
});

describe('while the launcher is busy', () => {
  it.each(['checking_for_updates', 'patching', 'downloading_mod', 'scanning_mods'] as const)(
    'with %s no operation calls the backend',
    async (busy) => {
      store.busyState = busy;
      await store.installCatalogMod('Fresh');
      await store.setModEnabled('cool mod', false);
      await store.checkEditedFiles();
      await store.packageMod(['data/ui/a.png'], 'x');
      expect(mock.commands()).toEqual([]);
      expect(messages()).toEqual([]);
    },
  );
});
