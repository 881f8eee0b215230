// The key-binding page in Debian's Chromium, in a window labelled "hotkeys" of the launcher's
// size, against the mock backend answering the backend's golden files: the rows, capturing and
// resetting keys, saving and cancelling, the re-targeting event, the loads that keep Save off, the
// page by keyboard alone, its fonts, and the scripts that the first screen and this page load.
// Screenshots go to test-output/.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  DEFAULT_HOTKEYS,
  hotkeysBackend,
  META_PUBLIC,
  metaFor,
} from '../src/lib/testing/hotkeys-fixture';
import type { Rule } from '../src/lib/testing/mock-backend';
import { calls, commands, fontReport, OUTPUT, useHarness } from './harness';

const { open, scriptsShown } = useHarness();

const SIZE = { width: 560, height: 760 };
const LOAD_COMMANDS = ['load_hotkeys_cmd', 'default_hotkeys_cmd', 'hotkey_meta_cmd'];
const LISTENING = '> press a key <';

/** Opens the page on a backend answering `rules`, waits for `heading`, runs `test`, closes it. */
async function withHotkeys(
  rules: Rule[],
  test: (page: Page) => Promise<void>,
  heading = 'Hotkeys — Public',
) {
  const { page, close } = await open('/hotkeys', {
    mock: { label: 'hotkeys', rules },
    options: { viewport: SIZE },
  });
  try {
    await page.getByRole('heading', { name: heading, exact: true }).waitFor({ timeout: 10_000 });
    await test(page);
  } finally {
    await close();
  }
}

/** The row of an action by its display text, marked as changed or not. */
function row(page: Page, display: string) {
  const name = new RegExp(`^${display.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}( \\*)?$`);
  return page.locator('li').filter({ has: page.locator('.name', { hasText: name }) });
}

function binding(page: Page, display: string) {
  return row(page, display).locator('button.binding');
}

function resetButton(page: Page, display: string) {
  return row(page, display).getByRole('button', { name: 'Reset to default' });
}

function status(page: Page) {
  return page.getByRole('status');
}

function listeningRows(page: Page): Promise<string[]> {
  return page
    .locator('li:has(button.binding.listening) .name')
    .evaluateAll((names) => names.map((n) => n.textContent ?? ''));
}

async function shoot(page: Page, name: string) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: `${OUTPUT}/${name}.png` });
}

/** The label of `code` in the golden metadata. */
function label(code: number): string {
  return META_PUBLIC.scancodes.find((s) => s.code === code)?.label ?? `#${code}`;
}

describe('the list', () => {
  it('shows the editable actions in order, leaving out those the bindings lack', async () => {
    const { help: _help, ...loaded } = DEFAULT_HOTKEYS;
    const rules = [...hotkeysBackend(), { cmd: 'load_hotkeys_cmd', reply: { value: loaded } }];
    await withHotkeys(rules, async (page) => {
      const names = await page.locator('li .name').allTextContents();
      expect(names).toEqual(
        META_PUBLIC.editable.filter((e) => e.name !== 'help').map((e) => e.display),
      );
      const keys = await page.locator('li button.binding').allTextContents();
      expect(keys.map((k) => k.trim())).toEqual(
        META_PUBLIC.editable.filter((e) => e.name !== 'help').map((e) => label(loaded[e.name])),
      );
      expect(await page.getByRole('button', { name: 'Save' }).isEnabled()).toBe(true);
      expect(await status(page).isVisible()).toBe(false);
      await expect.poll(() => page.locator('span.version').textContent()).toBe('1.1.1');
      const fonts = await fontReport(page);
      // No family draws the reset arrow; it falls back to a system face.
      expect(fonts.missing.filter((m) => !m.startsWith('↺'))).toEqual([]);
      expect(fonts.loaded).toEqual(['Fira Mono', 'Nunito Sans Variable', 'Oxanium Variable']);
      await shoot(page, 'hotkeys-list');
    });
  });

  it('says so when no editable action is there', async () => {
    const rules = [
      ...hotkeysBackend(),
      { cmd: 'hotkey_meta_cmd', reply: { value: { ...META_PUBLIC, editable: [] } } },
    ];
    await withHotkeys(rules, async (page) => {
      await page.getByText('No editable hotkeys found.').waitFor();
    });
  });
});

describe('capturing a key', () => {
  it('marks a changed row and offers its reset until it is back at the default', async () => {
    await withHotkeys(hotkeysBackend(), async (page) => {
      const stun = binding(page, 'Stun Attack');
      expect(await resetButton(page, 'Stun Attack').isDisabled()).toBe(true);
      await stun.click();
      expect((await stun.textContent())?.trim()).toBe(LISTENING);
      await shoot(page, 'hotkeys-listening');
      await page.keyboard.press('q');
      expect((await stun.textContent())?.trim()).toBe('Q');
      expect(await row(page, 'Stun Attack').locator('.name').textContent()).toBe('Stun Attack *');
      expect(await resetButton(page, 'Stun Attack').isEnabled()).toBe(true);
      await resetButton(page, 'Stun Attack').click();
      expect((await stun.textContent())?.trim()).toBe(label(DEFAULT_HOTKEYS.stunattack));
      expect(await row(page, 'Stun Attack').locator('.name').textContent()).toBe('Stun Attack');
      expect(await resetButton(page, 'Stun Attack').isDisabled()).toBe(true);
    });
  });

  it('moves the capture to another row in one click; a click elsewhere ends it', async () => {
    await withHotkeys(hotkeysBackend(), async (page) => {
      await binding(page, 'Upper Cut').click();
      expect(await listeningRows(page)).toEqual(['Upper Cut']);
      await binding(page, 'Ion Wave').click();
      expect(await listeningRows(page)).toEqual(['Ion Wave']);
      await binding(page, 'Ion Wave').click();
      expect(await listeningRows(page)).toEqual([]);
      await binding(page, 'Rush').click();
      await page.getByRole('heading').click();
      expect(await listeningRows(page)).toEqual([]);
      expect((await binding(page, 'Rush').textContent())?.trim()).toBe(label(33));
    });
  });

  it('shows an unsupported key in the status box and keeps listening; F12 binds', async () => {
    await withHotkeys(hotkeysBackend(), async (page) => {
      await binding(page, 'Help').click();
      await page.keyboard.press('Meta');
      await status(page).getByText("That key isn't supported (MetaLeft).").waitFor();
      expect(await listeningRows(page)).toEqual(['Help']);
      await page.keyboard.press('F12');
      expect((await binding(page, 'Help').textContent())?.trim()).toBe('F12');
      expect(await status(page).textContent()).toContain("That key isn't supported (MetaLeft).");
    });
  });

  it('resets every editable action but keeps ver_id and the capture', async () => {
    const rules = hotkeysBackend({ ver_id: 7, stunattack: 44, rush: 50 });
    await withHotkeys(rules, async (page) => {
      await binding(page, 'Ion Wave').click();
      // A real press on the button would end the capture first (a press elsewhere); its click
      // alone shows that resetting does not.
      await page.getByRole('button', { name: 'Reset defaults' }).dispatchEvent('click');
      await status(page).getByText('Defaults loaded — click Save to apply.').waitFor();
      expect(await listeningRows(page)).toEqual(['Ion Wave']);
      expect((await binding(page, 'Stun Attack').textContent())?.trim()).toBe(label(30));
      await page.keyboard.press('Digit5');
      await page.getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => commands(page)).toContain('save_hotkeys_cmd');
      const save = (await calls(page)).find((c) => c.cmd === 'save_hotkeys_cmd');
      expect(save?.args.hotkeys).toEqual({ ...DEFAULT_HOTKEYS, ver_id: 7, ion: 6 });
    });
  });
});

describe('saving and cancelling', () => {
  it('sends every loaded action in the loaded order, then closes its own window', async () => {
    await withHotkeys(hotkeysBackend({ ver_id: 9, macro_2: 99 }), async (page) => {
      await binding(page, 'Guard Crush').click();
      await page.keyboard.press('Home');
      await page.getByRole('button', { name: 'Save' }).click();
      await expect.poll(async () => (await calls(page)).at(-1)?.cmd).toBe('plugin:window|close');
      const log = await calls(page);
      const save = log.findIndex((c) => c.cmd === 'save_hotkeys_cmd');
      const sent = log[save].args.hotkeys as Record<string, number>;
      expect(Object.keys(sent)).toEqual(Object.keys(DEFAULT_HOTKEYS));
      expect(sent).toEqual({ ...DEFAULT_HOTKEYS, ver_id: 9, macro_2: 99, gc: 199 });
      expect(log.at(-1)?.args).toEqual({ label: 'hotkeys' });
    });
  });

  it('keeps the window and the edits when the save fails, showing why above the list', async () => {
    const rules = [
      ...hotkeysBackend(),
      { cmd: 'save_hotkeys_cmd', reply: { error: 'Failed to write settings: disk full' } },
    ];
    await withHotkeys(rules, async (page) => {
      await page.locator('.list').evaluate((list) => list.scrollTo(0, list.scrollHeight));
      await binding(page, 'Dead Camera -').click();
      await page.keyboard.press('Minus');
      await page.getByRole('button', { name: 'Save' }).click();
      const text = 'Failed to save: Failed to write settings: disk full';
      await status(page).getByText(text).waitFor();
      const box = await status(page).boundingBox();
      expect(box!.y).toBeGreaterThanOrEqual(0);
      expect(box!.y + box!.height).toBeLessThan(SIZE.height / 2);
      expect((await binding(page, 'Dead Camera -').textContent())?.trim()).toBe('-');
      expect(await commands(page)).not.toContain('plugin:window|close');
      expect((await calls(page)).some((c) => c.cmd === 'plugin:window|close')).toBe(false);
      await shoot(page, 'hotkeys-save-failed');
    });
  });

  it('closes at once on Cancel, saving nothing', async () => {
    await withHotkeys(hotkeysBackend(), async (page) => {
      await binding(page, 'Rush').click();
      await page.keyboard.press('r');
      await page.getByRole('button', { name: 'Cancel' }).click();
      await expect.poll(async () => (await calls(page)).at(-1)?.cmd).toBe('plugin:window|close');
      expect(await commands(page)).not.toContain('save_hotkeys_cmd');
    });
  });
});

describe('loads', () => {
  it('on re-targeting ends the capture, loads again and shows the new channel', async () => {
    await withHotkeys(hotkeysBackend(), async (page) => {
      await binding(page, 'Rush').click();
      const before = (await commands(page)).length;
      await page.evaluate((meta) => {
        window.__mock.reply('hotkey_meta_cmd', { value: meta });
        window.__mock.emit('hotkeys-target-changed', null);
      }, metaFor('Test Server 1'));
      await page.getByRole('heading', { name: 'Hotkeys — Test Server 1', exact: true }).waitFor();
      expect((await commands(page)).slice(before)).toEqual(LOAD_COMMANDS);
      expect(await listeningRows(page)).toEqual([]);
      expect(await page.getByRole('button', { name: 'Save' }).isEnabled()).toBe(true);
    });
  });

  it('keeps Save off after a failed first load, and says why', async () => {
    const rules = [...hotkeysBackend(), { cmd: 'load_hotkeys_cmd', reply: { error: 'locked' } }];
    await withHotkeys(
      rules,
      async (page) => {
        await status(page).getByText('Failed to load hotkeys: locked').waitFor();
        expect(await page.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
        expect(await page.locator('li').count()).toBe(0);
      },
      'Hotkeys —',
    );
  });

  it('keeps Save off after a failed reload, with the last rows and the reason in view', async () => {
    await withHotkeys(hotkeysBackend(), async (page) => {
      await page.evaluate(() => {
        window.__mock.reply('hotkey_meta_cmd', { error: 'no such channel' });
        window.__mock.emit('hotkeys-target-changed', null);
      });
      await status(page).getByText('Failed to load hotkeys: no such channel').waitFor();
      expect(await page.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
      expect(await page.locator('li').count()).toBe(META_PUBLIC.editable.length);
      await binding(page, 'Rush').click();
      expect(await status(page).textContent()).toContain('Failed to load hotkeys: no such channel');
    });
  });
});

describe('by keyboard alone', () => {
  it('reaches every control in order, and changes and saves one binding', async () => {
    await withHotkeys(hotkeysBackend({ stunattack: 44 }), async (page) => {
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement as HTMLElement;
          const name = el.closest('li')?.querySelector('.name')?.textContent ?? '';
          return `${name}:${el.textContent?.trim()}`;
        });
      const order: string[] = [];
      for (let i = 0; i < META_PUBLIC.editable.length + 4; i++) {
        await page.keyboard.press('Tab');
        order.push(await focused());
      }
      const rows = META_PUBLIC.editable.map(
        (e) => `${e.display}:${label(DEFAULT_HOTKEYS[e.name])}`,
      );
      rows[0] = 'Stun Attack:Z';
      expect(order).toEqual([
        rows[0],
        'Stun Attack:↺',
        ...rows.slice(1),
        ':Reset defaults',
        ':Cancel',
        ':Save',
      ]);

      // Back to Upper Cut; Enter starts its capture without binding Enter.
      for (let i = 0; i < order.length - 3; i++) await page.keyboard.press('Shift+Tab');
      expect(await focused()).toBe(rows[1]);
      await shoot(page, 'hotkeys-focused');
      const ring = await page.evaluate(
        () => getComputedStyle(document.activeElement!).outlineStyle,
      );
      expect(ring).toBe('solid');
      await page.keyboard.press('Enter');
      expect(await listeningRows(page)).toEqual(['Upper Cut']);
      expect(await focused()).toBe(`Upper Cut:${LISTENING}`);
      await page.keyboard.press('Tab');
      expect(await focused()).toBe('Upper Cut *:Tab');
      await page.keyboard.press('Space');
      expect(await focused()).toBe(`Upper Cut *:${LISTENING}`);
      await page.keyboard.press('KeyV');
      expect(await focused()).toBe('Upper Cut *:V');

      for (let i = 0; i < 100 && !(await focused()).endsWith(':Save'); i++) {
        await page.keyboard.press('Tab');
      }
      await page.keyboard.press('Enter');
      await expect.poll(async () => (await calls(page)).at(-1)?.cmd).toBe('plugin:window|close');
      const save = (await calls(page)).find((c) => c.cmd === 'save_hotkeys_cmd');
      expect(save?.args.hotkeys).toEqual({ ...DEFAULT_HOTKEYS, stunattack: 44, upper: 47 });
    });
  });
});

describe('scripts', () => {
  const OWN_TEXTS = [
    'Reset defaults',
    "That key isn't supported",
    'press a key',
    'Defaults loaded',
  ];

  /** The text of every script the page at `path` loads, once it shows `ready`. */
  const scripts = (path: string, rules: Rule[], ready: string) =>
    scriptsShown(path, ready, {
      mock: { label: path === '/' ? 'main' : 'hotkeys', rules },
      options: { viewport: SIZE },
    });

  it('the first screen holds none of the page texts, and the page none of the first screen', async () => {
    const first = await scripts('/', [], 'Login');
    expect(first.length).toBeGreaterThan(0);
    for (const text of OWN_TEXTS) expect(first.some((body) => body.includes(text))).toBe(false);

    const own = await scripts('/hotkeys', hotkeysBackend(), 'Hotkeys — Public');
    expect(own.some((body) => body.includes('Reset defaults'))).toBe(true);
    for (const text of ['Restoring session', 'Session expired! Please sign in again!'])
      expect(own.some((body) => body.includes(text))).toBe(false);
  });
});
