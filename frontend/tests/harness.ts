// The browser harness of the page tests: the built pages served on 127.0.0.1, Debian's Chromium
// driven by playwright-core, and the mock backend bundled into every page before its scripts run
// (window.__mock), scripted by the test and read back through its call log.
import { existsSync, mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium, type Browser, type BrowserContextOptions, type Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import type { Call, MockBackend, MockBackendOptions, Rule } from '../src/lib/testing/mock-backend';
import { serveStatic, type StaticServer } from './static-server';

declare global {
  interface Window {
    __mock: MockBackend;
  }
}

const BUILD = fileURLToPath(new URL('../build', import.meta.url));
const MOCK_SOURCE = fileURLToPath(new URL('../src/lib/testing/mock-backend.ts', import.meta.url));
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

/** Where screenshots go; CI keeps this folder with the test output. */
export const OUTPUT = fileURLToPath(new URL('../test-output', import.meta.url));

/** An emblem image of our own, served for every emblem address. */
const EMBLEM_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<path d="M16 3 27 9v14l-11 6-11-6V9z" fill="#001626" stroke="#fff" stroke-width="2"/>
<path d="M11 21 16 9l5 12z" fill="#f0c14b"/></svg>`;

export interface Harness {
  open(path: string, setup?: OpenOptions): Promise<Opened>;
  close(): Promise<void>;
}

export interface OpenOptions {
  /** false: no backend at all, as in a plain browser. */
  mock?: MockBackendOptions | false;
  storage?: Record<string, string>;
  options?: BrowserContextOptions;
  /** Runs on the new page before it loads, such as installing the page's fake clock. */
  prepare?: (page: Page) => Promise<void>;
}

export interface Opened {
  page: Page;
  close(): Promise<void>;
}

export async function startHarness(): Promise<Harness> {
  if (!existsSync(`${BUILD}/index.html`))
    throw new Error(`no built pages in ${BUILD}: run npm run build`);
  mkdirSync(OUTPUT, { recursive: true });
  const bundled = await build({
    entryPoints: [MOCK_SOURCE],
    bundle: true,
    format: 'iife',
    globalName: 'QzMockBackend',
    write: false,
  });
  const mockScript = bundled.outputFiles[0].text;
  const server: StaticServer = await serveStatic(BUILD);
  // Playwright gives the browser a fresh profile directory of its own.
  const browser: Browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });

  async function open(
    path: string,
    { mock = {}, storage = {}, options = {}, prepare }: OpenOptions = {},
  ) {
    const context = await browser.newContext({
      viewport: { width: 1100, height: 600 },
      ...options,
    });
    // Nothing leaves the machine: emblem images are ours, every other outside address fails.
    await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) =>
      /\/rest\/icons\/emblems\//.test(route.request().url())
        ? route.fulfill({ contentType: 'image/svg+xml', body: EMBLEM_SVG })
        : route.abort(),
    );
    const page = await context.newPage();
    await prepare?.(page);
    if (mock)
      await page.addInitScript({
        content: `${mockScript}\nwindow.__mock = new QzMockBackend.MockBackend(document, ${JSON.stringify(mock)});`,
      });
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, storage);
    await page.goto(`${server.origin}${path}`);
    return { page, close: () => context.close() };
  }

  return {
    open,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * The harness of the calling file: started before its tests, closed after them. `withPage` opens
 * the launcher page on a backend answering `rules`, runs `test` on it and closes it;
 * `scriptsShown` answers the text of every script the page at `path` loads, once it shows `ready`
 * and its fonts have loaded.
 */
export function useHarness() {
  let harness: Harness | undefined;
  beforeAll(async () => {
    harness = await startHarness();
  });
  afterAll(async () => {
    await harness?.close();
  });
  const open: Harness['open'] = (path, setup) => {
    if (!harness) throw new Error('the harness has not started');
    return harness.open(path, setup);
  };
  async function withPage(
    rules: Rule[],
    test: (page: Page) => Promise<void>,
    setup: Omit<OpenOptions, 'mock'> = {},
  ) {
    const { page, close } = await open('/', { ...setup, mock: { rules } });
    try {
      await test(page);
    } finally {
      await close();
    }
  }
  async function scriptsShown(path: string, ready: string, setup?: OpenOptions) {
    const { page, close } = await open(path, setup);
    try {
      await page.getByText(ready).first().waitFor({ timeout: 10_000 });
      await page.evaluate(() => document.fonts.ready);
      return await scriptTexts(page);
    } finally {
      await close();
    }
  }
  return { open, withPage, scriptsShown };
}

/** The text of every script the page has loaded so far. */
export function scriptTexts(page: Page): Promise<string[]> {
  return page.evaluate(async () => {
    const names = performance
      .getEntriesByType('resource')
      .map((entry) => entry.name)
      .filter((name) => new URL(name).pathname.endsWith('.js'));
    return Promise.all(names.map(async (name) => (await fetch(name)).text()));
  });
}

/** The mock backend's call log. */
export function calls(page: Page): Promise<Call[]> {
  return page.evaluate(() => window.__mock.calls);
}

/** The application commands called so far, in order. */
export function commands(page: Page): Promise<string[]> {
  return page.evaluate(() => window.__mock.commands());
}

export interface FontReport {
  /** Shown characters that no loaded face of their own family holds, as "c in Family". */
  missing: string[];
  /** The families of the faces that loaded, sorted. */
  loaded: string[];
}

/**
 * The font check of a page: the font files are cut to the characters the pages show, so a shown
 * character that the cut left out would quietly fall back to another typeface. Reports, for every
 * visible text set in one of the pages' own families, the characters no loaded face of that family
 * holds, and which families loaded.
 */
export function fontReport(page: Page): Promise<FontReport> {
  return page.evaluate(async () => {
    await document.fonts.ready;
    const faces = [...document.fonts];
    const covers = (face: FontFace, c: number) =>
      face.unicodeRange.split(',').some((part) => {
        const [from, to] = part.trim().slice(2).split('-');
        return c >= parseInt(from, 16) && c <= parseInt(to ?? from, 16);
      });
    const missing: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!element || !element.checkVisibility()) continue;
      const family = getComputedStyle(element).fontFamily.split(',')[0].replace(/['"]/g, '');
      const own = faces.filter((f) => f.family.replace(/['"]/g, '') === family);
      if (own.length === 0) continue;
      for (const ch of node.textContent?.replace(/\s/g, '') ?? '') {
        const c = ch.codePointAt(0) ?? 0;
        if (!own.some((f) => f.status === 'loaded' && covers(f, c))) {
          missing.push(`${ch} in ${family}`);
        }
      }
    }
    const loaded = faces.filter((f) => f.status === 'loaded').map((f) => f.family);
    return { missing, loaded: [...new Set(loaded.map((f) => f.replace(/['"]/g, '')))].sort() };
  });
}

/**
 * The font check: every visible character set in one of the pages' own families is held by a
 * loaded face of that family. The channel card's caret is a geometric shape none of them draws.
 * Answers the report for further checks.
 */
export async function expectOwnFonts(page: Page): Promise<FontReport> {
  const report = await fontReport(page);
  expect(report.missing.filter((m) => !m.startsWith('▾'))).toEqual([]);
  return report;
}
