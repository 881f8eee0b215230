// The key-binding page's rules against the mock backend answering the backend's golden files: the
// key table, loading and its strict reading of answers, the capture, the resets, saving, and the
// re-targeting event, also when it comes in storms.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_HOTKEYS,
  hotkeysBackend,
  META_PUBLIC,
  metaFor,
} from '$lib/testing/hotkeys-fixture';
import { MockBackend, type Reply } from '$lib/testing/mock-backend';
import { settle } from '$lib/testing/settle';
import { DEFAULTS_LOADED, HotkeysPage, TARGET_CHANGED } from './page.svelte';
import { KEY_CODE_SCANCODES } from './scancodes';

const LOAD_COMMANDS = ['load_hotkeys_cmd', 'default_hotkeys_cmd', 'hotkey_meta_cmd'];

let mock: MockBackend;
let page: HotkeysPage;
let stop: () => void;

/** Starts a page on a backend answering `changes` over the defaults, and waits for its load. */
async function open(changes: Record<string, number> = {}) {
  mock.replyAll(hotkeysBackend(changes));
  stop = page.start();
  await settle();
}

function press(code: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { code, bubbles: true, cancelable: true, ...init });
  document.body.dispatchEvent(event);
  return event;
}

function rowIndex(name: string): number {
  return page.editableRows.findIndex((row) => row.name === name);
}

beforeEach(() => {
  mock = new MockBackend(document, { label: 'hotkeys' });
  page = new HotkeysPage();
  stop = () => {};
});

afterEach(() => {
  stop();
  mock.remove();
  document.body.replaceChildren();
});

describe('KEY_CODE_SCANCODES', () => {
  it('holds exactly the codes the backend labels, in the same order', () => {
    expect(Object.values(KEY_CODE_SCANCODES)).toEqual(META_PUBLIC.scancodes.map((s) => s.code));
    expect(Object.keys(KEY_CODE_SCANCODES).slice(0, 3)).toEqual(['Escape', 'Digit1', 'Digit2']);
    expect(Object.keys(KEY_CODE_SCANCODES).at(-1)).toBe('Delete');
  });
});

describe('loading', () => {
  it('calls the three commands at once and takes their answers', async () => {
    for (const cmd of LOAD_COMMANDS) mock.reply(cmd, { hold: true });
    stop = page.start();
    await settle();
    expect(mock.commands()).toEqual(LOAD_COMMANDS);
    expect(page.meta.channel).toBe('');
    mock.settle('load_hotkeys_cmd', { value: { ...DEFAULT_HOTKEYS, stunattack: 44 } });
    mock.settle('default_hotkeys_cmd', { value: DEFAULT_HOTKEYS });
    await settle();
    expect(page.loaded).toBe(false);
    mock.settle('hotkey_meta_cmd', { value: META_PUBLIC });
    await settle();
    expect(page.loaded).toBe(true);
    expect(page.saveReady).toBe(true);
    expect(page.meta.channel).toBe('Public');
    expect(page.editableRows.map((r) => r.name)).toEqual(META_PUBLIC.editable.map((e) => e.name));
    expect(page.bindings.stunattack).toBe(44);
    expect(page.isChanged('stunattack')).toBe(false);
    expect(page.canReset('stunattack')).toBe(true);
    expect(page.canReset('upper')).toBe(false);
    expect(page.labelOf(page.bindings.stunattack)).toBe('Z');
    expect(page.labelOf(300)).toBe('#300');
  });

  it('lists only the editable actions present in the bindings', async () => {
    const { help: _help, ion: _ion, ...loaded } = DEFAULT_HOTKEYS;
    mock.replyAll(hotkeysBackend()).reply('load_hotkeys_cmd', { value: loaded });
    stop = page.start();
    await settle();
    const names = page.editableRows.map((r) => r.name);
    expect(names).toHaveLength(44);
    expect(names).not.toContain('help');
    expect(names).not.toContain('ion');
  });

  it.each([
    ['load_hotkeys_cmd', { error: 'settings locked' }, 'settings locked'],
    ['default_hotkeys_cmd', { error: 'nope' }, 'nope'],
    ['hotkey_meta_cmd', { error: 'no target' }, 'no target'],
    ['load_hotkeys_cmd', { value: [30, 31] }, 'unexpected answer: [30,31]'],
    ['load_hotkeys_cmd', { value: null }, 'unexpected answer: null'],
    ['load_hotkeys_cmd', { value: { ver_id: 3, upper: -1 } }, 'unexpected answer: {"upper":-1}'],
    ['default_hotkeys_cmd', { value: { upper: 1.5 } }, 'unexpected answer: {"upper":1.5}'],
    ['load_hotkeys_cmd', { value: { upper: '31' } }, 'unexpected answer: {"upper":"31"}'],
    ['load_hotkeys_cmd', { value: { upper: 2 ** 32 } }, 'unexpected answer: {"upper":4294967296}'],
    [
      'hotkey_meta_cmd',
      {
        value: {
          ...META_PUBLIC,
          editable: [...META_PUBLIC.editable, { name: 'upper', display: 'Again' }],
        },
      },
      'unexpected answer: {"name":"upper","display":"Again"}',
    ],
    [
      'hotkey_meta_cmd',
      { value: { ...META_PUBLIC, scancodes: [{ code: -1, label: 'Esc' }] } },
      'unexpected answer: {"code":-1,"label":"Esc"}',
    ],
    [
      'hotkey_meta_cmd',
      {
        value: {
          ...META_PUBLIC,
          scancodes: [
            { code: 1, label: 'Esc' },
            { code: 1, label: 'X' },
          ],
        },
      },
      'unexpected answer: {"code":1,"label":"X"}',
    ],
    ['hotkey_meta_cmd', { value: { editable: [], scancodes: [] } }, 'unexpected answer: '],
  ] as [string, Reply, string][])(
    'fails a first load when %s answers %j',
    async (cmd, reply, error) => {
      mock.replyAll(hotkeysBackend()).reply(cmd, reply);
      stop = page.start();
      await settle();
      expect(page.statusText.startsWith(`Failed to load hotkeys: ${error}`)).toBe(true);
      expect(page.loaded).toBe(false);
      expect(page.saveReady).toBe(false);
      expect(page.editableRows).toEqual([]);
      await page.save();
      expect(mock.callsOf('save_hotkeys_cmd')).toEqual([]);
    },
  );

  it('keeps the last rows after a failed reload, with Save off and the reason kept in view', async () => {
    await open({ stunattack: 44 });
    page.toggleCapture(0);
    press('KeyQ');
    mock.reply('hotkey_meta_cmd', { error: 'target gone' });
    mock.emit(TARGET_CHANGED, null);
    await settle();
    expect(page.meta.channel).toBe('Public');
    expect(page.bindings.stunattack).toBe(16);
    expect(page.saveReady).toBe(false);
    expect(page.statusLines).toEqual(['Failed to load hotkeys: target gone']);
    page.toggleCapture(1);
    expect(page.statusText).toBe('');
    expect(page.statusLines).toEqual(['Failed to load hotkeys: target gone']);
    page.resetAll();
    expect(page.statusLines).toEqual([DEFAULTS_LOADED, 'Failed to load hotkeys: target gone']);
    mock.reply('hotkey_meta_cmd', { value: metaFor('Test Server 1') });
    mock.emit(TARGET_CHANGED, null);
    await settle();
    expect(page.saveReady).toBe(true);
    expect(page.statusLines).toEqual([]);
    expect(page.meta.channel).toBe('Test Server 1');
  });

  it('shows the load of the last event when events come in a storm and answers out of order', async () => {
    await open();
    const answers: ((reply: Reply) => void)[] = [];
    mock.handle('hotkey_meta_cmd', () => new Promise<Reply>((resolve) => answers.push(resolve)));
    for (let i = 0; i < 50; i++) mock.emit(TARGET_CHANGED, null);
    await settle();
    expect(answers).toHaveLength(50);
    expect(page.saveReady).toBe(false);
    answers[49]({ value: metaFor('Channel 49') });
    await settle();
    expect(page.meta.channel).toBe('Channel 49');
    for (let i = 48; i >= 0; i--)
      answers[i](i % 2 ? { error: 'late' } : { value: metaFor(`Channel ${i}`) });
    await settle();
    expect(page.meta.channel).toBe('Channel 49');
    expect(page.statusText).toBe('');
    expect(page.saveReady).toBe(true);
  });
});

describe('key capture', () => {
  it.each([
    ['KeyQ', {}, 16],
    ['Escape', {}, 1],
    ['ControlLeft', { ctrlKey: true }, 29],
    ['F12', {}, 88],
    ['NumpadEnter', {}, 156],
    ['Delete', {}, 211],
    ['Tab', {}, 15],
  ] as [string, KeyboardEventInit, number][])('%s binds its code', async (code, init, expected) => {
    await open();
    const seen: Event[] = [];
    document.addEventListener('keydown', (e) => seen.push(e));
    page.statusText = 'earlier';
    page.toggleCapture(rowIndex('upper'));
    page.statusText = 'earlier';
    const event = press(code, init);
    expect(event.defaultPrevented).toBe(true);
    expect(seen).toEqual([]);
    expect(page.bindings.upper).toBe(expected);
    expect(page.listeningIndex).toBeNull();
    expect(page.statusText).toBe('earlier');
    expect(page.isChanged('upper')).toBe(expected !== DEFAULT_HOTKEYS.upper);
  });

  it.each(['MetaLeft', 'ContextMenu', 'PrintScreen', 'F13', 'IntlBackslash', 'Pause'])(
    '%s is not supported and the row keeps listening',
    async (code) => {
      await open();
      page.toggleCapture(3);
      const event = press(code);
      expect(event.defaultPrevented).toBe(true);
      expect(page.statusText).toBe(`That key isn't supported (${code}).`);
      expect(page.listeningIndex).toBe(3);
      expect(page.bindings).toEqual(DEFAULT_HOTKEYS);
      press('KeyW');
      expect(page.bindings[page.editableRows[3].name]).toBe(17);
    },
  );

  it.each([
    ['OSLeft', 'MetaLeft'],
    ['OSRight', 'MetaRight'],
  ])('names the Windows key %s by its standard code value', async (code, standard) => {
    await open();
    page.toggleCapture(0);
    press(code);
    expect(page.statusText).toBe(`That key isn't supported (${standard}).`);
    expect(page.listeningIndex).toBe(0);
  });

  it('leaves keys alone while no row listens', async () => {
    await open();
    for (const code of ['KeyQ', 'F12', 'Tab', 'MetaLeft']) {
      expect(press(code).defaultPrevented).toBe(false);
    }
    expect(page.bindings).toEqual(DEFAULT_HOTKEYS);
  });

  it('binds a held key once, then lets its repeats act normally', async () => {
    await open();
    page.toggleCapture(0);
    expect(press('KeyE').defaultPrevented).toBe(true);
    const repeats = [1, 2, 3].map(() => press('KeyE', { repeat: true }));
    expect(repeats.map((e) => e.defaultPrevented)).toEqual([false, false, false]);
    expect(page.bindings.stunattack).toBe(18);
  });

  it('does not bind the repeats of a key held since before the capture started', async () => {
    await open();
    page.toggleCapture(0);
    expect(press('Enter', { repeat: true }).defaultPrevented).toBe(true);
    expect(page.listeningIndex).toBe(0);
    expect(page.bindings.stunattack).toBe(DEFAULT_HOTKEYS.stunattack);
  });

  it('toggles on the same row, clears the status, and ends on a press elsewhere one turn later', async () => {
    await open();
    const button = document.createElement('button');
    button.setAttribute('data-binding', '2');
    const inner = document.createElement('span');
    button.append(inner);
    document.body.append(button);
    page.statusText = 'Failed to save: x';
    page.toggleCapture(2);
    expect(page.statusText).toBe('');
    expect(page.listeningIndex).toBe(2);
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(page.listeningIndex).toBe(2);
    await settle(1);
    inner.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(page.listeningIndex).toBe(2);
    page.toggleCapture(2);
    expect(page.listeningIndex).toBeNull();
    page.toggleCapture(2);
    await settle(1);
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(page.listeningIndex).toBeNull();
  });

  it('ends with the page: keys and presses reach it no more', async () => {
    await open();
    page.toggleCapture(0);
    await settle(1);
    stop();
    await settle();
    expect(press('KeyQ').defaultPrevented).toBe(false);
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(page.listeningIndex).toBe(0);
    expect(mock.listening(TARGET_CHANGED)).toBe(0);
  });
});

describe('resets', () => {
  it('resets one row to its default and ends the capture', async () => {
    await open({ upper: 44 });
    const upper = rowIndex('upper');
    page.toggleCapture(0);
    page.resetRow(upper);
    expect(page.bindings.upper).toBe(DEFAULT_HOTKEYS.upper);
    expect(page.isChanged('upper')).toBe(true);
    expect(page.canReset('upper')).toBe(false);
    expect(page.listeningIndex).toBeNull();
  });

  it('resets every editable action with a default, keeps ver_id and the capture', async () => {
    await open({ ver_id: 7, stunattack: 44, macro_4: 88 });
    mock.reply('default_hotkeys_cmd', {
      value: { ...DEFAULT_HOTKEYS, macro_4: undefined, ver_id: 3 },
    });
    mock.emit(TARGET_CHANGED, null);
    await settle();
    page.toggleCapture(2);
    page.resetAll();
    expect(page.bindings).toEqual({ ...DEFAULT_HOTKEYS, ver_id: 7, macro_4: 88 });
    expect(Object.keys(page.bindings)).toEqual(Object.keys(DEFAULT_HOTKEYS));
    expect(page.statusText).toBe(DEFAULTS_LOADED);
    expect(page.listeningIndex).toBe(2);
    expect(mock.callsOf('save_hotkeys_cmd')).toEqual([]);
  });
});

describe('saving', () => {
  it('sends every loaded action in the loaded order, then closes its window', async () => {
    await open({ ver_id: 9 });
    page.toggleCapture(rowIndex('gc'));
    press('KeyH');
    await page.save();
    await settle();
    const saves = mock.callsOf('save_hotkeys_cmd');
    expect(saves).toHaveLength(1);
    const sent = saves[0].args.hotkeys as Record<string, number>;
    expect(Object.keys(sent)).toEqual(Object.keys(DEFAULT_HOTKEYS));
    expect(sent).toEqual({ ...DEFAULT_HOTKEYS, ver_id: 9, gc: 35 });
    expect(mock.calls.at(-1)).toMatchObject({
      cmd: 'plugin:window|close',
      args: { label: 'hotkeys' },
    });
  });

  it.each([
    [{ error: 'Permission denied' }, 'Failed to save: Permission denied'],
    [{ value: true }, 'Failed to save: unexpected answer: true'],
  ] as [Reply, string][])(
    'keeps the window and the edits when the save answers %j',
    async (reply, text) => {
      await open();
      page.toggleCapture(0);
      press('KeyX');
      mock.reply('save_hotkeys_cmd', reply);
      await page.save();
      await settle();
      expect(page.statusText).toBe(text);
      expect(page.bindings.stunattack).toBe(45);
      expect(mock.callsOf('plugin:window|close')).toEqual([]);
    },
  );

  it('cancels by closing the window at once, saving nothing', async () => {
    await open();
    page.cancel();
    await settle();
    expect(mock.callsOf('plugin:window|close')).toHaveLength(1);
    expect(mock.callsOf('save_hotkeys_cmd')).toEqual([]);
  });
});

describe('re-targeting', () => {
  it('ends the capture, loads again and shows the new channel', async () => {
    await open();
    page.toggleCapture(4);
    mock.reply('hotkey_meta_cmd', { value: metaFor('Test Server 1') });
    mock.reply('load_hotkeys_cmd', { value: { ...DEFAULT_HOTKEYS, rush: 50 } });
    const before = mock.commands().length;
    mock.emit(TARGET_CHANGED, null);
    expect(page.listeningIndex).toBeNull();
    await settle();
    expect(mock.commands().slice(before)).toEqual(LOAD_COMMANDS);
    expect(page.meta.channel).toBe('Test Server 1');
    expect(page.bindings.rush).toBe(50);
    expect(page.isChanged('rush')).toBe(false);
  });
});
