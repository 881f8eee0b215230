// The overlay page in Debian's Chromium against the mock backend answering as the launcher does
// while no game runs and while one runs: the lock button and its error line, the two panel
// buttons the launcher refuses, the transparent page, its fonts and a screenshot.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Rule } from '../src/lib/testing/mock-backend';
import { fontReport, OUTPUT, useHarness } from './harness';

const { open } = useHarness();

const DISABLED = 'Overlay feature is currently disabled';
const REFUSED: Rule[] = [
  { cmd: 'toggle_leaderboard', reply: { error: DISABLED } },
  { cmd: 'toggle_market', reply: { error: DISABLED } },
];

async function withOverlay(rules: Rule[], test: (page: Page) => Promise<void>) {
  const { page, close } = await open('/overlay', {
    mock: { label: 'overlay', rules: [...REFUSED, ...rules] },
    options: { viewport: { width: 400, height: 300 } },
  });
  try {
    await lock(page, 'LOCK').waitFor({ timeout: 10_000 });
    await test(page);
  } finally {
    await close();
  }
}

function lock(page: Page, text: string) {
  return page.getByRole('button', { name: text, exact: true });
}

const alertText = (page: Page) => page.locator('[role=alert]').textContent();

describe('overlay', () => {
  it('stays LOCK and says why while no game runs', async () => {
    await withOverlay(
      [{ cmd: 'set_lock_state', reply: { error: 'Game not running' } }],
      async (page) => {
        await lock(page, 'LOCK').click();
        await expect.poll(() => alertText(page)).toBe('Error: Game not running');
        expect(await lock(page, 'LOCK').count()).toBe(1);
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: `${OUTPUT}/overlay-error.png`, omitBackground: true });
        expect((await fontReport(page)).missing).toEqual([]);
      },
    );
  });

  it('turns into UNLOCK on success, the line gone, and back', async () => {
    await withOverlay([{ cmd: 'set_lock_state', reply: { value: null } }], async (page) => {
      await page.getByRole('button', { name: 'MARKET' }).click();
      await expect.poll(() => alertText(page)).toBe(`Error: ${DISABLED}`);
      expect(await page.locator('[role=alert]').isVisible()).toBe(true);
      await lock(page, 'LOCK').click();
      await lock(page, 'UNLOCK').waitFor({ timeout: 10_000 });
      expect(await alertText(page)).toBe('');
      expect(await page.locator('[role=alert]').isVisible()).toBe(false);
      const colour = await lock(page, 'UNLOCK').evaluate((el) => getComputedStyle(el).borderColor);
      expect(colour).toBe('rgb(255, 62, 0)');
      await page.screenshot({ path: `${OUTPUT}/overlay-unlock.png`, omitBackground: true });
      await lock(page, 'UNLOCK').click();
      await lock(page, 'LOCK').waitFor({ timeout: 10_000 });
      const sent = await page.evaluate(() =>
        window.__mock.callsOf('set_lock_state').map((c) => c.args),
      );
      expect(sent).toEqual([{ locked: true }, { locked: false }]);
    });
  });

  it('shows the refusal of LEADERBOARD and keeps the lock', async () => {
    await withOverlay([], async (page) => {
      await page.getByRole('button', { name: 'LEADERBOARD' }).click();
      await expect.poll(() => alertText(page)).toBe(`Error: ${DISABLED}`);
      expect(await lock(page, 'LOCK').count()).toBe(1);
    });
  });

  it('is transparent: no background on the page', async () => {
    await withOverlay([], async (page) => {
      const backgrounds = await page.evaluate(() => [
        getComputedStyle(document.documentElement).backgroundColor,
        getComputedStyle(document.body).backgroundColor,
      ]);
      expect(backgrounds).toEqual(['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
      const order = await page
        .getByRole('button')
        .evaluateAll((buttons) => buttons.map((b) => b.textContent?.trim()));
      expect(order).toEqual(['LOCK', 'LEADERBOARD', 'MARKET']);
    });
  });
});
