// The launcher page in Debian's Chromium against the mock backend: the start-up order in the call
// log, the header while the session check runs, signed out and signed in (with screenshots kept in
// test-output/), the account banner and its tray, each phase of the sign-in view, the Steam link
// card, and a backend whose commands are not built yet.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Rule } from '../src/lib/testing/mock-backend';
import { signedInBackend, signedInStartup, startupCalls } from '../src/lib/testing/startup-fixture';
import { calls, commands, expectOwnFonts, OUTPUT, useHarness } from './harness';

const { withPage } = useHarness();

const VEL = { name: 'Vel', username: 'vel', custom_data: {} };
const ACCOUNTS = {
  public: { botName: 'Vel', aliases: ['Ash'] },
  ptr: { botName: 'Cinder', aliases: [] },
};

function header(page: Page) {
  return page.locator('header');
}

async function shoot(page: Page, name: string) {
  await page.evaluate(() => document.fonts.ready);
  await header(page).screenshot({ path: `${OUTPUT}/${name}.png` });
}

describe('start-up', () => {
  it('calls the backend in the order of the start-up steps', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await expect.poll(() => commands(page)).toContain('start_patch');
      expect(startupCalls(await calls(page))).toEqual(signedInStartup());
      const flags = (await calls(page)).filter((c) => c.cmd === 'feature_flags');
      expect(flags.length).toBeGreaterThanOrEqual(1);
      expect(flags[0].args).toEqual({ realm: 'public', sessionId: expect.any(String) });
      expect(
        await page.evaluate(() => document.documentElement.style.getPropertyValue('--stage-w')),
      ).toBe('1100px');
      await expect.poll(() => page.locator('span.version').textContent()).toBe('1.1.1');
    });
  });

  it('shows a player without a name or user name as "Unknown"', async () => {
    await withPage(signedInBackend({ custom_data: null }), async (page) => {
      const plate = page.locator('header button[aria-haspopup="true"]');
      await expect.poll(() => plate.textContent()).toContain('Unknown');
      expect(await plate.getAttribute('title')).toBe('Unknown');
    });
  });

  it.each([
    ['"Login"', null, 'header button.login'],
    ['the account banner', VEL, 'header .banner'],
  ])(
    'shows the placeholder until the session check ends, then %s, the header keeping its height',
    async (_, profile, shown) => {
      await withPage(
        signedInBackend(profile, [{ cmd: 'auth_status', reply: { hold: true } }]),
        async (page) => {
          const placeholder = page.getByLabel('Restoring session');
          await placeholder.waitFor();
          expect(await placeholder.getAttribute('aria-busy')).toBe('true');
          await page.evaluate(() => document.fonts.ready);
          const height = () => header(page).evaluate((e) => e.getBoundingClientRect().height);
          const loading = await height();
          await page.evaluate((p) => window.__mock.settle('auth_status', { value: p }), profile);
          await page.locator(shown).waitFor();
          expect(await placeholder.count()).toBe(0);
          expect(await height()).toBe(loading);
        },
      );
    },
  );

  it('sets the first screen in its own four faces, each holding every character it shows', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await page.getByText('Vel').first().waitFor();
      await expect.poll(() => page.locator('span.version').textContent()).toBe('1.1.1');
      const report = await expectOwnFonts(page);
      expect(report.loaded).toEqual([
        'Fira Mono',
        'Nunito Sans Variable',
        'Orbitron Variable',
        'Oxanium Variable',
      ]);
    });
  });

  it('survives a backend where no command is built yet, ending signed out', async () => {
    await withPage([], async (page) => {
      await page.getByRole('button', { name: 'Login', exact: true }).waitFor();
      await expect.poll(() => commands(page)).toContain('start_patch');
      expect(await page.getByRole('button', { name: 'Log out' }).count()).toBe(0);
    });
  });
});

describe('the header', () => {
  it('signed out: brand, "Login" and the icon buttons', async () => {
    await withPage(signedInBackend(null), async (page) => {
      await page.getByRole('button', { name: 'Login', exact: true }).waitFor();
      expect(await page.getByAltText('Quor ZUNT logo').isVisible()).toBe(true);
      expect(await page.getByAltText('Quor ZUNT', { exact: true }).isVisible()).toBe(true);
      const buttons = await header(page)
        .locator('.buttons button')
        .evaluateAll((list) =>
          list.map((b) => [b.getAttribute('aria-label'), b.getAttribute('title')]),
        );
      expect(buttons).toEqual([
        ['Open news', 'News'],
        ['Open chat', 'Chat'],
        ['Settings', null],
      ]);
      await shoot(page, 'header-signed-out');
    });
  });

  it('signed in: the account banner, "Log out", and buttons that follow the store', async () => {
    const rules = signedInBackend(VEL, [{ cmd: 'account_summary', reply: { value: ACCOUNTS } }]);
    await withPage(rules, async (page) => {
      const logOut = page.getByRole('button', { name: 'Log out' });
      await logOut.waitFor();
      expect(await logOut.getAttribute('title')).toBe('Log out');
      const plate = page.locator('header button[aria-haspopup="true"]');
      await expect.poll(() => plate.textContent()).toContain('Vel');
      expect(await plate.getAttribute('title')).toBe('Switch character');
      const emblem = page.getByTitle('Open your account page').locator('img');
      await emblem.waitFor();
      expect(await emblem.getAttribute('src')).toMatch(/\/rest\/icons\/emblems\/12\/emblem\.png$/);
      await expect
        .poll(() => emblem.evaluate((img: HTMLImageElement) => img.naturalWidth))
        .toBeGreaterThan(0);
      await shoot(page, 'header-signed-in');

      await page.getByRole('button', { name: 'Open news' }).click();
      expect(
        await page.getByRole('button', { name: 'Close news' }).getAttribute('aria-pressed'),
      ).toBe('true');
      await page.getByRole('button', { name: 'Open chat' }).click();
      expect(
        await page.getByRole('button', { name: 'Close chat' }).getAttribute('aria-pressed'),
      ).toBe('true');
      expect(
        await page.getByRole('button', { name: 'Open news' }).getAttribute('aria-pressed'),
      ).toBe('false');
      const settings = page.getByRole('button', { name: 'Settings' });
      await settings.click();
      expect(await settings.getAttribute('aria-pressed')).toBe('true');
      await settings.click();
      expect(await settings.getAttribute('aria-pressed')).toBe('false');
    });
  });

  it('opens the account page in the system browser', async () => {
    await withPage(signedInBackend(VEL), async (page) => {
      await page.getByTitle('Open your account page').click();
      await expect
        .poll(async () => (await calls(page)).filter((c) => c.cmd === 'plugin:opener|open_url'))
        .toEqual([
          expect.objectContaining({ args: { url: expect.stringMatching(/\/Account\/#arsenal$/) } }),
        ]);
    });
  });

  it('signs out from "Log out"', async () => {
    const rules = signedInBackend(VEL, [
      { cmd: 'auth_logout', reply: { value: null } },
      { cmd: 'pref_remove', reply: { value: null } },
    ]);
    await withPage(rules, async (page) => {
      await page.getByRole('button', { name: 'Log out' }).click();
      await page.getByRole('button', { name: 'Login', exact: true }).waitFor();
      expect(await commands(page)).toEqual(
        expect.arrayContaining(['auth_logout', 'chat_watch_stop']),
      );
    });
  });
});

describe('the character tray', () => {
  it('lists both realms, marks the one acted as, and switches character', async () => {
    const rules = signedInBackend(VEL, [{ cmd: 'account_summary', reply: { value: ACCOUNTS } }]);
    await withPage(rules, async (page) => {
      const plate = page.locator('header button[aria-haspopup="true"]');
      await expect.poll(() => plate.getAttribute('title')).toBe('Switch character');
      await plate.click();
      expect(await plate.getAttribute('aria-expanded')).toBe('true');
      const rows = page.getByRole('menuitem');
      expect((await rows.allTextContents()).map((t) => t.trim())).toEqual(['Vel', 'Ash', 'Cinder']);
      expect(
        await rows.evaluateAll((list) => list.map((r) => r.classList.contains('active'))),
      ).toEqual([true, false, false]);
      expect(await rows.nth(2).getByLabel('PTR').count()).toBe(1);
      await page.keyboard.press('Escape');
      expect(await rows.count()).toBe(0);
      await plate.click();
      await rows.nth(2).click();
      expect(await rows.count()).toBe(0);
      await expect.poll(() => plate.textContent()).toContain('Cinder');
      expect(await plate.getByLabel('PTR').count()).toBe(1);
      const stored = (await calls(page)).filter((c) => c.cmd === 'pref_set').map((c) => c.args);
      expect(stored).toEqual([
        { key: 'qz_realm', value: 'ptr' },
        { key: 'qz_character_ptr', value: 'Cinder' },
      ]);
      await page.mouse.click(500, 400);
      await shoot(page, 'header-signed-in-ptr');
    });
  });

  it.each([
    [{ hold: true }, 'Loading…'],
    [{ error: 'account list request failed: 502' }, 'No characters found.'],
    [{ value: { public: null, ptr: null } }, 'No characters yet.'],
  ] as const)('shows %j as "%s"', async (reply, text) => {
    await withPage(signedInBackend(VEL, [{ cmd: 'account_summary', reply }]), async (page) => {
      const plate = page.locator('header button[aria-haspopup="true"]');
      await expect.poll(() => plate.textContent()).toContain('Vel');
      await plate.click();
      await page.getByText(text).waitFor();
      await page.mouse.click(500, 400);
      expect(await page.getByText(text).count()).toBe(0);
    });
  });
});

describe('the sign-in view', () => {
  async function openLogin(page: Page) {
    await page.getByRole('button', { name: 'Login', exact: true }).click();
    await page.getByRole('heading', { name: 'Sign in to your account' }).waitFor();
  }

  function panelButtons(page: Page) {
    return page.locator('section[aria-labelledby="login-title"] button').allTextContents();
  }

  const texts = (list: string[]) => list.map((t) => t.replace(/\s+/g, ' ').trim());

  it.each([
    [
      'the Steam check fails',
      { error: 'Steam is not running or not yet initialized.' },
      ['Sign in with account', 'Exit'],
    ],
    [
      'an account exists',
      { value: { exists: true, steam_name: 'vel_s' } },
      ['Sign in as vel_s', 'Other user', 'Exit'],
    ],
    [
      'no account is linked',
      { value: { exists: false, steam_name: null } },
      ['Create account for Steam User', 'Sign in with existing account', 'Exit'],
    ],
  ] as const)('when %s shows %j', async (_name, reply, buttons) => {
    await withPage(signedInBackend(null, [{ cmd: 'steam_check_account', reply }]), async (page) => {
      await openLogin(page);
      await expect.poll(async () => texts(await panelButtons(page))).toEqual(buttons);
    });
  });

  it('shows "CHECKING..." while Steam is asked and "SIGNING IN..." while signing in', async () => {
    const rules = signedInBackend(null, [
      { cmd: 'steam_check_account', reply: { hold: true } },
      { cmd: 'auth_login_steam', reply: { hold: true } },
    ]);
    await withPage(rules, async (page) => {
      await openLogin(page);
      await page.getByText('CHECKING...').waitFor();
      expect(texts(await panelButtons(page))).toEqual(['Exit']);
      await page.evaluate(() =>
        window.__mock.settle('steam_check_account', {
          value: { exists: true, steam_name: 'vel_s' },
        }),
      );
      await page.getByRole('button', { name: 'Sign in as vel_s' }).click();
      await page.getByText('SIGNING IN...').waitFor();
      expect(texts(await panelButtons(page))).toEqual(['Exit']);
      await page.evaluate(() =>
        window.__mock.settle('auth_login_steam', { value: { name: 'Vel', custom_data: {} } }),
      );
      await page.getByRole('button', { name: 'Log out' }).waitFor();
      expect(await page.getByRole('heading', { name: 'Sign in to your account' }).count()).toBe(0);
    });
  });

  it('signs in on the website: "CONNECTING..." until the answer arrives', async () => {
    const rules = signedInBackend(null, [
      {
        cmd: 'steam_check_account',
        reply: { error: 'Steam is not running or not yet initialized.' },
      },
      { cmd: 'auth_login_oidc', reply: { value: null } },
    ]);
    await withPage(rules, async (page) => {
      await openLogin(page);
      await page.getByRole('button', { name: 'Sign in with account' }).click();
      await page.getByText('CONNECTING...').waitFor();
      await page.screenshot({ path: `${OUTPUT}/sign-in-connecting.png` });
      await page.evaluate(() =>
        window.__mock.emit('login-success', { name: 'Vel', custom_data: {} }),
      );
      await page.getByRole('button', { name: 'Log out' }).waitFor();
      await expect
        .poll(() => page.locator('header button[aria-haspopup="true"]').textContent())
        .toContain('Vel');
    });
  });

  it('"Other user" returns to the website sign-in; "Exit" leaves signed out', async () => {
    const rules = signedInBackend(null, [
      { cmd: 'steam_check_account', reply: { value: { exists: true, steam_name: 'vel_s' } } },
    ]);
    await withPage(rules, async (page) => {
      await openLogin(page);
      await page.getByRole('button', { name: 'Other user' }).click();
      expect(texts(await panelButtons(page))).toEqual(['Sign in with account', 'Exit']);
      await page.getByRole('button', { name: 'Exit' }).click();
      expect(await page.getByRole('heading', { name: 'Sign in to your account' }).count()).toBe(0);
      await page.getByRole('button', { name: 'Login', exact: true }).waitFor();
    });
  });

  it('holds the focus while open, Tab cycling through it, and Escape leaves as "Exit" does', async () => {
    const rules = signedInBackend(null, [
      { cmd: 'steam_check_account', reply: { value: { exists: true, steam_name: 'vel_s' } } },
    ]);
    await withPage(rules, async (page) => {
      // The text of the focused control when it is inside the view, else null.
      const focused = () =>
        page.evaluate(() => {
          const at = document.activeElement;
          if (!at?.closest('section[aria-labelledby="login-title"]')) return null;
          return (at.textContent ?? '').replace(/\s+/g, ' ').trim();
        });
      await openLogin(page);
      expect(await focused()).not.toBeNull();
      const first = page.getByRole('button', { name: 'Sign in as vel_s' });
      await first.focus();
      const seen: (string | null)[] = [];
      await page.keyboard.press('Shift+Tab');
      seen.push(await focused());
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Tab');
        seen.push(await focused());
      }
      expect(seen).toEqual(['Exit', 'Sign in as vel_s', 'Other user', 'Exit', 'Sign in as vel_s']);

      const before = (await calls(page)).length;
      await page.keyboard.press('Escape');
      expect(await page.getByRole('heading', { name: 'Sign in to your account' }).count()).toBe(0);
      const login = page.getByRole('button', { name: 'Login', exact: true });
      await login.waitFor();
      expect(await login.evaluate((e) => e === document.activeElement)).toBe(true);
      const signIns = (await calls(page)).slice(before).filter((c) => c.cmd.startsWith('auth_'));
      expect(signIns).toEqual([]);
    });
  });
});

describe('the Steam link card', () => {
  const notLinked: Rule = {
    cmd: 'steam_check_account',
    reply: { value: { exists: false, steam_name: 'vel_s' } },
  };

  it('offers the link and remembers "Do not connect"', async () => {
    await withPage(signedInBackend(VEL, [notLinked]), async (page) => {
      const card = page.getByRole('region', { name: 'Link Steam account?' });
      await card.waitFor();
      expect((await card.locator('p').textContent())?.replace(/\s+/g, ' ').trim()).toBe(
        'Connect vel_s to Vel',
      );
      expect(await card.locator('b').textContent()).toBe('Vel');
      await page.screenshot({ path: `${OUTPUT}/steam-link-card.png` });
      await card.getByRole('button', { name: 'Do not connect' }).click();
      await card.waitFor({ state: 'detached' });
      const stored = (await calls(page)).filter((c) => c.cmd === 'pref_set').map((c) => c.args);
      expect(stored).toContainEqual({ key: 'steam_link_dismissed', value: '1' });
    });
  });

  it('stays away once the player declined, without asking Steam', async () => {
    const rules = signedInBackend(VEL, [
      notLinked,
      { cmd: 'pref_get', args: { key: 'steam_link_dismissed' }, reply: { value: '1' } },
    ]);
    await withPage(rules, async (page) => {
      await page.getByRole('button', { name: 'Log out' }).waitFor();
      await expect.poll(() => commands(page)).toContain('start_patch');
      expect(await commands(page)).not.toContain('steam_check_account');
      expect(await page.getByRole('region', { name: 'Link Steam account?' }).count()).toBe(0);
    });
  });
});

describe('feature flags', () => {
  it('put the seasonal theme in force when the service enables it', async () => {
    await withPage(
      signedInBackend(null, [{ cmd: 'feature_flags', reply: { value: ['halloween'] } }]),
      async (page) => {
        await expect
          .poll(() => page.evaluate(() => document.documentElement.dataset.theme))
          .toBe('halloween');
        expect(await page.evaluate(() => localStorage.getItem('qz_flags'))).toBe('halloween');
      },
    );
  });
});
