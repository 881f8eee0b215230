// The log page in Debian's Chromium, in a window of the log window's size, against the mock
// backend with a log query in the page that answers as the launcher's does (lines from the
// cursor on, at most 20,000 an answer): the status bar, the level buttons, following and End,
// the filter's keys, Copy through the real clipboard, the rows kept in the document at 200,000
// lines, odd text shown as text, the page by keyboard alone, its fonts and screenshots.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { calls, fontReport, OUTPUT, useHarness } from './harness';

const { open } = useHarness();

const SIZE = { width: 1200, height: 720 };

interface Line {
  seq?: number;
  time?: string;
  pid?: number;
  level?: string;
  loc?: string;
  msg?: string;
}

interface Log {
  session: number;
  game_pid: number;
  running: boolean;
  source: string;
  lines: Required<Line>[];
}

declare global {
  interface Window {
    __log: Log;
    __addLines(count: number, fields?: Line[]): void;
    /** The arguments of every log query a test's own script answered, in order. */
    __asked: unknown[];
  }
}

/** Installs the log query: `window.__log` is the backend's log, `__addLines` adds to it. */
async function serveLog(page: Page, gamePid = 42) {
  await page.evaluate((pid) => {
    const levels = ['TRACE', 'DEBUG', 'INFO', 'WARN', 'ERROR'];
    window.__log = {
      session: 1,
      game_pid: pid,
      running: true,
      source: 'C:/Games/Quor/Settings/quor_shim.log',
      lines: [],
    };
    window.__addLines = (count, fields = []) => {
      const log = window.__log;
      for (let i = 0; i < count; i++) {
        const seq = log.lines.length;
        log.lines.push({
          seq,
          time: '12:34:56.789',
          pid,
          level: levels[seq % 5],
          loc: 'net.session',
          msg: `line ${seq}`,
          ...(fields[i] ?? {}),
        });
      }
    };
    window.__mock.handle('log_since', (args) => {
      const log = window.__log;
      const from = args.session === log.session ? Number(args.cursor) : 0;
      const lines = log.lines.slice(from, from + 20_000);
      return {
        value: {
          session: log.session,
          game_pid: log.game_pid,
          running: log.running,
          source: log.source,
          next: from + lines.length,
          gap: false,
          lines,
        },
      };
    });
  }, gamePid);
}

async function withLog(test: (page: Page) => Promise<void>, permissions: string[] = []) {
  const { page, close } = await open('/log', {
    mock: { label: 'log_view' },
    options: { viewport: SIZE, permissions },
  });
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  try {
    await status(page).waitFor({ timeout: 10_000 });
    await serveLog(page);
    await test(page);
    expect(errors).toEqual([]);
  } finally {
    await close();
  }
}

function status(page: Page) {
  return page.locator('.status .state');
}

function statusText(page: Page) {
  return status(page).textContent();
}

function list(page: Page) {
  return page.getByRole('region', { name: 'Log lines' });
}

function levelButton(page: Page, level: string) {
  return page.getByTitle(`Toggle ${level}`);
}

async function shoot(page: Page, name: string) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: `${OUTPUT}/${name}.png` });
}

/** The list's scroll position: from the top, and from the bottom. */
function scroll(page: Page) {
  return list(page).evaluate((el) => ({
    top: el.scrollTop,
    fromBottom: el.scrollHeight - el.scrollTop - el.clientHeight,
  }));
}

describe('status bar', () => {
  it('reads Live with 0 of 0 lines and a green dot while the game runs with an empty log', async () => {
    await withLog(async (page) => {
      await expect.poll(() => statusText(page)).toBe('Live · 0 / 0 lines');
      const dot = await page.locator('.dot').evaluate((el) => getComputedStyle(el).backgroundColor);
      expect(dot).toBe('rgb(63, 185, 80)');
    });
  });

  it('groups the digits, says Paused and Process exited, and greys the dot', async () => {
    await withLog(async (page) => {
      await page.evaluate(() => window.__addLines(12_345));
      await expect.poll(() => statusText(page)).toBe('Live · 12,345 / 12,345 lines');
      await expect
        .poll(() => page.locator('.source').textContent())
        .toBe('C:/Games/Quor/Settings/quor_shim.log');
      await shoot(page, 'log-live');
      const pause = page.getByRole('button', { name: 'Pause' });
      await pause.click();
      expect(await statusText(page)).toBe('Paused · 12,345 / 12,345 lines');
      expect(await page.getByRole('button', { name: 'Resume' }).getAttribute('aria-pressed')).toBe(
        'true',
      );
      const grey = 'rgb(138, 143, 152)';
      expect(
        await page.locator('.dot').evaluate((el) => getComputedStyle(el).backgroundColor),
      ).toBe(grey);
      await page.getByRole('button', { name: 'Resume' }).click();
      await page.evaluate(() => (window.__log.running = false));
      await expect.poll(() => statusText(page)).toBe('Process exited · 12,345 / 12,345 lines');
      expect(
        await page.locator('.dot').evaluate((el) => getComputedStyle(el).backgroundColor),
      ).toBe(grey);
      await shoot(page, 'log-exited');
    });
  });
});

describe('level buttons', () => {
  it('count each level, toggle it and strike it through while off', async () => {
    await withLog(async (page) => {
      await page.evaluate(() =>
        window.__addLines(5, [
          { level: 'TRACE' },
          { level: 'TRACE' },
          { level: 'TRACE' },
          { level: 'ERROR' },
          { level: '' },
        ]),
      );
      const trace = levelButton(page, 'TRACE');
      await expect.poll(() => trace.textContent()).toBe('TRACE 3');
      expect(await levelButton(page, 'INFO').textContent()).toBe('INFO 0');
      expect(await trace.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(138, 143, 152)');
      await trace.click();
      expect(await trace.getAttribute('aria-pressed')).toBe('false');
      expect(await trace.evaluate((el) => getComputedStyle(el).textDecorationLine)).toBe(
        'line-through',
      );
      expect(await statusText(page)).toBe('Live · 2 / 5 lines');
      expect(await page.locator('.row .lvl').allTextContents()).toEqual(['ERROR', '']);
      const errorRow = await page
        .locator('.row.error')
        .evaluate((el) => getComputedStyle(el).backgroundColor);
      expect(errorRow).not.toBe('rgba(0, 0, 0, 0)');
      await trace.click();
      expect(await trace.evaluate((el) => getComputedStyle(el).textDecorationLine)).toBe('none');
    });
  });
});

describe('following', () => {
  it('leaves the view alone when scrolled up 36 px; End follows again', async () => {
    await withLog(async (page) => {
      await page.evaluate(() => window.__addLines(500));
      await expect.poll(() => statusText(page)).toBe('Live · 500 / 500 lines');
      await expect.poll(async () => (await scroll(page)).fromBottom).toBeLessThan(1);
      const follow = page.getByRole('button', { name: 'Follow' });
      expect(await follow.getAttribute('aria-pressed')).toBe('true');

      await list(page).evaluate((el) => (el.scrollTop = el.scrollHeight - el.clientHeight - 36));
      await expect.poll(() => follow.getAttribute('aria-pressed')).toBe('false');
      const before = (await scroll(page)).top;
      await page.evaluate(() => window.__addLines(100));
      await expect.poll(() => statusText(page)).toBe('Live · 600 / 600 lines');
      expect((await scroll(page)).top).toBe(before);

      await page.keyboard.press('End');
      await expect.poll(async () => (await scroll(page)).fromBottom).toBeLessThan(1);
      expect(await follow.getAttribute('aria-pressed')).toBe('true');
      await page.evaluate(() => window.__addLines(100));
      await expect.poll(() => statusText(page)).toBe('Live · 700 / 700 lines');
      await expect.poll(async () => (await scroll(page)).fromBottom).toBeLessThan(1);
      expect(await page.locator('.row .msg').last().textContent()).toBe('line 699');

      await follow.click();
      expect(await follow.getAttribute('aria-pressed')).toBe('false');
      await follow.click();
      await expect.poll(async () => (await scroll(page)).fromBottom).toBeLessThan(1);
    });
  });
});

describe('filter keys', () => {
  it('Ctrl+F and "/" jump into the filter with its text selected; "/" types inside it', async () => {
    await withLog(async (page) => {
      const field = page.locator('#log-filter');
      expect(await field.getAttribute('placeholder')).toBe(
        'Filter: words to match, -word to exclude  (Ctrl+F)',
      );
      await field.fill('net');
      await page.getByRole('button', { name: 'Clear' }).focus();
      const selection = () =>
        page.evaluate(() => {
          const el = document.activeElement as HTMLInputElement;
          return `${el.id}:${el.value.slice(el.selectionStart ?? 0, el.selectionEnd ?? 0)}`;
        });
      await page.keyboard.press('Control+f');
      expect(await selection()).toBe('log-filter:net');
      await list(page).focus();
      await page.keyboard.press('/');
      expect(await selection()).toBe('log-filter:net');
      expect(await field.inputValue()).toBe('net');
      await page.keyboard.press('End');
      await page.keyboard.type('/x');
      expect(await field.inputValue()).toBe('net/x');
    });
  });

  it('filters by words and exclusions as they are typed', async () => {
    await withLog(async (page) => {
      await page.evaluate(() =>
        window.__addLines(3, [
          { msg: 'Connection error' },
          { msg: 'error: timeout' },
          { loc: 'Error-Handler', msg: 'retry' },
        ]),
      );
      await expect.poll(() => statusText(page)).toBe('Live · 3 / 3 lines');
      await page.locator('#log-filter').pressSequentially('ERROR -timeout');
      await expect.poll(() => statusText(page)).toBe('Live · 2 / 3 lines');
      expect(await page.locator('.row .msg').allTextContents()).toEqual([
        'Connection error',
        'retry',
      ]);
    });
  });
});

describe('copy and clear', () => {
  it('copies the shown lines to the clipboard; Clear hides what came so far', async () => {
    await withLog(
      async (page) => {
        await page.evaluate(() =>
          window.__addLines(3, [
            { level: 'WARN', msg: 'slow frame' },
            { pid: 0, level: '', loc: '', time: '', msg: 'plain text line' },
            { pid: 0, level: 'INFO', msg: 'no process' },
          ]),
        );
        await expect.poll(() => statusText(page)).toBe('Live · 3 / 3 lines');
        await page.getByTitle('Copy the filtered lines').click();
        await expect
          .poll(() => page.evaluate(() => navigator.clipboard.readText()))
          .toBe(
            [
              '12:34:56.789 [42] WARN net.session slow frame',
              '    plain text line',
              '12:34:56.789  INFO net.session no process',
            ].join('\n'),
          );
        await page.getByRole('button', { name: 'Clear' }).click();
        expect(await statusText(page)).toBe('Live · 0 / 3 lines');
        expect(await levelButton(page, 'WARN').textContent()).toBe('WARN 1');
        await page.evaluate(() => window.__addLines(1));
        await expect.poll(() => statusText(page)).toBe('Live · 1 / 4 lines');
      },
      ['clipboard-read', 'clipboard-write'],
    );
  });
});

describe('processes', () => {
  it('shows other processes in the choice, and their ids in the rows with "All processes"', async () => {
    await withLog(async (page) => {
      await page.evaluate(() =>
        window.__addLines(3, [{ pid: 7, msg: 'helper' }, { pid: 0, msg: 'none' }, {}]),
      );
      await expect.poll(() => statusText(page)).toBe('Live · 2 / 3 lines');
      const choice = page.getByTitle('Process');
      expect(await choice.locator('option').allTextContents()).toEqual([
        'This game (42)',
        'All processes',
        '7',
      ]);
      expect(await page.locator('.row .pid').count()).toBe(0);
      await choice.selectOption('all');
      expect(await statusText(page)).toBe('Live · 3 / 3 lines');
      expect(await page.locator('.row .pid').allTextContents()).toEqual(['7', '', '42']);
      await choice.selectOption('7');
      expect(await page.locator('.row .msg').allTextContents()).toEqual(['helper', 'none']);
    });
  });
});

describe('many lines', () => {
  it('keeps 200,000 lines with at most the visible rows and 60 more in the document', async () => {
    await withLog(async (page) => {
      await page.evaluate(() => window.__addLines(210_000));
      await expect
        .poll(() => statusText(page), { timeout: 120_000 })
        .toBe('Live · 200,000 / 200,000 lines');
      // The count is reached a batch before the last line arrives: wait for the last line.
      await expect
        .poll(() => page.locator('.row .msg').last().textContent(), { timeout: 120_000 })
        .toBe('line 209999');
      expect(await statusText(page)).toBe('Live · 200,000 / 200,000 lines');
      const rows = await page.locator('.row').count();
      const visible = await list(page).evaluate((el) => Math.ceil(el.clientHeight / 18));
      expect(rows).toBeLessThanOrEqual(visible + 60);
      await list(page).evaluate((el) => (el.scrollTop = 18 * 100_000));
      await expect.poll(() => page.locator('.row .msg').nth(30).textContent()).toBe('line 110000');
      expect(await page.locator('.row').count()).toBeLessThanOrEqual(visible + 61);
      const spacer = await page
        .locator('.spacer')
        .evaluate((el) => el.getBoundingClientRect().height);
      expect(spacer).toBe(18 * 200_000);
      await shoot(page, 'log-many');
    });
  });

  it('shows odd text as text: 1 MiB, NUL, markup, right-to-left', async () => {
    await withLog(async (page) => {
      await page.evaluate(() =>
        window.__addLines(4, [
          { msg: 'y'.repeat(1 << 20) },
          { msg: 'before\u0000after' },
          { msg: '<img src=x onerror="window.__hit=1"><b>bold</b>' },
          { msg: 'שלום עולם – مرحبا' },
        ]),
      );
      await expect.poll(() => statusText(page)).toBe('Live · 4 / 4 lines');
      const msgs = await page.locator('.row .msg').allTextContents();
      expect(msgs[0]).toHaveLength(1 << 20);
      expect(msgs.slice(1)).toEqual([
        'before\u0000after',
        '<img src=x onerror="window.__hit=1"><b>bold</b>',
        'שלום עולם – مرحبا',
      ]);
      expect(await page.locator('.row img, .row b').count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBe(
        undefined,
      );
      expect(await page.locator('.row .msg').first().getAttribute('title')).toHaveLength(1 << 20);
      const scrollsSideways = await list(page).evaluate((el) => el.scrollWidth > el.clientWidth);
      expect(scrollsSideways).toBe(true);
      await shoot(page, 'log-odd-text');
    });
  });

  it('takes wrong-shaped answers and a session that goes down as failed polls, and goes on', async () => {
    await withLog(async (page) => {
      await page.evaluate(() => window.__addLines(3));
      await expect.poll(() => statusText(page)).toBe('Live · 3 / 3 lines');
      await page.evaluate(() => {
        const asked: unknown[] = (window.__asked = []);
        window.__mock.handle('log_since', (args) => {
          asked.push(args);
          if (asked.length === 1) return { value: { session: 1, lines: [{ seq: 'x' }] } };
          if (asked.length === 2) return { error: 'session lost' };
          // The new session's log holds one line, answered from the cursor on as the launcher does.
          const from = args.session === 2 ? Number(args.cursor) : 0;
          const lines = [{ seq: 0, time: 't', pid: 9, level: 'INFO', loc: 'x', msg: 'new' }];
          return {
            value: {
              session: 2,
              game_pid: 9,
              running: true,
              source: 'again.log',
              next: 1,
              gap: false,
              lines: lines.slice(from),
            },
          };
        });
      });
      const asked = () => page.evaluate(() => window.__asked);
      // Two polls from the new session's cursor: the page took the answer that brought the line
      // and one more since, so whatever a further poll could add has had its chance.
      await expect
        .poll(
          async () =>
            (await asked()).filter((a) => JSON.stringify(a) === '{"session":2,"cursor":1}').length,
        )
        .toBeGreaterThanOrEqual(2);
      // Neither failed poll moved the cursor; the poll after them started the new session.
      expect((await asked()).slice(0, 4)).toEqual([
        { session: 1, cursor: 3 },
        { session: 1, cursor: 3 },
        { session: 1, cursor: 3 },
        { session: 2, cursor: 1 },
      ]);
      expect(await statusText(page)).toBe('Live · 1 / 1 lines');
      expect(await page.locator('.row .msg').allTextContents()).toEqual(['new']);
    });
  });
});

describe('by keyboard alone', () => {
  it('reaches the toolbar in order and the list, toggles by keys and scrolls the list', async () => {
    await withLog(async (page) => {
      await page.evaluate(() => window.__addLines(2000));
      await expect.poll(() => statusText(page)).toBe('Live · 2,000 / 2,000 lines');
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement as HTMLElement;
          return el.id || el.title || el.getAttribute('aria-label') || el.textContent?.trim();
        });
      const order: (string | undefined)[] = [];
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press('Tab');
        order.push(await focused());
      }
      expect(order).toEqual([
        'log-filter',
        'Toggle TRACE',
        'Toggle DEBUG',
        'Toggle INFO',
        'Toggle WARN',
        'Toggle ERROR',
        'Process',
        'Stick to the newest line (End)',
        'Pause',
        'Clear',
        'Copy the filtered lines',
        'Log lines',
      ]);
      const ring = await page.evaluate(
        () => getComputedStyle(document.activeElement!).outlineStyle,
      );
      expect(ring).toBe('solid');
      await shoot(page, 'log-focused');

      const top = (await scroll(page)).top;
      await page.keyboard.press('PageUp');
      await expect.poll(async () => (await scroll(page)).top).toBeLessThan(top);
      const afterPage = (await scroll(page)).top;
      await page.keyboard.press('ArrowUp');
      await expect.poll(async () => (await scroll(page)).top).toBeLessThan(afterPage);
      // Follow turns off from the list's scroll event, which comes a frame after the move.
      await expect
        .poll(() => page.getByRole('button', { name: 'Follow' }).getAttribute('aria-pressed'))
        .toBe('false');

      for (let i = 0; i < 10; i++) await page.keyboard.press('Shift+Tab');
      expect(await focused()).toBe('Toggle TRACE');
      await page.keyboard.press('Space');
      await expect
        .poll(() => levelButton(page, 'TRACE').getAttribute('aria-pressed'))
        .toBe('false');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await expect.poll(() => statusText(page)).toBe('Live · 1,200 / 2,000 lines');
    });
  });
});

describe('fonts', () => {
  it('sets every shown character in a loaded face of its own family', async () => {
    await withLog(async (page) => {
      await page.evaluate(() => window.__addLines(40));
      await expect.poll(() => statusText(page)).toBe('Live · 40 / 40 lines');
      const report = await fontReport(page);
      expect(report.missing).toEqual([]);
      expect(report.loaded).toEqual(expect.arrayContaining(['Fira Mono', 'Nunito Sans Variable']));
    });
  });
});

describe('calls', () => {
  it('calls nothing but the log query and what the layout asks', async () => {
    await withLog(async (page) => {
      await expect.poll(async () => (await calls(page)).length).toBeGreaterThan(3);
      const names = new Set((await calls(page)).map((c) => c.cmd));
      expect([...names].sort()).toEqual(['log_since', 'plugin:app|version']);
    });
  });
});
