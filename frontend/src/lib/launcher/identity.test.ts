// Who the player acts as: names' colours computed by hand, emblems asked once per realm and name,
// the stored realm and characters, switching character, and the derived names and rows.
import { beforeEach, describe, expect, it } from 'vitest';
import { settle } from '$lib/testing/settle';
import { freshStorePerTest, messages, mock, store } from '$lib/testing/store-fixture';
import { emblemUrl } from './emblems';
import { nameColour, nameColours } from './name-colour';
import { SITE_ADDRESS } from './site';

freshStorePerTest();

describe('nameColour', () => {
  // "" hashes "x": h = 120, hue 120 mod 359 = 120, h = 120 div 360 = 0, lightness [.5,.6,.7][0]
  // = .5: hsl(120, 100%, 50%) = rgb(0, 255, 0).
  // "a" hashes "ax": h = 97, then 131 × 97 + 120 = 12827; hue 12827 mod 359 = 262; h = 12827 div
  // 360 = 35, lightness [.5,.6,.7][35 mod 3 = 2] = .7: chroma .6, m .4, sector 4.37 gives
  // (r, g, b) = (.22 + .4, .4, 1) × 255 = (158.1, 102, 255) → 9e 66 ff.
  it.each([
    ['', '#00ff00'],
    ['a', '#9e66ff'],
  ])('of %j is %s', (text, colour) => {
    expect(nameColour(text)).toBe(colour);
  });

  it('gives six lower-case digits for long and non-Latin names, the same every time', () => {
    const long = 'Ж'.repeat(500) + '🙂';
    expect(nameColour(long)).toMatch(/^#[0-9a-f]{6}$/);
    expect(nameColour(long)).toBe(nameColour(long));
    expect(nameColours('Vel')).toEqual({ col: nameColour('Vel'), col2: nameColour('Vela') });
  });
});

describe('emblems', () => {
  it('are asked once per realm and name, pending lookups included, until the identity is cleared', async () => {
    mock.reply('account_emblem', { hold: true }).reply('pref_remove', { value: null });
    const first = store.fetchEmblem('Vel', 'public');
    const again = store.fetchEmblem('Vel', 'public');
    store.fetchEmblem('Vel', 'ptr');
    store.fetchEmblem('Ash', 'public');
    await settle();
    expect(mock.callsOf('account_emblem').map((c) => c.args)).toEqual([
      { name: 'Vel', realm: 'public' },
      { name: 'Vel', realm: 'ptr' },
      { name: 'Ash', realm: 'public' },
    ]);
    mock.settle('account_emblem', { value: 'e-42' });
    expect(await first).toBe('e-42');
    expect(await again).toBe('e-42');
    await store.clearIdentity();
    store.fetchEmblem('Vel', 'public');
    await settle();
    expect(mock.callsOf('account_emblem')).toHaveLength(4);
  });

  it.each([
    [{ value: 7 }, 7],
    [{ value: '' }, 0],
    [{ value: null }, 0],
    [{ value: { id: 7 } }, 0],
    [{ error: 'emblem request failed: 500' }, 0],
  ])('yield %j as %s', async (reply, id) => {
    mock.reply('account_emblem', reply);
    expect(await store.fetchEmblem('Vel', 'public')).toBe(id);
  });

  it('have their image under the site address, the identifier kept to one path segment', () => {
    expect(emblemUrl(7)).toBe(`${SITE_ADDRESS}/rest/icons/emblems/7/emblem.png`);
    expect(emblemUrl('../x')).toBe(`${SITE_ADDRESS}/rest/icons/emblems/..%2Fx/emblem.png`);
  });
});

describe('identity preferences', () => {
  it('loads the stored realm and both characters', async () => {
    mock
      .reply('pref_get', { value: 'ptr' }, { key: 'qz_realm' })
      .reply('pref_get', { value: 'Vel' }, { key: 'qz_character_public' })
      .reply('pref_get', { value: '' }, { key: 'qz_character_ptr' });
    await store.loadIdentityPrefs();
    expect(store.realm).toBe('ptr');
    expect(store.characterByRealm).toEqual({ public: 'Vel', ptr: '' });
  });

  it('stops at the first failure, keeping what it read', async () => {
    mock
      .reply('pref_get', { value: 'anything' }, { key: 'qz_realm' })
      .reply('pref_get', { error: 'store: corrupt' }, { key: 'qz_character_public' });
    await store.loadIdentityPrefs();
    expect(store.realm).toBe('public');
    expect(mock.callsOf('pref_get')).toHaveLength(2);
  });
});

describe('selectCharacter', () => {
  beforeEach(() => {
    store.user = { name: 'Vel' };
    mock.reply('pref_set', { value: null }).reply('chat_watch_start', { value: null });
  });

  it('acts as the character, stores the choice and moves the chat watch with the realm', async () => {
    await store.selectCharacter('ptr', 'Ash');
    expect([store.realm, store.character, store.actingName]).toEqual(['ptr', 'Ash', 'Ash']);
    expect(mock.callsOf('pref_set').map((c) => c.args)).toEqual([
      { key: 'qz_realm', value: 'ptr' },
      { key: 'qz_character_ptr', value: 'Ash' },
    ]);
    expect(mock.callsOf('chat_watch_start').map((c) => c.args)).toEqual([{ realm: 'ptr' }]);
    expect(messages()).toEqual(['Acting as Ash (PTR).']);
    expect(store.chatIdentityGen).toBe(1);
    await store.selectCharacter('ptr', 'Bo');
    expect(mock.callsOf('chat_watch_start')).toHaveLength(1);
    expect(messages()).toEqual(['Acting as Ash (PTR).', 'Acting as Bo (PTR).']);
  });

  it('does nothing for the pair already in force', async () => {
    store.characterByRealm.public = 'Vel';
    await store.selectCharacter('public', 'Vel');
    expect(mock.calls).toHaveLength(0);
    expect(messages()).toEqual([]);
    expect(store.chatIdentityGen).toBe(0);
  });

  it('reopens an open chat window for the new identity', async () => {
    store.chatPopout = true;
    store.chatWindowOpen = true;
    mock.reply('close_chat_window', { value: null }).reply('open_chat_window', { value: null });
    await store.selectCharacter('public', 'Ash');
    expect(mock.commands().slice(-2)).toEqual(['close_chat_window', 'open_chat_window']);
    expect(mock.callsOf('open_chat_window')[0].args.options).toMatchObject({
      realm: 'public',
      char: 'Ash',
      room: 'lobby',
      transparent: false,
    });
    expect(store.chatWindowOpen).toBe(true);
    expect(store.chatWindowSwapping).toBe(false);
  });
});

describe('derived names', () => {
  it('act as the character, else the realm account, else the user', () => {
    expect(store.actingName).toBe('');
    store.user = { name: 'Vel' };
    expect(store.actingName).toBe('Vel');
    store.accounts = { public: { botName: 'VelBot', aliases: ['', 'Ash'] }, ptr: null };
    expect(store.actingName).toBe('VelBot');
    store.characterByRealm.public = 'Ash';
    expect(store.actingName).toBe('Ash');
    store.accounts = {
      public: { botName: 'VelBot', aliases: ['', 'Ash'] },
      ptr: { botName: 'PtrBot', aliases: ['Cy'] },
    };
    expect(store.characterRows).toEqual([
      { realm: 'public', name: 'VelBot' },
      { realm: 'public', name: 'Ash' },
      { realm: 'ptr', name: 'PtrBot' },
      { realm: 'ptr', name: 'Cy' },
    ]);
  });
});
