// The external-content page in Debian's Chromium against the mock backend: "Loading..." until an
// address comes, the query parameter and the "set-popup-url" events that replace the frame's
// address, the addresses it ignores, a storm of events, and the close button whose hide the
// launcher refuses; its fonts and screenshots.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { calls, fontReport, OUTPUT, useHarness } from './harness';

const { open } = useHarness();

const SITE = 'https://news.quor.test';
const EVENT = 'set-popup-url';

/** Opens `path` in a window "daziruda_webview"; the site's pages are ours, each naming itself. */
async function withExternal(path: string, test: (page: Page) => Promise<void>) {
  const { page, close } = await open(path, {
    mock: { label: 'daziruda_webview' },
    options: { viewport: { width: 900, height: 600 } },
  });
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.route(`${SITE}/**`, (route) =>
    route.fulfill({
      contentType: 'text/html',
      body: `<!doctype html><h1 style="font-family: sans-serif">${new URL(route.request().url()).pathname}</h1>`,
    }),
  );
  try {
    await page.locator('button.close').waitFor({ timeout: 10_000 });
    await test(page);
    expect(errors).toEqual([]);
  } finally {
    await close();
  }
}

const frameSrc = (page: Page) =>
  page.evaluate(() => document.querySelector('iframe')?.getAttribute('src') ?? null);

function emit(page: Page, payload: unknown) {
  return page.evaluate(([event, value]) => window.__mock.emit(event as string, value), [
    EVENT,
    payload,
  ] as const);
}

async function listening(page: Page) {
  await expect.poll(() => page.evaluate((event) => window.__mock.listening(event), EVENT)).toBe(1);
}

describe('external content', () => {
  it('shows "Loading..." without "url", then the address of an event', async () => {
    await withExternal('/external', async (page) => {
      await page.getByText('Loading...', { exact: true }).waitFor({ timeout: 10_000 });
      expect(await frameSrc(page)).toBeNull();
      expect((await fontReport(page)).missing).toEqual([]);
      await page.screenshot({ path: `${OUTPUT}/external-loading.png` });
      await listening(page);
      expect(await emit(page, `${SITE}/first`)).toBe(1);
      await emit(page, `${SITE}/second`);
      await expect.poll(() => frameSrc(page)).toBe(`${SITE}/second`);
      expect(await page.getByTitle('External Content').getAttribute('src')).toBe(`${SITE}/second`);
      await expect
        .poll(() => page.frameLocator('iframe').locator('h1').textContent())
        .toBe('/second');
      expect(await page.getByText('Loading...').count()).toBe(0);
      await page.screenshot({ path: `${OUTPUT}/external-frame.png` });
    });
  });

  it('takes the query parameter "url" and ignores addresses that are no http(s) ones', async () => {
    const url = encodeURIComponent(`${SITE}/from-query`);
    await withExternal(`/external?url=${url}`, async (page) => {
      await expect.poll(() => frameSrc(page)).toBe(`${SITE}/from-query`);
      await listening(page);
      for (const bad of [
        'javascript:alert(1)',
        'data:text/html,<script>parent.alert(1)</script>',
        'qzapp://localhost/',
        '/x',
        42,
      ])
        await emit(page, bad);
      await emit(page, `${SITE}/kept`);
      await emit(page, 'javascript:alert(2)');
      await expect.poll(() => frameSrc(page)).toBe(`${SITE}/kept`);
    });
  });

  it('asks to hide its window with "X"; refused there, nothing changes', async () => {
    await withExternal('/external', async (page) => {
      await listening(page);
      await emit(page, `${SITE}/before`);
      await page.getByRole('button', { name: 'Close' }).click();
      await expect
        .poll(async () => (await calls(page)).filter((c) => c.cmd === 'plugin:window|hide'))
        .toEqual([
          {
            cmd: 'plugin:window|hide',
            args: { label: 'daziruda_webview' },
            at: expect.any(Number),
          },
        ]);
      expect(await frameSrc(page)).toBe(`${SITE}/before`);
      expect(await page.locator('button.close').textContent()).toBe('X');
      const box = await page.locator('button.close').boundingBox();
      expect(box).toEqual({ x: 900 - 20 - 40, y: 20, width: 40, height: 40 });
      await emit(page, `${SITE}/after`);
      await expect.poll(() => frameSrc(page)).toBe(`${SITE}/after`);
    });
  });

  it('takes 1,000 events a second and works on', async () => {
    await withExternal('/external', async (page) => {
      await listening(page);
      await page.evaluate(
        ([event, site]) =>
          new Promise<void>((resolve) => {
            let i = 0;
            const timer = setInterval(() => {
              for (let k = 0; k < 10 && i < 1000; k++, i++)
                window.__mock.emit(event, i % 3 === 0 ? 'javascript:void 0' : `${site}/${i}`);
              if (i >= 1000) {
                clearInterval(timer);
                resolve();
              }
            }, 10);
          }),
        [EVENT, SITE],
      );
      await expect.poll(() => frameSrc(page)).toBe(`${SITE}/998`);
      await emit(page, `${SITE}/last`);
      await expect
        .poll(() => page.frameLocator('iframe').locator('h1').textContent())
        .toBe('/last');
    });
  });
});
