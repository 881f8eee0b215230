// The launcher page's patching and launching in Debian's Chromium against the mock backend: the
// launch button through a scripted run, the channel card and its switches, the "Enable patching?"
// confirmation, the maintenance notice, the ticker and the bars as the browser animates them, the
// backdrop, and a backend whose patch command is not built yet. Screenshots go to test-output/.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Reply, Rule } from '../src/lib/testing/mock-backend';
import { signedInBackend } from '../src/lib/testing/startup-fixture';
import { calls, OUTPUT, useHarness } from './harness';

declare global {
  interface Window {
    /**
     * Animations the page started since recordAnimations, with the frame each began in, the
     * watched selectors their element matched then, and their first run's end (finished or
     * cancelled; a cancel after the end makes the animation's own `finished` a new promise).
     */
    __started: {
      animation: Animation;
      frame: number;
      text: string;
      where: string[];
      ended: Promise<void>;
    }[];
    __frame: number;
    /** The status texts the ticker brought in, in order. */
    __statuses: string[];
  }
}

const { withPage } = useHarness();

const VEL = { name: 'Vel', username: 'vel', custom_data: {} };
const CHANNELS = [
  { name: 'Beta', path: 'beta.qzc' },
  { name: 'Dev', path: 'dev.qzc', noPatch: true },
];
const withChannels = (patcher: object = {}) => ({
  name: 'Vel',
  custom_data: { patcher: { channels: CHANNELS, ...patcher } },
});
const MAINTENANCE = { active: true, note: 'Servers return at 18:00 UTC.' };

function launchButton(page: Page) {
  return page.locator('.launch-panel button.launch');
}

function emit(page: Page, event: string, payload: unknown) {
  return page.evaluate(([e, p]) => window.__mock.emit(e as string, p), [event, payload]);
}

function settle(page: Page, cmd: string, reply: Reply) {
  return page.evaluate(([c, r]) => window.__mock.settle(c as string, r as Reply), [cmd, reply]);
}

/** Sends a progress message on the channel of the latest patch run. */
function progress(page: Page, event: string, data: unknown) {
  return page.evaluate(
    ([e, d]) => {
      const run = window.__mock.callsOf('start_patch').at(-1);
      window.__mock.channelMessage(run?.args.onProgress, { event: e, data: d });
    },
    [event, data],
  );
}

async function button(page: Page) {
  const b = launchButton(page);
  return {
    label: (await b.textContent())?.trim(),
    disabled: await b.isDisabled(),
    look: await b.getAttribute('data-look'),
  };
}

/** Waits for the start-up's patch run to have been asked for. */
async function runStarted(page: Page, count = 1) {
  await expect
    .poll(async () => (await calls(page)).filter((c) => c.cmd === 'start_patch').length)
    .toBe(count);
}

/** Shoots the page once every animation has ended and both tickers rest on one line. */
async function shoot(page: Page, name: string) {
  await page.evaluate(() => document.fonts.ready);
  await expect
    .poll(() =>
      page.evaluate(async () => {
        for (const animation of document.getAnimations()) animation.finish();
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const tickers = document.querySelectorAll('.ticker').length;
        return document.querySelectorAll('.ticker .line').length === tickers;
      }),
    )
    .toBe(true);
  await page.screenshot({ path: `${OUTPUT}/${name}.png` });
}

/**
 * The elements whose animations the tests look at. An element may leave the document once its
 * animation has run (the ticker's outgoing line does), so where it stood is noted as it starts.
 */
const WATCHED = ['.status .stack', '.status .line', '.overall .fill', '.featured .fill'];

/** From now on, every animation the page starts is kept in window.__started. */
function recordAnimations(page: Page) {
  return page.evaluate((watched) => {
    window.__started = [];
    window.__frame = 0;
    const count = () => {
      window.__frame += 1;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (keyframes, options) {
      const animation = animate.call(this, keyframes, options);
      const text = (this.textContent ?? '').replace(/\s+/g, ' ').trim();
      const where = watched.filter((selector) => this.matches(selector));
      const ended = animation.finished.then(
        () => {},
        () => {},
      );
      window.__started.push({ animation, frame: window.__frame, text, where, ended });
      return animation;
    };
  }, WATCHED);
}

/** The watched selector `selector`; any other is a mistake of the test. */
function watched(selector: string): string {
  if (!WATCHED.includes(selector)) throw new Error(`${selector} is not in WATCHED`);
  return selector;
}

/**
 * The recorded animations of elements that matched `selector` as they started, whether still
 * running, finished or cancelled, and whether or not the element is still in the document:
 * timing, keyframes and more.
 */
function started(page: Page, selector: string) {
  return page.evaluate(
    (sel) =>
      window.__started
        .filter(({ where }) => where.includes(sel))
        .map(({ animation, frame, text }) => {
          const effect = animation.effect as KeyframeEffect;
          const timing = effect.getTiming();
          return {
            duration: timing.duration,
            easing: timing.easing,
            keyframes: effect.getKeyframes().map((k) => k.transform ?? k.opacity),
            frame,
            text,
            state: animation.playState,
          };
        }),
    watched(selector),
  );
}

/**
 * Waits until the launch panel is at rest: each ticker on one line and none of the panel's
 * animations running. Seen through the animations' own promises and the page's frames, however
 * slowly the machine draws them.
 */
function atRest(page: Page) {
  return page.evaluate(async () => {
    const panel = document.querySelector('.launch-panel')!;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    for (;;) {
      await Promise.all(
        panel.getAnimations({ subtree: true }).map((a) => a.finished.catch(() => {})),
      );
      await frame();
      await frame();
      const lines = panel.querySelectorAll('.ticker .line').length;
      const running = panel.getAnimations({ subtree: true }).some((a) => a.playState === 'running');
      if (lines === panel.querySelectorAll('.ticker').length && !running) return;
    }
  });
}

/** Waits, frame by frame in the page, until `count` animations of `selector` have started. */
async function startedCount(page: Page, selector: string, count: number) {
  await page.evaluate(
    ([sel, n]) =>
      new Promise<void>((resolve) => {
        const look = () => {
          const seen = window.__started.filter(({ where }) => where.includes(sel as string)).length;
          if (seen >= (n as number)) resolve();
          else requestAnimationFrame(look);
        };
        look();
      }),
    [watched(selector), count] as const,
  );
  return started(page, selector);
}

/** The status line's status as shown, both lines while a change slides. */
async function statusText(page: Page) {
  return (await page.locator('.status-line .status').textContent())?.replace(/\s+/g, ' ').trim();
}

describe('the launch button', () => {
  it('follows a scripted run: loading, queue and cancel, launching, busy states', async () => {
    const rules = signedInBackend(VEL, [
      { cmd: 'auth_status', reply: { hold: true } },
      { cmd: 'auth_game_token', reply: { value: 'tok' } },
      { cmd: 'launch_game_cmd', reply: { hold: true } },
    ]);
    await withPage(rules, async (page) => {
      await launchButton(page).waitFor();
      expect(await button(page)).toEqual({ label: 'LOADING...', disabled: true, look: 'loading' });
      // While it loads, the status says so too: never "Ready" over a full bar.
      expect(await statusText(page)).toBe('Initializing...');
      expect(
        await page.locator('[aria-label="Overall progress"]').getAttribute('aria-valuenow'),
      ).toBe('5');
      await settle(page, 'auth_status', { value: VEL });
      await runStarted(page);
      await expect.poll(() => button(page)).toMatchObject({ label: 'LAUNCH', disabled: false });
      await emit(page, 'busy_state_changed', 'patching');
      await launchButton(page).click();
      await expect
        .poll(() => button(page))
        .toEqual({
          label: 'CANCEL',
          disabled: false,
          look: 'queued',
        });
      expect(await launchButton(page).getAttribute('aria-pressed')).toBe('true');
      await launchButton(page).click();
      await expect
        .poll(() => button(page))
        .toEqual({
          label: 'LAUNCH',
          disabled: false,
          look: 'ready',
        });
      await launchButton(page).click();
      await progress(page, 'downloadPhaseStart', 2);
      await progress(page, 'downloadFile', { name: 'data/maps/harbour.pak', progress: 0.45 });
      await progress(page, 'overall', {
        status: 'Downloading 1/2...',
        processed: 0.45,
        total: 1,
        current_file: 'data/maps/harbour.pak',
      });
      await expect
        .poll(() => page.locator('.status-line').textContent())
        .toContain('data/maps/harbour.pak');
      await shoot(page, 'launch-panel-featured-download');

      await progress(page, 'status', 'Ready');
      await settle(page, 'start_patch', { value: null });
      await emit(page, 'busy_state_changed', 'idle');
      await expect
        .poll(() => button(page))
        .toMatchObject({ label: 'LAUNCHING...', disabled: true });
      await emit(page, 'busy_state_changed', 'launching');
      await settle(page, 'launch_game_cmd', { value: null });
      await expect
        .poll(() => button(page))
        .toMatchObject({ label: 'LAUNCHING...', disabled: true });
      for (const [state, disabled] of [
        ['packaging_mod', true],
        ['scanning_mods', true],
        ['restoring_files', true],
        ['downloading_mod', false],
        ['idle', false],
      ] as const) {
        await emit(page, 'busy_state_changed', state);
        await expect.poll(() => button(page)).toEqual({ label: 'LAUNCH', disabled, look: 'ready' });
      }
      const launches = (await calls(page)).filter((c) => c.cmd === 'launch_game_cmd');
      expect(launches.map((c) => c.args)).toEqual([
        { channel: expect.objectContaining({ name: 'Public' }), token: 'tok' },
      ]);
    });
  });

  it('signed out reads "LOGIN" and opens the sign-in view', async () => {
    await withPage(signedInBackend(null), async (page) => {
      await expect.poll(() => button(page)).toMatchObject({ label: 'LOGIN', disabled: false });
      await launchButton(page).click();
      await page.getByRole('heading', { name: 'Sign in to your account' }).waitFor();
    });
  });
});

describe('the channel card', () => {
  function card(page: Page) {
    return page.getByRole('region', { name: /^Channel: / });
  }

  it('is shown only with extra channels', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await runStarted(page);
      expect(await card(page).count()).toBe(0);
    });
  });

  it('switches channel and patching, each switch stored before the run over the changed channel', async () => {
    const rules = signedInBackend(withChannels(), [
      { cmd: 'save_skip_patch_cmd', reply: { value: null } },
      { cmd: 'save_virtualize_cmd', reply: { value: null } },
    ]);
    await withPage(rules, async (page) => {
      await runStarted(page);
      const head = card(page).getByRole('button', { name: /Channel: Beta/ });
      expect(await head.getAttribute('aria-expanded')).toBe('false');
      await head.focus();
      await page.keyboard.press('Enter');
      expect(await head.getAttribute('aria-expanded')).toBe('true');
      const caret = card(page).locator('.caret');
      expect(await caret.evaluate((e) => getComputedStyle(e).transform)).not.toBe('none');
      const folder = card(page).getByRole('button', { name: 'Open folder' });
      expect(await folder.getAttribute('title')).toBe("Open this channel's game folder");

      await card(page).getByLabel('Channel', { exact: true }).selectOption('Dev');
      await runStarted(page, 2);
      await card(page).getByRole('button', { name: 'Disable patching' }).click();
      await runStarted(page, 3);
      await card(page).getByRole('button', { name: 'Enable vfs' }).waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Enable patching' }).click();
      await page.getByRole('dialog', { name: 'Enable patching?' }).waitFor();
      await shoot(page, 'enable-patching-confirmation');
      const confirm = page.getByRole('dialog').getByRole('button', { name: 'Enable patching' });
      expect(await confirm.isDisabled()).toBe(true);
      await page.getByRole('checkbox').check();
      expect(await confirm.isDisabled()).toBe(false);
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Enable patching' }).click();
      expect(await page.getByRole('checkbox').isChecked()).toBe(false);
      await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Enable patching' }).click();
      await page.getByRole('checkbox').check();
      await confirm.click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await runStarted(page, 4);
      await card(page).getByRole('button', { name: 'Enable vfs' }).click();
      await runStarted(page, 5);
      await card(page).getByRole('button', { name: 'Disable vfs' }).waitFor();
      await shoot(page, 'channel-card-expanded');

      const log = (await calls(page))
        .filter((c) => c.cmd.startsWith('save_') || c.cmd === 'start_patch')
        .map((c) => [c.cmd, c.cmd === 'start_patch' ? c.args.channel : c.args]);
      const dev = { path: 'dev.qzc', name: 'Dev', noPatch: true, sandbox: true };
      expect(log.slice(1)).toEqual([
        ['start_patch', { ...dev, skipPatch: false, virtualize: false }],
        ['save_skip_patch_cmd', { channelKey: 'Dev', enabled: true }],
        ['start_patch', { ...dev, skipPatch: true, virtualize: false }],
        ['save_skip_patch_cmd', { channelKey: 'Dev', enabled: false }],
        ['start_patch', { ...dev, skipPatch: false, virtualize: false }],
        ['save_virtualize_cmd', { channelKey: 'Dev', enabled: true }],
        ['start_patch', { ...dev, skipPatch: false, virtualize: true }],
      ]);
    });
  });

  it('disables the switches while busy and the selector while the channel is locked', async () => {
    await withPage(signedInBackend(withChannels()), async (page) => {
      await runStarted(page);
      await card(page)
        .getByRole('button', { name: /Channel: Beta/ })
        .click();
      await card(page).getByLabel('Channel', { exact: true }).selectOption('Dev');
      const select = card(page).getByLabel('Channel', { exact: true });
      const toggles = card(page).getByRole('button', { name: /patching|vfs/ });
      await expect.poll(() => toggles.count()).toBe(2);
      for (const [state, switches, selector] of [
        ['patching', true, false],
        ['restoring_files', true, true],
        ['launching', true, true],
        ['idle', false, false],
      ] as const) {
        await emit(page, 'busy_state_changed', state);
        await expect.poll(() => select.isDisabled()).toBe(selector);
        expect(
          await toggles.evaluateAll((list) => list.map((b) => b.hasAttribute('disabled'))),
        ).toEqual([switches, switches]);
      }
    });
  });

  it('shows "vfs enforced" where the profile forces virtualization', async () => {
    await withPage(signedInBackend(withChannels({ vfs: true })), async (page) => {
      await runStarted(page);
      await card(page)
        .getByRole('button', { name: /Channel: Beta/ })
        .click();
      const badge = card(page).getByText('vfs enforced');
      expect(await badge.getAttribute('title')).toBe(
        "Asset virtualization is enabled for your account and can't be turned off here",
      );
      expect(await card(page).getByRole('button', { name: /vfs/ }).count()).toBe(0);
    });
  });
});

describe('the maintenance notice', () => {
  const heading = (page: Page) => page.getByRole('dialog').getByRole('heading');

  it.each([
    [
      'Public',
      VEL,
      MAINTENANCE,
      {
        channel: null,
        heading: 'The game is undergoing maintenance!',
        note: 'Servers return at 18:00 UTC.',
        anyway: false,
      },
    ],
    [
      'another channel',
      withChannels({ bypassMaintenance: true }),
      { active: true, note: null },
      {
        channel: 'Beta',
        heading: 'This channel is undergoing maintenance!',
        note: "Play is unavailable until it's over. Updates keep downloading in the meantime, so you'll be ready to go.",
        anyway: true,
      },
    ],
  ])('for %s opens after the run and reads as it should', async (_case, profile, answer, texts) => {
    const rules = signedInBackend(profile, [
      { cmd: 'maintenance_status', reply: { value: answer } },
      { cmd: 'start_patch', reply: { value: null } },
    ]);
    await withPage(rules, async (page) => {
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      expect({
        channel: (await dialog.locator('.channel').count())
          ? await dialog.locator('.channel').textContent()
          : null,
        heading: await heading(page).textContent(),
        note: await dialog.locator('.note').textContent(),
        anyway: (await dialog.getByRole('button', { name: 'Launch anyway' }).count()) === 1,
      }).toEqual(texts);
      expect(await button(page)).toMatchObject({ label: 'MAINTENANCE', look: 'maintenance' });
      if (texts.channel === null) await shoot(page, 'maintenance-notice');
    });
  });

  it('closes by its "×", the backdrop or Escape, not by a click inside', async () => {
    const rules = signedInBackend(VEL, [
      { cmd: 'maintenance_status', reply: { value: MAINTENANCE } },
      { cmd: 'start_patch', reply: { value: null } },
    ]);
    await withPage(rules, async (page) => {
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      await dialog.locator('.note').click();
      await dialog.locator('.portrait').click();
      expect(await dialog.count()).toBe(1);
      await dialog.getByRole('button', { name: 'Close' }).click();
      await dialog.waitFor({ state: 'detached' });
      for (const close of [() => page.keyboard.press('Escape'), () => page.mouse.click(20, 580)]) {
        await launchButton(page).click();
        await dialog.waitFor();
        await close();
        await dialog.waitFor({ state: 'detached' });
      }
      expect((await calls(page)).filter((c) => c.cmd === 'launch_game_cmd')).toEqual([]);
    });
  });

  it('"Launch anyway" closes it and launches the channel under maintenance', async () => {
    const rules = signedInBackend(withChannels({ bypassMaintenance: true }), [
      { cmd: 'maintenance_status', reply: { value: MAINTENANCE } },
      { cmd: 'start_patch', reply: { value: null } },
      { cmd: 'auth_game_token', reply: { value: 'tok' } },
      { cmd: 'launch_game_cmd', reply: { value: null } },
    ]);
    await withPage(rules, async (page) => {
      await page.getByRole('button', { name: 'Launch anyway' }).click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await expect
        .poll(async () => (await calls(page)).filter((c) => c.cmd === 'launch_game_cmd').length)
        .toBe(1);
      const launch = (await calls(page)).find((c) => c.cmd === 'launch_game_cmd');
      expect(launch?.args.channel).toMatchObject({ name: 'Beta' });
    });
  });
});

describe('motion', () => {
  async function patchingPage(page: Page) {
    await runStarted(page);
    await emit(page, 'busy_state_changed', 'patching');
    await page.evaluate(() => document.fonts.ready);
    await atRest(page);
    await recordAnimations(page);
  }

  it('slides the status up two frames after a change, fading the old line, then drops it', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await patchingPage(page);
      const line = await page.evaluate(
        () => document.querySelector('.status-line .status .line')!.getBoundingClientRect().height,
      );
      await page.evaluate(() => {
        window.__frame = 0;
        window.__mock.emit('patch_status', 'Verifying...');
      });
      const [slide, ...more] = await startedCount(page, '.status .stack', 1);
      expect(more).toEqual([]);
      expect(slide).toMatchObject({
        frame: 2,
        easing: 'linear',
        keyframes: ['translateY(0px)', expect.stringMatching(/^translateY\(-[\d.]+px\)$/)],
        text: 'Initializing... Verifying...',
      });
      expect(parseFloat(String(slide.keyframes[1]).slice('translateY('.length))).toBeCloseTo(
        -line,
        3,
      );
      expect(slide.duration).toBeCloseTo((line / 260) * 1000, 6);
      expect(await started(page, '.status .line')).toMatchObject([
        { duration: 80, keyframes: ['1', '0'], text: 'Initializing...' },
      ]);
      expect(
        await page.evaluate(
          () => document.querySelector<HTMLElement>('.status-line .status')!.style.height,
        ),
      ).toBe(`${line}px`);
      // When the slide's motion ends, the upper line goes.
      await page.evaluate(async () => {
        const [{ ended }] = window.__started.filter(({ where }) =>
          where.includes('.status .stack'),
        );
        await ended;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      });
      expect(await page.locator('.status-line .status .line').count()).toBe(1);
      expect(await statusText(page)).toBe('Verifying...');
    });
  });

  it('replaces only the incoming text within the two frames, and starts over from it during a slide', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await patchingPage(page);
      await page.evaluate(() => {
        window.__mock.emit('patch_status', 'Connecting...');
        requestAnimationFrame(() => window.__mock.emit('patch_status', 'Verifying...'));
      });
      const [first] = await startedCount(page, '.status .stack', 1);
      expect(first.text).toBe('Initializing... Verifying...');
      await expect.poll(() => statusText(page)).toBe('Verifying...');

      await page.evaluate(
        () =>
          new Promise<void>((resolve) => {
            const slides = () =>
              window.__started.filter(({ where }) => where.includes('.status .stack')).length;
            const before = slides();
            window.__mock.emit('patch_status', 'Cleaning...');
            const wait = () => {
              if (slides() > before) {
                window.__mock.emit('patch_status', 'Downloading 0/3...');
                resolve();
              } else requestAnimationFrame(wait);
            };
            wait();
          }),
      );
      await expect.poll(() => statusText(page)).toBe('Downloading 0/3...');
      const slides = await started(page, '.status .stack');
      expect(slides.slice(1).map((s) => s.text)).toEqual([
        'Verifying... Cleaning...',
        'Cleaning... Downloading 0/3...',
      ]);
    });
  });

  it('animates rises of the overall bar over 200 ms with a cubic ease-out and shows falls at once', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await patchingPage(page);
      const fill = page.locator('[aria-label="Overall progress"] .fill');
      await progress(page, 'overall', {
        status: 'Verifying...',
        processed: 1,
        total: 2,
        current_file: 'a.pak',
      });
      await expect.poll(() => started(page, '.overall .fill')).toHaveLength(1);
      expect((await started(page, '.overall .fill'))[0]).toMatchObject({
        duration: 200,
        easing: 'cubic-bezier(0.33, 1, 0.68, 1)',
        keyframes: ['scaleX(0.05)', 'scaleX(0.35)'],
      });
      await progress(page, 'status', 'Initializing (Attempt 2)...');
      await expect
        .poll(() => page.locator('[aria-label="Overall progress"]').getAttribute('aria-valuenow'))
        .toBe('8');
      expect(await started(page, '.overall .fill')).toHaveLength(1);
      expect(await fill.evaluate((e) => getComputedStyle(e).transform)).toBe(
        'matrix(0.075, 0, 0, 1, 0, 0)',
      );
    });
  });

  it('starts the featured bar from empty for each new file, its colours alternating', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await patchingPage(page);
      const file = page.locator('.status-line .file');
      const colours = () =>
        file.evaluate((e) => {
          const track = e.querySelector('.featured')!;
          return [
            getComputedStyle(track).backgroundColor,
            getComputedStyle(track.querySelector('.fill')!).backgroundColor,
          ];
        });
      await progress(page, 'downloadFile', { name: 'a.pak', progress: 0.5 });
      await expect
        .poll(() => started(page, '.featured .fill'))
        .toMatchObject([{ state: 'finished' }]);
      const first = await colours();
      await progress(page, 'downloadFile', { name: 'a.pak', progress: 0.8 });
      await progress(page, 'downloadFile', { name: 'b.pak', progress: 0.2 });
      await expect.poll(() => started(page, '.featured .fill')).toHaveLength(3);
      expect((await started(page, '.featured .fill')).map((a) => a.keyframes)).toEqual([
        ['scaleX(0)', 'scaleX(0.5)'],
        ['scaleX(0.5)', 'scaleX(0.8)'],
        ['scaleX(0)', 'scaleX(0.2)'],
      ]);
      expect(await colours()).toEqual([first[1], first[0]]);
      await progress(page, 'downloadFile', null);
      await expect.poll(() => file.locator('.featured').count()).toBe(0);
    });
  });
});

describe('bad input', () => {
  it('fits each ticker to its line when a style arriving after the first draw changes it', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await runStarted(page);
      await emit(page, 'busy_state_changed', 'patching');
      await atRest(page);
      const fitted = () =>
        page.evaluate(async () => {
          await new Promise((resolve) =>
            requestAnimationFrame(() => requestAnimationFrame(resolve)),
          );
          return [...document.querySelectorAll('.launch-panel .ticker')]
            .map((ticker) => [ticker, ticker.querySelector('.line:last-child')!] as const)
            .filter(([, line]) => line.textContent !== '')
            .map(([ticker, line]) => [
              ticker.getBoundingClientRect().height,
              line.getBoundingClientRect().height,
            ]);
        });
      const before = await fitted();
      expect(before).not.toEqual([]);
      await page.addStyleTag({ content: '.launch-panel .status-line { line-height: 1.5rem; }' });
      const after = await fitted();
      expect(after.map(([, line]) => line)).toEqual(before.map(() => 24));
      for (const [viewport, line] of after) expect(viewport).toBe(line);
    });
  });

  it('keeps a 300-character status and an unbroken file name on one line, the layout still', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await runStarted(page);
      await emit(page, 'busy_state_changed', 'patching');
      const box = () =>
        page.evaluate(() =>
          ['.launch-panel', '.status-line', '.launch-panel button'].map((s) => {
            const r = document.querySelector(s)!.getBoundingClientRect();
            return [r.x, r.y, r.width, r.height];
          }),
        );
      await page.evaluate(() => document.fonts.ready);
      await atRest(page);
      const before = await box();
      // Measured in the frame after the message, while both tickers show both lines.
      const during = await page.evaluate(
        async (data) => {
          const run = window.__mock.callsOf('start_patch').at(-1);
          window.__mock.channelMessage(run?.args.onProgress, { event: 'overall', data });
          await new Promise((resolve) => requestAnimationFrame(resolve));
          return {
            lines: document.querySelectorAll('.status-line .line').length,
            boxes: ['.launch-panel', '.status-line', '.launch-panel button'].map((s) => {
              const r = document.querySelector(s)!.getBoundingClientRect();
              return [r.x, r.y, r.width, r.height];
            }),
          };
        },
        {
          status: `Verifying ${'x'.repeat(290)}`,
          processed: 1,
          total: 3,
          current_file: `data/${'unbroken_name_'.repeat(20)}.pak`,
        },
      );
      expect(during).toEqual({ lines: 4, boxes: before });
      await atRest(page);
      expect(await box()).toEqual(before);
      await shoot(page, 'launch-panel-long-texts');
    });
  });

  it('settles on the last of statuses changing every frame', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await runStarted(page);
      await page.evaluate(
        () =>
          new Promise<void>((resolve) => {
            let n = 0;
            const next = () => {
              window.__mock.emit('patch_status', `Verifying ${n}...`);
              if (++n < 40) requestAnimationFrame(next);
              else resolve();
            };
            next();
          }),
      );
      await expect.poll(() => statusText(page)).toBe('Verifying 39...');
      await expect.poll(() => page.locator('.status-line .status .line').count()).toBe(1);
    });
  });

  it('shows the retry texts against a backend whose patch run is not built, and stays usable', async () => {
    // Each run is held until the test fails it, so every text stays until the test has seen it.
    const notBuilt = { error: 'not implemented: start_patch' };
    await withPage([{ cmd: 'start_patch', reply: { hold: true } }], async (page) => {
      await runStarted(page);
      // The retry's texts last as long as its timer: each is recorded as it comes in.
      await page.evaluate(() => {
        window.__statuses = [];
        const status = document.querySelector('.status-line .status')!;
        new MutationObserver(() => {
          const text = status.querySelector('.line:last-child')?.textContent?.trim() ?? '';
          if (window.__statuses.at(-1) !== text) window.__statuses.push(text);
        }).observe(status, { subtree: true, childList: true, characterData: true });
      });
      await settle(page, 'start_patch', notBuilt);
      await runStarted(page, 2);
      await settle(page, 'start_patch', notBuilt);
      await expect
        .poll(() => page.evaluate(() => window.__statuses))
        .toEqual([
          'Error. Retrying in 1s...',
          'Initializing (Attempt 2)...',
          'Error. Retrying in 2s...',
        ]);
      expect(await button(page)).toEqual({ label: 'LOGIN', disabled: false, look: 'ready' });
      await launchButton(page).click();
      await page.getByRole('heading', { name: 'Sign in to your account' }).waitFor();
    });
  });
});

describe('the backdrop', () => {
  it.each([
    ['light', 'scene-day', '1'],
    ['dark', 'scene-night', '0.35'],
  ])('under the %s theme shows the %s scene', async (theme, scene, glow) => {
    const rules = signedInBackend(VEL);
    await withPage(
      rules,
      async (page) => {
        await runStarted(page);
        const looks = await page.evaluate(() => {
          const style = (s: string) => getComputedStyle(document.querySelector(`.backdrop ${s}`)!);
          return {
            scene: style('.scene').backgroundImage,
            mirrored: style('.scene.mirrored').transform,
            glow: style('.glow').opacity,
          };
        });
        expect(looks.scene).toContain(scene);
        expect(looks.mirrored).toBe('matrix(-1, 0, 0, 1, 0, 0)');
        expect(looks.glow).toBe(glow);
        await shoot(page, `launcher-${theme}`);
      },
      { storage: { qz_theme: theme } },
    );
  });
});
