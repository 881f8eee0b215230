// The chat and news side panels and the chat button's badge in Debian's Chromium against the mock
// backend. The site's chat and news pages are stand-ins of our own, served at the site's addresses:
// the chat stand-in records what the launcher page sends it and posts what the test tells it to.
// The viewport follows the window sizes the page asks for, as the window would. Screenshots go to
// test-output/.
import type { Frame, Page, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Rule } from '../src/lib/testing/mock-backend';
import { signedInBackend } from '../src/lib/testing/startup-fixture';
import { calls, commands, expectOwnFonts, OUTPUT, scriptTexts, useHarness } from './harness';

declare global {
  interface Window {
    /** The chat stand-in: what the launcher page sent it. */
    got: unknown[];
    /** The chat stand-in: posts a message of the chat to the launcher page. */
    send(message: object): void;
  }
}

const { withPage } = useHarness();

const VEL = { name: 'Vel', username: 'vel', custom_data: {} };
const TOKEN = 'tok-browser-7c1e';
const signedIn = (overrides: Rule[] = []) =>
  signedInBackend(VEL, [{ cmd: 'auth_chat_token', reply: { value: TOKEN } }, ...overrides]);

const CHAT_STAND_IN = `<!doctype html><meta charset="utf-8">
<body style="margin:0;height:100vh;display:grid;place-items:center;color:#fff;font:16px sans-serif">
<p id="room">Chat stand-in: lobby</p>
<script>
window.got = [];
addEventListener('message', (e) => {
  if (e.source !== parent) return;
  got.push(e.data);
  if (e.data && e.data.type === 'select')
    document.getElementById('room').textContent = 'Chat stand-in: ' + e.data.room;
});
window.send = (m) => parent.postMessage(Object.assign({ source: 'quor-chat' }, m), '*');
</script>`;

const NEWS_STAND_IN = `<!doctype html><meta charset="utf-8">
<body style="margin:0;padding:1rem;background:#eef2f5;font:15px sans-serif">
<h1>Changelog stand-in</h1><p>Patch notes would be here.</p></body>`;

/** A page of another origin that posts chat messages to its parent as soon as it loads. */
const IMPOSTOR = `<!doctype html><script>
for (const m of [{ type: 'ready' }, { type: 'unread', channels: [{ key: 'pm-x', unread: 4 }] }])
  parent.postMessage(Object.assign({ source: 'quor-chat' }, m), '*');
window.posted = true;
</script>`;

/**
 * Serves the site's chat and news pages. With `newsHangs`, the first request for the news page
 * never gets an answer.
 */
async function serveSite(page: Page, { newsHangs = false } = {}) {
  let newsRequests = 0;
  const html = (route: Route, body: string) => route.fulfill({ contentType: 'text/html', body });
  await page.route(/\/Chat\/embed\//, (route) => html(route, CHAT_STAND_IN));
  await page.route(/\/News\/embed\//, (route) => {
    newsRequests += 1;
    if (newsHangs && newsRequests === 1) return;
    return html(route, NEWS_STAND_IN);
  });
  await page.route(/^https:\/\/elsewhere\.invalid\//, (route) => html(route, IMPOSTOR));
}

/** The window sizes the page asked for, as widths. */
async function widths(page: Page) {
  return (await calls(page))
    .filter((c) => c.cmd === 'plugin:window|set_size')
    .map((c) => (c.args.value as { width: number }).width);
}

/** Gives the viewport the width the page last asked for, as the window would take it. */
async function followWindow(page: Page, width: number) {
  await expect.poll(async () => (await widths(page)).at(-1)).toBe(width);
  await page.setViewportSize({ width, height: 600 });
}

async function frameOf(page: Page, path: string): Promise<Frame> {
  await expect.poll(() => page.frames().some((f) => f.url().includes(path))).toBe(true);
  return page.frames().find((f) => f.url().includes(path)) as Frame;
}

/** Screenshots of the header's small buttons, taken at three times the size. */
const ZOOMED = { options: { deviceScaleFactor: 3 } };

const got = (chat: Frame) => chat.evaluate(() => window.got);

function panel(page: Page, name: 'Chat' | 'News') {
  return page.locator(`aside[aria-label="${name}"]`);
}

async function shoot(page: Page, name: string) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: `${OUTPUT}/${name}.png` });
}

/** A screenshot of what `selector` shows, with a margin for what sticks out of it. */
async function shootAround(page: Page, selector: string, name: string) {
  await page.evaluate(() => document.fonts.ready);
  const box = await page.locator(selector).boundingBox();
  if (!box) throw new Error(`${selector} is not shown`);
  const clip = { x: box.x - 12, y: box.y - 12, width: box.width + 24, height: box.height + 24 };
  await page.screenshot({ path: `${OUTPUT}/${name}.png`, clip });
}

async function signedInPage(page: Page) {
  await page.getByRole('button', { name: 'Log out' }).waitFor();
  await expect.poll(() => commands(page)).toContain('start_patch');
}

describe('the chat panel', () => {
  it('talks with the chat page: token, room after "ready", nothing from another origin', async () => {
    await withPage(signedIn(), async (page) => {
      await serveSite(page);
      await signedInPage(page);
      await page.getByRole('button', { name: 'Open chat' }).click();
      await followWindow(page, 1480);
      const chat = await frameOf(page, '/Chat/embed/');
      const options = await chat.evaluate(() =>
        JSON.parse(decodeURIComponent(location.hash.slice(1))),
      );
      expect(options).toMatchObject({ transparent: true, realm: 'public', token: TOKEN });
      expect(Object.keys(options).at(-1)).toBe('token');
      expect(await page.locator('iframe[title="Quor ZUNT chat"]').getAttribute('allow')).toBe(
        'clipboard-write',
      );
      const connecting = page.getByText('Connecting…');
      await connecting.waitFor();
      await expectOwnFonts(page);
      await shoot(page, 'chat-connecting');

      // A frame of another origin that speaks like the chat changes nothing. The page's own
      // listener, added after the panel's, sees each message once the panel has.
      await page.evaluate(() => {
        const seen: string[] = [];
        Object.assign(window, { seen });
        addEventListener('message', (e) => seen.push(e.origin));
        const impostor = document.createElement('iframe');
        impostor.src = 'https://elsewhere.invalid/';
        document.body.append(impostor);
      });
      await expect
        .poll(() => page.evaluate(() => (window as unknown as { seen: string[] }).seen))
        .toEqual(['https://elsewhere.invalid', 'https://elsewhere.invalid']);
      expect(await connecting.isVisible()).toBe(true);

      await page.evaluate(() => window.__mock.emit('chat_notification_click', 'pm-x'));
      await chat.evaluate(() => window.send({ type: 'token-request' }));
      await expect.poll(() => got(chat)).toEqual([{ type: 'token', token: TOKEN }]);
      await chat.evaluate(() => window.send({ type: 'ready' }));
      await expect
        .poll(() => got(chat))
        .toEqual([
          { type: 'token', token: TOKEN },
          { type: 'select', room: 'pm-x' },
        ]);
      await connecting.waitFor({ state: 'detached' });
      await shoot(page, 'chat-live');
      expect(await page.getByRole('img', { name: /unread/ }).count()).toBe(0);
    });
  });

  it('asks a signed-out player to sign in, and "Login" opens the sign-in view', async () => {
    const rules = signedInBackend(null, [
      { cmd: 'auth_chat_token', reply: { error: 'SessionExpired' } },
      { cmd: 'steam_check_account', reply: { error: 'Steam is not running.' } },
    ]);
    await withPage(rules, async (page) => {
      await page.getByRole('button', { name: 'Login', exact: true }).waitFor();
      await page.getByRole('button', { name: 'Open chat' }).click();
      await followWindow(page, 1480);
      await panel(page, 'Chat').getByText('Sign in to chat.').waitFor();
      await expectOwnFonts(page);
      await shoot(page, 'chat-signed-out');
      await panel(page, 'Chat').getByRole('button', { name: 'Login' }).click();
      await page.getByRole('heading', { name: 'Sign in to your account' }).waitFor();
    });
  });

  it('says the chat is unavailable when it is not ready at 20 s, and "Retry" loads it again', async () => {
    await withPage(
      signedIn(),
      async (page) => {
        await serveSite(page);
        await signedInPage(page);
        await page.getByRole('button', { name: 'Open chat' }).click();
        await followWindow(page, 1480);
        await frameOf(page, '/Chat/embed/');
        await page.clock.runFor(19_000);
        expect(await page.getByText('Chat is unavailable.').count()).toBe(0);
        await page.clock.runFor(1_000);
        await page.getByText('Chat is unavailable.').waitFor();
        await expectOwnFonts(page);
        await shoot(page, 'chat-unavailable');
        await page.getByRole('button', { name: 'Retry' }).click();
        await page.getByText('Connecting…').waitFor();
        await expect
          .poll(async () => (await commands(page)).filter((c) => c === 'auth_chat_token'))
          .toHaveLength(2);
      },
      { prepare: (page) => page.clock.install() },
    );
  });
});

describe('the news panel', () => {
  it('opens beside the stage; chat and news close each other, the window staying wide', async () => {
    await withPage(signedIn(), async (page) => {
      await serveSite(page);
      await signedInPage(page);
      await page.getByRole('button', { name: 'Open chat' }).click();
      await followWindow(page, 1480);
      await page.getByRole('button', { name: 'Open news' }).click();
      expect(await panel(page, 'Chat').getAttribute('aria-hidden')).toBe('true');
      expect(await panel(page, 'Chat').evaluate((e) => (e as HTMLElement).inert)).toBe(true);
      expect(await panel(page, 'News').getAttribute('aria-hidden')).toBe('false');
      const box = await panel(page, 'News').boundingBox();
      expect(box).toEqual({ x: 1100, y: 0, width: 380, height: 600 });
      await page
        .frameLocator('iframe[title="Quor ZUNT changelog"]')
        .getByText('Changelog stand-in')
        .waitFor();
      await page.getByText('Loading…').waitFor({ state: 'detached' });
      await expect
        .poll(() => panel(page, 'News').evaluate((e) => getComputedStyle(e).opacity))
        .toBe('1');
      await shoot(page, 'news-live');

      await page.getByRole('button', { name: 'Open chat' }).click();
      expect(await panel(page, 'News').getAttribute('aria-hidden')).toBe('true');
      expect(await panel(page, 'Chat').getAttribute('aria-hidden')).toBe('false');
      await page.getByRole('button', { name: 'Close chat' }).click();
      await followWindow(page, 1100);
      expect(await widths(page)).toEqual([1100, 1480, 1100]);
    });
  });

  it('says the changelog is unavailable when the page has not loaded at 20 s; "Retry" loads it', async () => {
    await withPage(
      signedIn(),
      async (page) => {
        await serveSite(page, { newsHangs: true });
        await signedInPage(page);
        await page.getByRole('button', { name: 'Open news' }).click();
        await followWindow(page, 1480);
        await page.getByText('Loading…').waitFor();
        await expectOwnFonts(page);
        await shoot(page, 'news-loading');
        await page.clock.runFor(20_000);
        await page.getByText('The changelog is unavailable.').waitFor();
        await expectOwnFonts(page);
        await shoot(page, 'news-unavailable');
        await page.getByRole('button', { name: 'Retry' }).click();
        await page
          .frameLocator('iframe[title="Quor ZUNT changelog"]')
          .getByText('Changelog stand-in')
          .waitFor();
        await page.getByText('The changelog is unavailable.').waitFor({ state: 'detached' });
        await page.getByText('Loading…').waitFor({ state: 'detached' });
      },
      { prepare: (page) => page.clock.install() },
    );
  });
});

describe('the header', () => {
  it('carries three pills for private, guild and lobby messages', async () => {
    await withPage(
      signedIn(),
      async (page) => {
        await signedInPage(page);
        await page.evaluate(() => window.__mock.emit('chat_unread', { lobby: 1, guild: 5, pm: 2 }));
        const badge = page.getByRole('img', {
          name: '2 unread private, 5 unread guild, 1 unread lobby',
        });
        await badge.waitFor();
        expect(await badge.getAttribute('title')).toBe(
          '2 unread private, 5 unread guild, 1 unread lobby',
        );
        expect(await badge.locator('span').allTextContents()).toEqual(['2', '5', '']);
        const lefts = await badge
          .locator('span')
          .evaluateAll((pills) => pills.map((p) => Math.round(p.getBoundingClientRect().left)));
        expect([lefts[1] - lefts[0], lefts[2] - lefts[0]]).toEqual([5, 10]);
        await shootAround(page, 'header .buttons', 'badge-three-pills');
      },
      ZOOMED,
    );
  });

  it('is used by keyboard: Tab reaches "Open news", Enter opens it and Space closes it', async () => {
    await withPage(
      signedIn(),
      async (page) => {
        await signedInPage(page);
        const focusedLabel = () =>
          page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? null);
        for (let i = 0; i < 40 && (await focusedLabel()) !== 'Open news'; i++)
          await page.keyboard.press('Tab');
        expect(await focusedLabel()).toBe('Open news');
        const ring = await page.evaluate(
          () => getComputedStyle(document.activeElement!).outlineStyle,
        );
        expect(ring).toBe('solid');
        await shootAround(page, 'header .buttons', 'focus-ring');
        await page.keyboard.press('Enter');
        await expect.poll(focusedLabel).toBe('Close news');
        expect(await panel(page, 'News').getAttribute('aria-hidden')).toBe('false');
        await page.keyboard.press('Space');
        await expect.poll(focusedLabel).toBe('Open news');
        expect(await panel(page, 'News').getAttribute('aria-hidden')).toBe('true');
      },
      ZOOMED,
    );
  });

  it("loads the panels' code only when a panel is first shown", async () => {
    const TEXTS = ['Sign in to chat.', 'Chat is unavailable.', 'The changelog is unavailable.'];
    await withPage(signedIn(), async (page) => {
      await serveSite(page);
      await signedInPage(page);
      const first = (await scriptTexts(page)).join('\n');
      for (const text of TEXTS) expect(first).not.toContain(text);
      await page.getByRole('button', { name: 'Open chat' }).click();
      await page.getByRole('button', { name: 'Open news' }).click();
      await page.getByText('Loading…').waitFor();
      const later = (await scriptTexts(page)).join('\n');
      for (const text of TEXTS) expect(later).toContain(text);
    });
  });
});
