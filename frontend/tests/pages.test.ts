// The built pages in Debian's Chromium: the routes and the error page inside the layout, the
// version label answered through the bridge, the cancelled context menu and F12, and the theme
// that the pre-paint script derives from local storage and the system preference, and the scripts
// that the first screen loads.
import { type Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { hotkeysBackend } from '../src/lib/testing/hotkeys-fixture';
import type { OpenOptions } from './harness';
import { useHarness } from './harness';

const VERSION = '1.1.1';

const { open, scriptsShown } = useHarness();

/** The key-binding page as its window shows it, its commands answering. */
const HOTKEYS: OpenOptions = { mock: { label: 'hotkeys', rules: hotkeysBackend() } };

async function heading(page: Page): Promise<string> {
  return (await page.locator('h1').first().textContent()) ?? '';
}

/** The log page's status bar, which every start shows. */
const LOG_STATUS = '.status .state';

/** The text of the first element `selector` finds, once there is one. */
async function textOf(page: Page, selector: string): Promise<string> {
  return (await page.locator(selector).first().textContent({ timeout: 10_000 }))?.trim() ?? '';
}

describe('routes', () => {
  it.each([
    ['/hotkeys', 'h1', 'Hotkeys — Public', HOTKEYS],
    ['/log', LOG_STATUS, 'Live · 0 / 0 lines', {}],
    ['/overlay', 'button', 'LOCK', {}],
    ['/external', 'p', 'Loading...', {}],
    ['/hotkeys/', 'h1', 'Hotkeys — Public', HOTKEYS],
  ])(
    '%s shows its page in the layout with the version label',
    async (path, selector, text, setup) => {
      const { page, close } = await open(path, setup);
      try {
        await expect.poll(() => textOf(page, selector)).toBe(text);
        await expect.poll(() => page.locator('span.version').textContent()).toBe(VERSION);
        expect(await page.title()).toBe('Quor ZUNT');
      } finally {
        await close();
      }
    },
  );

  it('shows the error page for any other path, with the version label', async () => {
    const { page, close } = await open('/nowhere/else');
    try {
      expect(await heading(page)).toBe('404');
      expect(await page.locator('p').first().textContent()).toBe('Not Found');
      await expect.poll(() => page.locator('span.version').textContent()).toBe(VERSION);
    } finally {
      await close();
    }
  });

  it('renders without a host, with an empty version label', async () => {
    const { page, close } = await open('/log', { mock: false });
    try {
      await expect.poll(() => textOf(page, LOG_STATUS)).toBe('Live · 0 / 0 lines');
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      expect(await page.locator('span.version').textContent()).toBe('');
    } finally {
      await close();
    }
  });
});

describe('layout', () => {
  it('puts the version label at the bottom-right corner and the arrow cursor everywhere', async () => {
    const { page, close } = await open('/log');
    try {
      await expect.poll(() => page.locator('span.version').textContent()).toBe(VERSION);
      const box = await page.locator('span.version').boundingBox();
      expect(box).not.toBeNull();
      expect(1100 - (box!.x + box!.width)).toBeCloseTo(0.3 * 16, 0);
      expect(600 - (box!.y + box!.height)).toBeCloseTo(0, 0);
      const cursor = await page.evaluate(
        () => getComputedStyle(document.querySelector('.status')!).cursor,
      );
      expect(cursor).toMatch(/^url\("data:image\/png;base64,[^"]+"\) 0 0, auto$/);
    } finally {
      await close();
    }
  });

  it('cancels every context menu, in text fields too', async () => {
    const { page, close } = await open('/log');
    try {
      await textOf(page, LOG_STATUS);
      await page.evaluate(() => {
        const input = document.createElement('input');
        input.id = 'field';
        document.body.append(input);
        (window as unknown as { menus: boolean[] }).menus = [];
        window.addEventListener('contextmenu', (e) =>
          (window as unknown as { menus: boolean[] }).menus.push(e.defaultPrevented),
        );
      });
      await page.locator('.status').click({ button: 'right' });
      await page.locator('#field').click({ button: 'right' });
      expect(await page.evaluate(() => (window as unknown as { menus: boolean[] }).menus)).toEqual([
        true,
        true,
      ]);
    } finally {
      await close();
    }
  });

  it('prevents the default of F12 only', async () => {
    const { page, close } = await open('/hotkeys', HOTKEYS);
    try {
      await expect.poll(() => heading(page)).toBe('Hotkeys — Public');
      await page.evaluate(() => {
        (window as unknown as { keys: string[] }).keys = [];
        window.addEventListener('keydown', (e) =>
          (window as unknown as { keys: string[] }).keys.push(`${e.key}:${e.defaultPrevented}`),
        );
      });
      for (const key of ['F12', 'F11', 'F5', 'a']) await page.keyboard.press(key);
      expect(await page.evaluate(() => (window as unknown as { keys: string[] }).keys)).toEqual([
        'F12:true',
        'F11:false',
        'F5:false',
        'a:false',
      ]);
    } finally {
      await close();
    }
  });
});

describe('theme before first paint', () => {
  it.each([
    [{}, 'light', 'light', false],
    [{}, 'dark', 'dark', false],
    [{ qz_theme: 'auto' }, 'dark', 'dark', false],
    [{ qz_theme: 'light' }, 'dark', 'light', false],
    [{ qz_flags: 'halloween' }, 'light', 'halloween', true],
    [{ qz_flags: 'halloween', qz_theme: 'dark' }, 'light', 'dark', true],
    [{ qz_theme: 'halloween' }, 'dark', 'dark', false],
    [{ qz_theme: 'unknown' }, 'light', 'light', false],
  ] as const)('%j with a %s system gives %s', async (storage, scheme, theme, halloween) => {
    const { page, close } = await open('/log', { storage, options: { colorScheme: scheme } });
    try {
      await textOf(page, LOG_STATUS);
      const root = await page.evaluate(() => ({
        theme: document.documentElement.getAttribute('data-theme'),
        halloween: document.documentElement.hasAttribute('data-halloween'),
        main: getComputedStyle(document.documentElement).getPropertyValue('--color-main').trim(),
      }));
      const main = { light: '#43aeff', dark: '#001626', halloween: '#5a189a' }[theme];
      expect(root).toEqual({ theme, halloween, main });
    } finally {
      await close();
    }
  });
});

describe('scripts', () => {
  it('the first screen holds none of the log, overlay and external-content texts', async () => {
    const pages: [string, string, string][] = [
      ['/log', 'Live · 0 / 0 lines', 'Copy the filtered lines'],
      ['/overlay', 'LOCK', 'LEADERBOARD'],
      ['/external', 'Loading...', 'External Content'],
    ];
    const first = await scriptsShown('/', 'Login');
    expect(first.length).toBeGreaterThan(0);
    for (const [path, ready, own] of pages) {
      expect(first.some((body) => body.includes(own))).toBe(false);
      expect((await scriptsShown(path, ready)).some((body) => body.includes(own))).toBe(true);
    }
    for (const text of ['Process exited', 'Stick to the newest line', 'set-popup-url'])
      expect(first.some((body) => body.includes(text))).toBe(false);
  });
});
