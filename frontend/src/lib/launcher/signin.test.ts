// The sign-in view's flow and the Steam link prompt against the mock backend: what each check and
// action calls, the phase it leaves, and what it writes into the activity log.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { settle } from '$lib/testing/settle';
import { freshStorePerTest, messages, mock, store } from '$lib/testing/store-fixture';
import { SESSION_EXPIRED_MESSAGE } from './errors';
import { SignInFlow } from './signin.svelte';
import { SteamLinkPrompt } from './steam-link.svelte';

let unmount: (() => void) | null = null;

freshStorePerTest();

beforeEach(() => {
  store.view = 'login';
});

afterEach(() => {
  unmount?.();
  unmount = null;
});

async function mounted(): Promise<SignInFlow> {
  const flow = new SignInFlow(store);
  unmount = flow.mount();
  await settle();
  return flow;
}

describe('the sign-in view', () => {
  it('restores an existing session without asking Steam', async () => {
    mock.reply('auth_status', { value: { name: 'Vel', custom_data: {} } });
    await mounted();
    expect(store.user).toEqual({ name: 'Vel' });
    expect(store.view).toBe('launcher');
    expect(mock.callsOf('steam_check_account')).toHaveLength(0);
    expect(messages()).toEqual(
      expect.arrayContaining([
        '[Login] Overlay mounted.',
        '[Login] Existing session found — restoring.',
        '[Login] Logged in as: Vel',
      ]),
    );
  });

  it.each([
    [{ exists: true, steam_name: 'vel_s' }, 'exists', 'vel_s', '[Steam] Account found for vel_s.'],
    [
      { exists: false, steam_name: 'vel_s' },
      'new_account',
      'vel_s',
      '[Steam] No account linked to vel_s.',
    ],
    [
      { exists: true, steam_name: null },
      'exists',
      null,
      '[Steam] Account found for this Steam ID.',
    ],
    [{ exists: false }, 'new_account', null, '[Steam] No account linked to this Steam ID.'],
  ])('checks Steam when signed out: %j', async (answer, phase, name, logged) => {
    mock.reply('auth_status', { value: null }).reply('steam_check_account', { value: answer });
    const flow = await mounted();
    expect(flow.phase).toBe(phase);
    expect(flow.steamName).toBe(name);
    expect(messages()).toEqual([
      '[Login] Overlay mounted.',
      '[Steam] Checking for existing account...',
      logged,
    ]);
  });

  it('shows "checking" while Steam is asked and returns to idle when the check fails', async () => {
    mock.reply('auth_status', { value: null }).reply('steam_check_account', { hold: true });
    const flow = await mounted();
    expect(flow.phase).toBe('checking');
    mock.settle('steam_check_account', { error: 'Steam is not running or not yet initialized.' });
    await settle();
    expect(flow.phase).toBe('idle');
    expect(messages()).toContain(
      '[Steam] Account check failed: Steam is not running or not yet initialized.',
    );
  });

  it('stays idle without asking Steam when the session check fails', async () => {
    mock.reply('auth_status', { error: 'store: locked' });
    const flow = await mounted();
    expect(flow.phase).toBe('idle');
    expect(mock.callsOf('steam_check_account')).toHaveLength(0);
  });

  it('waits for the website sign-in to answer by event', async () => {
    mock.reply('auth_status', { value: null }).reply('auth_login_oidc', { value: null });
    const flow = await mounted();
    await flow.websiteSignIn();
    expect(flow.pending).toBe(true);
    mock.emit('login-error', 'state mismatch');
    expect(flow.pending).toBe(false);
    expect(messages()).toContain('[Login] Sign-in failed: state mismatch');
    await flow.websiteSignIn();
    mock.emit('login-success', { name: 'Vel', username: 'vel', custom_data: {} });
    await settle();
    expect(flow.pending).toBe(false);
    expect(store.user).toEqual({ name: 'Vel' });
    expect(store.view).toBe('launcher');
  });

  it('clears the pending flag when the website sign-in cannot start', async () => {
    mock.reply('auth_status', { value: null }).reply('auth_login_oidc', { error: 'no discovery' });
    const flow = await mounted();
    await flow.websiteSignIn();
    expect(flow.pending).toBe(false);
    expect(messages().slice(-2)).toEqual([
      '[Login] Opening website sign-in...',
      '[Login] Website sign-in error: no discovery',
    ]);
  });

  it('removes its event listeners when unmounted', async () => {
    mock.reply('auth_status', { value: null });
    await mounted();
    expect(mock.listening('login-success')).toBe(1);
    unmount?.();
    unmount = null;
    await settle();
    expect(mock.listening('login-success')).toBe(0);
    expect(mock.listening('login-error')).toBe(0);
  });

  it('signs in with Steam', async () => {
    mock
      .reply('auth_status', { value: null })
      .reply('steam_check_account', { value: { exists: true, steam_name: 'vel_s' } })
      .reply('auth_login_steam', { value: { username: 'vel', custom_data: null } });
    const flow = await mounted();
    await flow.steamSignIn();
    expect(store.user).toEqual({ name: 'vel' });
    expect(store.view).toBe('launcher');
    expect(messages().slice(-3)).toEqual([
      '[Steam] Signing in...',
      '[Steam] Signed in.',
      '[Login] Logged in as: vel',
    ]);
  });

  it.each([
    ['SessionExpired', `SessionExpiredError: ${SESSION_EXPIRED_MESSAGE}`],
    [
      'Steam is not running or not yet initialized.',
      'Error: Steam is not running or not yet initialized.',
    ],
  ])('reports a failed Steam sign-in (%s) and returns to idle', async (error, shown) => {
    mock.reply('auth_status', { value: null }).reply('auth_login_steam', { error });
    const flow = await mounted();
    await flow.steamSignIn();
    expect(flow.phase).toBe('idle');
    expect(store.view).toBe('login');
    expect(store.user).toBeNull();
    expect(messages()).toContain(`[Steam] Sign-in failed: ${shown}`);
  });

  it('"Other user" forgets the Steam name; "Exit" leaves the view signed out', async () => {
    mock
      .reply('auth_status', { value: null })
      .reply('steam_check_account', { value: { exists: true, steam_name: 'vel_s' } });
    const flow = await mounted();
    flow.otherUser();
    expect([flow.phase, flow.steamName]).toEqual(['idle', null]);
    flow.exit();
    expect(store.view).toBe('launcher');
    expect(store.user).toBeNull();
  });
});

describe('the Steam link prompt', () => {
  beforeEach(() => {
    store.user = { name: 'Vel' };
    mock
      .reply('pref_get', { value: '' })
      .reply('pref_set', { value: null })
      .reply('pref_remove', { value: null });
  });

  it.each([[{ steam_link_exists: '1' }], [{ steam_link_dismissed: '1' }]])(
    'stays hidden without asking Steam once a preference is set: %j',
    async (prefs) => {
      for (const [key, value] of Object.entries(prefs)) mock.reply('pref_get', { value }, { key });
      const prompt = new SteamLinkPrompt(store);
      await prompt.load();
      expect(prompt.visible).toBe(false);
      expect(mock.callsOf('steam_check_account')).toHaveLength(0);
    },
  );

  it('stores a link the service already knows and stays hidden', async () => {
    mock.reply('steam_check_account', { value: { exists: true, steam_name: 'vel_s' } });
    const prompt = new SteamLinkPrompt(store);
    await prompt.load();
    expect(prompt.visible).toBe(false);
    expect(mock.callsOf('pref_set').map((c) => c.args)).toEqual([
      { key: 'steam_link_exists', value: '1' },
    ]);
  });

  it('shows nothing when the check fails', async () => {
    mock.reply('steam_check_account', { error: 'Steam is not running or not yet initialized.' });
    const prompt = new SteamLinkPrompt(store);
    await prompt.load();
    expect(prompt.visible).toBe(false);
  });

  it('connects: stores the link, forgets the refusal and hides', async () => {
    mock
      .reply('steam_check_account', { value: { exists: false, steam_name: 'vel_s' } })
      .reply('steam_link_account', { hold: true });
    const prompt = new SteamLinkPrompt(store);
    await prompt.load();
    expect([prompt.visible, prompt.steamName]).toEqual([true, 'vel_s']);
    const connecting = prompt.connect();
    expect(prompt.connecting).toBe(true);
    await settle();
    mock.settle('steam_link_account', { value: null });
    await connecting;
    expect(prompt.visible).toBe(false);
    expect(prompt.connecting).toBe(false);
    expect(mock.callsOf('pref_set').map((c) => c.args)).toEqual([
      { key: 'steam_link_exists', value: '1' },
    ]);
    expect(mock.callsOf('pref_remove').map((c) => c.args)).toEqual([
      { key: 'steam_link_dismissed' },
    ]);
    expect(messages()).toContain('[Steam] Account linked.');
  });

  it('keeps the card when linking fails', async () => {
    mock
      .reply('steam_check_account', { value: { exists: false, steam_name: null } })
      .reply('steam_link_account', { error: 'Steam link failed (409): taken' });
    const prompt = new SteamLinkPrompt(store);
    await prompt.load();
    await prompt.connect();
    expect(prompt.visible).toBe(true);
    expect(prompt.connecting).toBe(false);
    expect(messages()).toContain('[Steam] Link failed: Steam link failed (409): taken');
  });

  it('"Do not connect" stores the refusal and hides', async () => {
    mock.reply('steam_check_account', { value: { exists: false, steam_name: 'vel_s' } });
    const prompt = new SteamLinkPrompt(store);
    await prompt.load();
    await prompt.dismiss();
    expect(prompt.visible).toBe(false);
    expect(mock.callsOf('pref_set').map((c) => c.args)).toEqual([
      { key: 'steam_link_dismissed', value: '1' },
    ]);
  });
});
