// The settings panel in Debian's Chromium against the mock backend: every category in the dark
// and the light theme, the panel by keyboard alone, its motion, the side panel it leaves
// uncovered, long work shown at once, and answers of wrong shapes. Screenshots go to
// test-output/.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Rule } from '../src/lib/testing/mock-backend';
import { signedInBackend } from '../src/lib/testing/startup-fixture';
import { calls, commands, expectOwnFonts, OUTPUT, useHarness } from './harness';

declare global {
  interface Window {
    __animated: { role: string; duration: number; easing: string; first: string }[];
  }
}

const { withPage } = useHarness();

/** A player with a second channel; the launcher shows Public. */
const VEL = {
  name: 'Vel',
  custom_data: { patcher: { channels: [{ name: 'PTR', path: 'ptr/manifest.qzc' }] } },
};
const GAME = {
  window_mode: 1,
  screen_width: 1600,
  screen_height: 900,
  bgm: 1,
  fx_sound: 0,
  visual_effect: 2,
  texture_quality: 3,
};
const CATALOG = [
  { name: 'Crisp UI', version: '2.0', sha256: 'a'.repeat(64), url: 'https://x.invalid/a.tar' },
  { name: 'Night Sky', sha256: 'b'.repeat(64), url: 'https://x.invalid/b.tar' },
];
const EDITED = [
  { rel_path: 'data/ui/button.png', size: 1023, in_manifest: true },
  { rel_path: 'data/ui/added.png', size: 1_048_576, in_manifest: false },
  { rel_path: 'sound/click.wav', size: 2048, in_manifest: true },
];

const backend = (overrides: Rule[] = []) =>
  signedInBackend(VEL, [
    { cmd: 'pref_get', reply: { value: 'Public' }, args: { key: 'selectedChannel' } },
    { cmd: 'load_settings_cmd', reply: { value: { game: GAME, enable_minidumps: false } } },
    { cmd: 'save_settings_cmd', reply: { value: null } },
    { cmd: 'mod_catalog', reply: { value: CATALOG } },
    { cmd: 'open_hotkeys_window', reply: { value: null } },
    { cmd: 'verify_integrity_cmd', reply: { hold: true } },
    ...overrides,
  ]);

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Settings' });
const entry = (page: Page, name: string) =>
  dialog(page).getByRole('navigation').getByRole('button', { name, exact: true });

async function ready(page: Page) {
  await page.getByRole('button', { name: 'Log out' }).waitFor();
  await expect.poll(() => commands(page)).toContain('start_patch');
}

async function openSettings(page: Page) {
  await page.getByRole('button', { name: 'Settings' }).click();
  await dialog(page).waitFor();
  await expect.poll(() => commands(page)).toContain('load_settings_cmd');
}

async function shoot(page: Page, name: string) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    for (const animation of document.getAnimations()) animation.finish();
  });
  await page.screenshot({ path: `${OUTPUT}/${name}.png` });
}

const saved = async (page: Page) =>
  (await calls(page)).filter((c) => c.cmd === 'save_settings_cmd').map((c) => c.args);

describe('the settings panel', () => {
  it.each(['dark', 'light'])('shows every category in the %s theme', async (theme) => {
    const rules = backend([
      { cmd: 'pref_get', reply: { value: '1' }, args: { key: 'steam_link_dismissed' } },
      { cmd: 'scan_edited_files_cmd', reply: { value: EDITED } },
      { cmd: 'load_sandbox_health_cmd', reply: { value: true } },
    ]);
    await withPage(
      rules,
      async (page) => {
        await ready(page);
        await openSettings(page);
        expect(
          await page
            .getByRole('radio', { name: theme === 'dark' ? 'Dark' : 'Light' })
            .getAttribute('aria-checked'),
        ).toBe('true');
        for (const name of [
          'General',
          'Mods',
          'Files',
          'Display',
          'Audio',
          'Controls',
          'Protection',
        ]) {
          await entry(page, name).click();
          expect(await entry(page, name).getAttribute('aria-current')).toBe('true');
          if (name === 'Mods') {
            await dialog(page)
              .getByRole('button', { name: /Check for edits/ })
              .click();
            await dialog(page).getByText('data/ui/added.png').waitFor();
            await dialog(page).getByText('Crisp UI v2.0').waitFor();
          }
          await expectOwnFonts(page);
          await shoot(page, `settings-${name.toLowerCase()}-${theme}`);
        }
      },
      { storage: { qz_theme: theme } },
    );
  });

  it('reads its rows: their texts, the custom size, installed mods, preselection', async () => {
    await withPage(
      backend([{ cmd: 'scan_edited_files_cmd', reply: { value: EDITED } }]),
      async (page) => {
        await ready(page);
        await openSettings(page);
        const d = dialog(page);
        expect(await page.getByRole('radio', { name: 'Auto' }).getAttribute('aria-checked')).toBe(
          'true',
        );
        expect(await page.getByRole('radio').allTextContents()).toEqual(['Dark', 'Light', 'Auto']);
        expect(await d.getByRole('button', { name: /Open chat in/ }).textContent()).toBe(
          'Launcher',
        );
        expect(await d.getByRole('button', { name: /Send crash reports/ }).textContent()).toBe(
          'Disabled',
        );
        expect(await d.getByText('Steam account').count()).toBe(0);

        await entry(page, 'Display').click();
        const resolution = d.getByLabel('Resolution');
        expect(await resolution.locator('option').allTextContents()).toEqual([
          '1280 x 720',
          '1920 x 1080',
          '2560 x 1440',
          '3840 x 2160',
          'Custom (1600x900)',
        ]);
        expect(await resolution.inputValue()).toBe('1600x900');
        await resolution.selectOption('Custom (1600x900)');
        await resolution.selectOption('1920 x 1080');
        expect(await resolution.locator('option').count()).toBe(4);
        await d.getByLabel('Window Mode').selectOption('Fullscreen (Borderless)');
        await d.getByText('Matches Monitor').waitFor();
        await entry(page, 'Audio').click();
        await d.getByLabel('Sound Effects').check();

        await entry(page, 'Mods').click();
        expect(await d.getByText('Installed', { exact: true }).count()).toBe(1);
        expect(await d.getByRole('button', { name: /Download .*Night Sky/ }).count()).toBe(1);
        expect(await d.getByRole('checkbox', { name: 'Crisp UI' }).isChecked()).toBe(true);
        await d.getByRole('button', { name: /Check for edits/ }).click();
        const files = d.getByRole('list', { name: 'Edited files' }).getByRole('checkbox');
        await expect.poll(() => files.count()).toBe(3);
        const checked = await files.evaluateAll((boxes) =>
          boxes.map((b) => [
            (b as HTMLInputElement).checked,
            b.parentElement?.textContent?.replace(/\s+/g, ' ').trim(),
          ]),
        );
        expect(checked).toEqual([
          [true, 'data/ui/button.png 1023 B'],
          [false, 'data/ui/added.png 1.0 MB'],
          [true, 'sound/click.wav 2.0 KB'],
        ]);
        const pack = d.getByRole('button', { name: /^Package/ });
        expect([await pack.textContent(), await pack.isDisabled()]).toEqual([
          'Package 2 files',
          true,
        ]);
        await d.getByLabel('Name of the new mod').fill('   ');
        expect(await pack.isDisabled()).toBe(true);

        await d.getByRole('button', { name: 'Save' }).click();
        await dialog(page).waitFor({ state: 'detached' });
        expect(await saved(page)).toEqual([
          {
            channel: expect.objectContaining({ name: 'Public' }),
            game: { ...GAME, window_mode: 2, screen_width: 1920, screen_height: 1080, fx_sound: 1 },
          },
        ]);
      },
    );
  });

  it('"Edit hotkeys" targets the settings channel; "Verify integrity" runs and closes', async () => {
    await withPage(backend([{ cmd: 'start_patch', reply: { value: null } }]), async (page) => {
      await ready(page);
      await openSettings(page);
      await dialog(page).getByLabel('Channel').selectOption('PTR');
      await expect
        .poll(async () => (await calls(page)).filter((c) => c.cmd === 'load_settings_cmd').length)
        .toBe(2);
      await entry(page, 'Controls').click();
      await dialog(page)
        .getByRole('button', { name: /Edit hotkeys/ })
        .click();
      await expect.poll(() => commands(page)).toContain('open_hotkeys_window');
      const hotkeys = (await calls(page)).find((c) => c.cmd === 'open_hotkeys_window');
      expect(hotkeys?.args).toEqual({
        channel: expect.objectContaining({ name: 'PTR', path: 'ptr/manifest.qzc' }),
      });
      await entry(page, 'Files').click();
      await dialog(page)
        .getByRole('button', { name: /Verify integrity/ })
        .click();
      await dialog(page).waitFor({ state: 'detached' });
      const verify = (await calls(page)).find((c) => c.cmd === 'verify_integrity_cmd');
      expect(verify?.args.channel).toMatchObject({ name: 'Public' });
      expect(await saved(page)).toEqual([]);
    });
  });

  it('slides in over 220 ms as its backdrop fades in over 150 ms, leaving the chat uncovered', async () => {
    const rules = backend([{ cmd: 'auth_chat_token', reply: { value: 'tok' } }]);
    await withPage(rules, async (page) => {
      await page.route(/\/Chat\/embed\//, (route) =>
        route.fulfill({ contentType: 'text/html', body: '<p>Chat stand-in</p>' }),
      );
      await ready(page);
      await page.getByRole('button', { name: 'Open chat' }).click();
      await expect
        .poll(
          async () => (await calls(page)).filter((c) => c.cmd === 'plugin:window|set_size').length,
        )
        .toBe(2);
      await page.setViewportSize({ width: 1480, height: 600 });
      await page.evaluate(() => {
        window.__animated = [];
        const animate = Element.prototype.animate;
        Element.prototype.animate = function (keyframes, options) {
          const animation = animate.call(this, keyframes, options);
          const effect = animation.effect as KeyframeEffect;
          const first = effect.getKeyframes()[0];
          window.__animated.push({
            role: this.getAttribute('role') ?? this.className,
            duration: Number(effect.getTiming().duration),
            easing: String(effect.getTiming().easing),
            first: String(first.transform ?? first.opacity),
          });
          return animation;
        };
      });
      await openSettings(page);
      // Each intro is measured first with a zero-length animation and runs from a later frame:
      // wait until both have started running.
      const running = () => page.evaluate(() => window.__animated.filter((a) => a.duration > 0));
      const started = async () => {
        const roles = (await running()).map((a) => a.role);
        return [roles.some((r) => r.includes('backdrop')), roles.includes('dialog')];
      };
      await expect.poll(started).toEqual([true, true]);
      const seen = await running();
      const backdrop = seen.filter((a) => a.role.includes('backdrop')).at(-1);
      const panel = seen.filter((a) => a.role === 'dialog').at(-1);
      expect(backdrop).toMatchObject({ duration: 150, first: '0' });
      expect(panel?.duration).toBe(220);
      expect(panel?.first).toMatch(/translate\(0px, -18px\)|translateY\(-18px\)/);
      const chat = await page.locator('aside[aria-label="Chat"]').boundingBox();
      const onTop = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest('aside')?.getAttribute('aria-label'),
        [chat!.x + chat!.width / 2, chat!.y + chat!.height / 2],
      );
      expect(onTop).toBe('Chat');
      await shoot(page, 'settings-beside-chat');
    });
  });

  it('is used by keyboard alone: open, move, change a row, Escape', async () => {
    await withPage(
      backend(),
      async (page) => {
        await ready(page);
        const focused = () =>
          page.evaluate(() => {
            const e = document.activeElement;
            const label = e instanceof HTMLInputElement ? e.labels?.[0] : null;
            return e?.getAttribute('aria-label') ?? (label ?? e)?.textContent?.trim() ?? null;
          });
        for (let i = 0; i < 40 && (await focused()) !== 'Settings'; i++)
          await page.keyboard.press('Tab');
        expect(await focused()).toBe('Settings');
        await page.keyboard.press('Enter');
        await dialog(page).waitFor();
        await expect.poll(focused).toBe('General');
        expect(
          await page.evaluate(() => document.activeElement?.getAttribute('aria-current')),
        ).toBe('true');
        for (let i = 0; i < 6 && (await focused()) !== 'Audio'; i++)
          await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await dialog(page).getByLabel('Background Music').waitFor();
        for (let i = 0; i < 6 && (await focused()) !== 'Background Music'; i++)
          await page.keyboard.press('Tab');
        await expect.poll(focused).toBe('Background Music');
        expect(
          await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle),
        ).toBe('solid');
        await page.keyboard.press('Space');
        expect(await dialog(page).getByLabel('Background Music').isChecked()).toBe(false);
        await shoot(page, 'settings-keyboard-ring');
        await page.keyboard.press('Escape');
        await dialog(page).waitFor({ state: 'detached' });
        await expect.poll(focused).toBe('Settings');
        expect(await saved(page)).toEqual([]);
      },
      { options: { deviceScaleFactor: 2 } },
    );
  });

  it('shows long work at once; a failed "Save" keeps the panel and the focus', async () => {
    const rules = backend([
      { cmd: 'scan_edited_files_cmd', reply: { hold: true } },
      { cmd: 'package_mod_cmd', reply: { hold: true } },
      { cmd: 'toggle_crash_reporting_cmd', reply: { hold: true } },
      { cmd: 'save_settings_cmd', reply: { error: 'Permission denied (os error 13)' } },
    ]);
    await withPage(rules, async (page) => {
      await ready(page);
      await openSettings(page);
      const d = dialog(page);
      await d.getByRole('button', { name: /Send crash reports/ }).click();
      await d.getByRole('button', { name: /Updating…/ }).waitFor();
      expect(await d.locator('[aria-busy="true"]').count()).toBe(1);
      await page.evaluate(() =>
        window.__mock.settle('toggle_crash_reporting_cmd', { value: true }),
      );
      await d.getByRole('button', { name: /Enabled/ }).waitFor();

      await entry(page, 'Mods').click();
      await d.getByRole('button', { name: /Check for edits/ }).click();
      const check = d.getByRole('button', { name: /Checking…/ });
      await check.waitFor();
      expect(await check.isDisabled()).toBe(true);
      await page.evaluate(
        (files) => window.__mock.settle('scan_edited_files_cmd', { value: files }),
        EDITED,
      );
      await d.getByLabel('Name of the new mod').fill('  Crisp Buttons ');
      await d.getByRole('button', { name: 'Package 2 files' }).click();
      await d.getByRole('button', { name: 'Packaging…' }).waitFor();
      await page.evaluate(() =>
        window.__mock.settle('package_mod_cmd', { error: 'Mod name is empty' }),
      );
      await d.getByRole('button', { name: 'Package 2 files' }).waitFor();
      const packaged = (await calls(page)).find((c) => c.cmd === 'package_mod_cmd');
      expect(packaged?.args).toMatchObject({
        selectedPaths: ['data/ui/button.png', 'sound/click.wav'],
        modName: 'Crisp Buttons',
      });
      expect(await commands(page)).not.toContain('reset_external_files_cmd');

      await entry(page, 'Audio').click();
      await d.getByLabel('Background Music').uncheck();
      await d.getByRole('button', { name: 'Save' }).click();
      await expect.poll(async () => (await saved(page)).length).toBe(1);
      expect(await d.isVisible()).toBe(true);
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Save');

      // A switch of channel whose save fails stays on the channel shown, edits and all.
      await d.getByLabel('Channel').selectOption('PTR');
      await expect.poll(async () => (await saved(page)).length).toBe(2);
      expect(await d.getByLabel('Channel').inputValue()).toBe('Public');
      expect(await d.getByLabel('Background Music').isChecked()).toBe(false);
      expect((await calls(page)).filter((c) => c.cmd === 'load_settings_cmd')).toHaveLength(1);
    });
  });

  it('takes wrong shapes and hostile names in its stride', async () => {
    const long = 'L'.repeat(300);
    const many = Array.from({ length: 5000 }, (_, i) => ({
      rel_path: `data/ui/file-${String(i).padStart(4, '0')}.png`,
      size: i,
      in_manifest: true,
    }));
    const rules = backend([
      {
        cmd: 'load_settings_cmd',
        reply: { value: { game: { window_mode: 1 }, enable_minidumps: false } },
      },
      {
        cmd: 'mod_catalog',
        reply: { value: [{ name: 'No url', sha256: 'c'.repeat(64) }] },
      },
      {
        cmd: 'list_mods_cmd',
        reply: {
          value: [
            { name: '"quoted" <b>bold</b>', enabled: true },
            { name: long, enabled: false },
          ],
        },
      },
      { cmd: 'scan_edited_files_cmd', reply: { value: many } },
    ]);
    await withPage(rules, async (page) => {
      await ready(page);
      await openSettings(page);
      const d = dialog(page);
      expect(await d.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
      await entry(page, 'Mods').click();
      await d.getByText('"quoted" <b>bold</b>').waitFor();
      expect(await d.locator('b').count()).toBe(0);
      expect(await d.getByText('Available mods').count()).toBe(0);
      await d.getByRole('button', { name: /Check for edits/ }).click();
      const list = d.getByRole('list', { name: 'Edited files' });
      await list.getByText('data/ui/file-0000.png').waitFor();
      const before = await d.boundingBox();
      expect((await list.boundingBox())!.height).toBeLessThan(200);
      await list.evaluate((e) => (e.scrollTop = e.scrollHeight));
      await list.getByText('data/ui/file-4999.png').waitFor();
      expect(await d.boundingBox()).toEqual(before);
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      expect(width).toBeLessThanOrEqual(1100);
      await shoot(page, 'settings-hostile-names');
    });
  });

  it('offers "Spooky" only under the seasonal flag, marked while no choice was made', async () => {
    await withPage(
      backend([{ cmd: 'feature_flags', reply: { value: ['halloween'] } }]),
      async (page) => {
        await ready(page);
        await openSettings(page);
        const checked = () =>
          dialog(page)
            .getByRole('radiogroup', { name: 'Theme' })
            .getByRole('radio', { checked: true })
            .textContent();
        expect(await checked()).toBe('Spooky');
        await page.getByRole('radio', { name: 'Light' }).click();
        expect(await checked()).toBe('Light');
        expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
        expect(await page.evaluate(() => localStorage.getItem('qz_theme'))).toBe('light');
      },
      { storage: { qz_flags: 'halloween' } },
    );
  });

  it.each([
    ['idle', 'Check for edits', 'Package 2 files', 'Verify integrity', false],
    ['patching', 'Check for edits', 'Package 2 files', 'Busy…', true],
    ['checking_for_updates', 'Check for edits', 'Package 2 files', 'Busy…', true],
    ['scanning_mods', 'Checking…', 'Package 2 files', 'Busy…', true],
    ['packaging_mod', 'Check for edits', 'Packaging…', 'Busy…', true],
    ['downloading_mod', 'Check for edits', 'Package 2 files', 'Busy…', true],
  ])(
    'while the backend is %s: "%s", "%s", "%s", disabled %s',
    async (busy, check, pack, verify, off) => {
      const rules = backend([{ cmd: 'scan_edited_files_cmd', reply: { value: EDITED } }]);
      await withPage(rules, async (page) => {
        await ready(page);
        await openSettings(page);
        const d = dialog(page);
        await entry(page, 'Mods').click();
        await d.getByRole('button', { name: /Check for edits/ }).click();
        await d.getByLabel('Name of the new mod').fill('x');
        await d.getByRole('button', { name: 'Package 2 files' }).waitFor();
        await page.evaluate((b) => window.__mock.emit('busy_state_changed', b), busy);
        const state = (name: RegExp) => d.getByRole('button', { name }).isDisabled();
        await expect.poll(() => d.locator('#b-check').textContent()).toBe(check);
        expect(await d.getByRole('button', { name: /^Pack/ }).textContent()).toBe(pack);
        const mods = [
          await state(/Download .*Night Sky/),
          await d.getByRole('checkbox', { name: 'Crisp UI' }).isDisabled(),
          await state(/Check for edits|Checking/),
          await state(/^Pack/),
          await state(/Discard all edits/),
        ];
        expect(mods).toEqual([off, off, off, off, off]);
        await entry(page, 'General').click();
        expect(await state(/Send crash reports/)).toBe(off);
        await entry(page, 'Files').click();
        expect(await d.locator('#b-verify').textContent()).toBe(verify);
        expect(await state(/Validate installation/)).toBe(off);
        await entry(page, 'Protection').click();
        expect(await state(/Sandboxing/)).toBe(off);
      });
    },
  );

  it("loads the panel's code only when it first opens", async () => {
    const TEXTS = ['Matches Monitor', 'Open mod folder', 'Re-enable prompt', 'Discard all edits'];
    const scriptTexts = (page: Page) =>
      page.evaluate(async () => {
        const names = performance
          .getEntriesByType('resource')
          .map((e) => e.name)
          .filter((name) => new URL(name).pathname.endsWith('.js'));
        return Promise.all(names.map(async (name) => (await fetch(name)).text()));
      });
    await withPage(backend(), async (page) => {
      await ready(page);
      const first = (await scriptTexts(page)).join('\n');
      for (const text of TEXTS) expect(first).not.toContain(text);
      await openSettings(page);
      const later = (await scriptTexts(page)).join('\n');
      for (const text of TEXTS) expect(later).toContain(text);
    });
  });
});
