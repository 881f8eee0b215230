// The embedded chat panel against the mock backend on fake timers: the chat page's address, what
// each frame message does when it comes from the chat page and when it does not, the 20 s wait
// for "ready", hiding and unloading, the room to select, the reloads, and a backend or a frame
// that misbehaves.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_TIMEOUT_MS } from '$lib/bridge';
import { settle } from '$lib/testing/settle';
import { freshStorePerTest, messages, mock, store } from '$lib/testing/store-fixture';
import {
  CHAT_HIDE_MS,
  CHAT_LOAD_MS,
  CHAT_ORIGIN,
  CHAT_PAGE_URL,
  EmbeddedChat,
} from './chat-embed.svelte';
import { themeState } from './theme.svelte';

freshStorePerTest();

const TOKEN = 'tok-9f3a';
let chat: EmbeddedChat;
let stop: (() => void) | null;
/** What the panel sent to the frame: [message, target origin]. */
let posted: [unknown, string][];

beforeEach(() => {
  vi.useFakeTimers();
  store.user = { name: 'Vel' };
  mock.reply('auth_chat_token', { value: TOKEN }).reply('chat_refresh_unread', { value: null });
  posted = [];
  chat = new EmbeddedChat(store);
  chat.frame = { postMessage: (m: unknown, o: string) => posted.push([m, o]) } as unknown as Window;
  stop = chat.mount();
});

afterEach(() => {
  stop?.();
  stop = null;
});

/** Opens the panel the way the chat button does and lets the chat page's address arrive. */
async function open() {
  store.chatMounted = true;
  store.chatOpen = true;
  await settle();
}

function fromFrame(data: unknown, origin = CHAT_ORIGIN) {
  window.dispatchEvent(new MessageEvent('message', { data, origin }));
}

function sent() {
  return posted.map(([message]) => message);
}

describe('loading', () => {
  it('opens the chat page with the options and the token last in the address fragment', async () => {
    store.realm = 'ptr';
    store.characterByRealm.ptr = 'Cinder';
    await open();
    expect(chat.phase).toBe('loading');
    const [page, fragment] = chat.src.split('#');
    expect(page).toBe(CHAT_PAGE_URL);
    expect(fragment).toBe(encodeURIComponent(decodeURIComponent(fragment)));
    const options = JSON.parse(decodeURIComponent(fragment));
    expect(options).toMatchObject({
      transparent: true,
      background: '',
      realm: 'ptr',
      char: 'Cinder',
      room: 'lobby',
      theme: themeState.resolved,
      token: TOKEN,
    });
    expect(Object.keys(options).at(-1)).toBe('token');
    expect(mock.callsOf('auth_chat_token')).toHaveLength(1);
  });

  it('says "error" at 20,000 ms without "ready", not at 19,999', async () => {
    await open();
    await vi.advanceTimersByTimeAsync(CHAT_LOAD_MS - 1);
    expect(chat.phase).toBe('loading');
    await vi.advanceTimersByTimeAsync(1);
    expect(chat.phase).toBe('error');
    await chat.load();
    expect(chat.phase).toBe('loading');
    expect(mock.callsOf('auth_chat_token')).toHaveLength(2);
  });

  it.each([
    ['a rejection', { error: 'SessionExpired' }],
    ['an answer that is not a text', { value: { token: TOKEN } }],
  ] as const)('is signed out on %s, and logs nothing', async (_name, reply) => {
    mock.reply('auth_chat_token', reply);
    await open();
    expect(chat.phase).toBe('signed-out');
    expect(chat.src).toBe('');
    expect(messages()).toEqual([]);
  });

  it('waits out a token request that hangs until the bridge gives up, then is signed out', async () => {
    mock.reply('auth_chat_token', { hold: true });
    await open();
    expect(chat.phase).toBe('loading');
    await vi.advanceTimersByTimeAsync(DEFAULT_TIMEOUT_MS);
    expect(chat.phase).toBe('signed-out');
    expect(messages()).toEqual([]);
  });

  it('drops a token that arrives after a newer load began', async () => {
    mock.reply('auth_chat_token', { hold: true });
    await open();
    mock.reply('auth_chat_token', { value: 'tok-new' });
    await chat.load();
    expect(chat.src).toContain('tok-new');
    mock.settle('auth_chat_token', { value: 'tok-old' });
    await settle();
    expect(chat.src).toContain('tok-new');
  });

  it.each([
    ['the player acts as someone else', () => (store.chatIdentityGen += 1)],
    ['the user changes', () => (store.user = { name: 'Ash' })],
    [
      'the theme changes',
      () => (themeState.resolved = themeState.resolved === 'dark' ? 'light' : 'dark'),
    ],
  ])('loads again when %s', async (_name, change) => {
    await open();
    fromFrame({ source: 'quor-chat', type: 'ready' });
    expect(store.chatEmbedLive).toBe(true);
    change();
    await settle();
    expect(mock.callsOf('auth_chat_token')).toHaveLength(2);
    expect(chat.phase).toBe('loading');
    expect(store.chatEmbedLive).toBe(false);
  });
});

interface Row {
  type: string;
  data: Record<string, unknown>;
  /** Brings the panel to the state the message is tested in. */
  before: () => Promise<void>;
  /** What is true afterwards when the message was taken (or not). */
  after: (taken: boolean) => Promise<void>;
}

const live = async () => {
  await open();
  fromFrame({ source: 'quor-chat', type: 'ready' });
  posted = [];
};

const ROWS: Row[] = [
  {
    type: 'ready',
    data: { type: 'ready' },
    before: open,
    after: async (taken) => {
      expect(chat.phase).toBe(taken ? 'live' : 'loading');
      expect(store.chatEmbedLive).toBe(taken);
      await vi.advanceTimersByTimeAsync(CHAT_LOAD_MS);
      expect(chat.phase).toBe(taken ? 'live' : 'error');
      expect(sent()).toEqual([]);
    },
  },
  {
    type: 'unread',
    data: {
      type: 'unread',
      channels: [
        { key: 'pm-x', unread: 2 },
        { key: 'lobby', unread: 1 },
      ],
    },
    before: live,
    after: async (taken) => {
      expect(store.chatUnread).toEqual(
        taken ? { lobby: 1, guild: 0, pm: 2 } : { lobby: 0, guild: 0, pm: 0 },
      );
      expect(chat.phase).toBe('live');
    },
  },
  {
    type: 'token-request',
    data: { type: 'token-request' },
    before: live,
    after: async (taken) => {
      await settle();
      expect(mock.callsOf('auth_chat_token')).toHaveLength(taken ? 2 : 1);
      expect(posted).toEqual(taken ? [[{ type: 'token', token: TOKEN }, CHAT_ORIGIN]] : []);
    },
  },
  {
    type: 'visible',
    data: { type: 'visible', visible: false },
    before: async () => {
      await live();
      store.chatOpen = false;
      await settle();
      posted = [];
    },
    after: async (taken) => {
      await vi.advanceTimersByTimeAsync(CHAT_HIDE_MS);
      expect(chat.src === '').toBe(!taken);
      expect(mock.callsOf('chat_refresh_unread')).toHaveLength(taken ? 0 : 1);
    },
  },
  {
    type: 'closing',
    data: { type: 'closing' },
    before: live,
    after: async (taken) => {
      expect(chat.phase).toBe(taken ? 'loading' : 'live');
      expect(store.chatEmbedLive).toBe(!taken);
    },
  },
];

const SENDERS = [
  ['the chat page', CHAT_ORIGIN, 'quor-chat', true],
  ['another origin', 'https://elsewhere.invalid', 'quor-chat', false],
  ['the chat origin without the source', CHAT_ORIGIN, 'quor-news', false],
  ['another origin without the source', 'http://127.0.0.1:9', undefined, false],
] as const;

describe.each(ROWS)('the message "$type"', (row) => {
  it.each(SENDERS)('from %s', async (_name, origin, source, taken) => {
    await row.before();
    fromFrame({ ...row.data, source }, origin);
    await row.after(taken);
  });
});

describe('unread counts from the frame', () => {
  it.each([
    ['guild-a', [{ key: 'guild-a', unread: 4 }], { lobby: 0, guild: 4, pm: 0 }],
    ['pm-x', [{ key: 'pm-x', unread: 2 }], { lobby: 0, guild: 0, pm: 2 }],
    ['lobby', [{ key: 'lobby', unread: 7 }], { lobby: 7, guild: 0, pm: 0 }],
    ['trade', [{ key: 'trade', unread: 1 }], { lobby: 1, guild: 0, pm: 0 }],
    [
      'all four',
      [
        { key: 'guild-a', unread: 4 },
        { key: 'guild-b', unread: 1 },
        { key: 'pm-x', unread: 2 },
        { key: 'lobby', unread: 7 },
        { key: 'trade', unread: 1 },
      ],
      { lobby: 8, guild: 5, pm: 2 },
    ],
    ['no list', undefined, { lobby: 0, guild: 0, pm: 0 }],
    ['a list that is not one', { 'pm-x': 3 }, { lobby: 0, guild: 0, pm: 0 }],
    [
      'entries it cannot count',
      [
        { key: 'pm-x', unread: '3' },
        { key: 'pm-y', unread: 1.5 },
        { key: 'pm-z', unread: -1 },
        { key: 'lobby', unread: null },
        { key: 7, unread: 2 },
        { unread: 2 },
        'pm-x',
        null,
        { key: 'guild-a', unread: 3 },
      ],
      { lobby: 0, guild: 3, pm: 0 },
    ],
  ])('sums %s', async (_name, channels, sums) => {
    await live();
    store.chatUnread = { lobby: 9, guild: 9, pm: 9 };
    fromFrame({ source: 'quor-chat', type: 'unread', channels });
    expect(store.chatUnread).toEqual(sums);
  });

  it("keeps its counts over the backend's while live, and the backend's take over after unloading", async () => {
    await store.setupListeners();
    await live();
    fromFrame({ source: 'quor-chat', type: 'unread', channels: [{ key: 'pm-x', unread: 2 }] });
    mock.emit('chat_unread', { lobby: 5, guild: 0, pm: 0 });
    await settle();
    expect(store.chatUnread).toEqual({ lobby: 0, guild: 0, pm: 2 });
    store.chatOpen = false;
    await vi.advanceTimersByTimeAsync(CHAT_HIDE_MS);
    expect(mock.callsOf('chat_refresh_unread')).toHaveLength(1);
    mock.emit('chat_unread', { lobby: 5, guild: 0, pm: 0 });
    await settle();
    expect(store.chatUnread).toEqual({ lobby: 5, guild: 0, pm: 0 });
  });

  it('takes 1,000 messages in a burst, the last one counting', async () => {
    await live();
    for (let i = 1; i <= 1000; i++)
      fromFrame({ source: 'quor-chat', type: 'unread', channels: [{ key: 'lobby', unread: i }] });
    expect(store.chatUnread).toEqual({ lobby: 1000, guild: 0, pm: 0 });
  });

  it.each([
    null,
    'ready',
    42,
    ['ready'],
    { source: 'quor-chat' },
    { source: 'quor-chat', type: 'dance' },
    { source: 'quor-chat', type: 'visible', visible: 'no' },
  ])('ignores %j', async (data) => {
    await open();
    fromFrame(data);
    expect(chat.phase).toBe('loading');
    expect(store.chatEmbedLive).toBe(false);
    expect(sent()).toEqual([]);
  });
});

describe('showing and hiding', () => {
  it('tells the frame it is hidden, and unloads it 400 ms later', async () => {
    await live();
    store.chatUnread = { lobby: 3, guild: 0, pm: 0 };
    store.chatOpen = false;
    await settle();
    expect(posted).toEqual([[{ type: 'visible', visible: false }, CHAT_ORIGIN]]);
    await vi.advanceTimersByTimeAsync(CHAT_HIDE_MS - 1);
    expect(chat.src).not.toBe('');
    await vi.advanceTimersByTimeAsync(1);
    expect(chat.src).toBe('');
    expect(chat.phase).toBe('loading');
    expect(store.chatEmbedLive).toBe(false);
    expect(mock.callsOf('chat_refresh_unread')).toHaveLength(1);
  });

  it('keeps the frame when shown again within 400 ms, telling it it is visible', async () => {
    await live();
    store.chatOpen = false;
    await settle();
    store.chatOpen = true;
    await settle();
    await vi.advanceTimersByTimeAsync(CHAT_HIDE_MS);
    expect(sent()).toEqual([
      { type: 'visible', visible: false },
      { type: 'visible', visible: true },
    ]);
    expect(chat.phase).toBe('live');
    expect(mock.callsOf('auth_chat_token')).toHaveLength(1);
  });

  it('loads again when shown after unloading', async () => {
    await live();
    store.chatOpen = false;
    await vi.advanceTimersByTimeAsync(CHAT_HIDE_MS);
    store.chatOpen = true;
    await settle();
    expect(mock.callsOf('auth_chat_token')).toHaveLength(2);
    expect(chat.src).toContain(encodeURIComponent(TOKEN));
  });

  it('ignores a token that arrives after the frame was unloaded', async () => {
    await live();
    mock.reply('auth_chat_token', { hold: true });
    fromFrame({ source: 'quor-chat', type: 'token-request' });
    store.chatOpen = false;
    await vi.advanceTimersByTimeAsync(CHAT_HIDE_MS);
    expect(chat.src).toBe('');
    mock.settle('auth_chat_token', { value: 'late' });
    await settle();
    expect(sent()).toEqual([{ type: 'visible', visible: false }]);
  });

  it('changes nothing once the panel is gone', async () => {
    await live();
    stop?.();
    stop = null;
    expect(store.chatEmbedLive).toBe(false);
    fromFrame({ source: 'quor-chat', type: 'unread', channels: [{ key: 'pm-x', unread: 2 }] });
    fromFrame({ source: 'quor-chat', type: 'ready' });
    store.chatOpen = false;
    await vi.advanceTimersByTimeAsync(CHAT_LOAD_MS);
    expect(store.chatUnread).toEqual({ lobby: 0, guild: 0, pm: 0 });
    expect(store.chatEmbedLive).toBe(false);
    expect(sent()).toEqual([]);
  });
});

describe('the room to select', () => {
  it('is sent once, after "ready"', async () => {
    await store.openChatAt('pm-x');
    await settle();
    expect(sent()).toEqual([]);
    fromFrame({ source: 'quor-chat', type: 'ready' });
    await settle();
    fromFrame({ source: 'quor-chat', type: 'closing' });
    fromFrame({ source: 'quor-chat', type: 'ready' });
    await settle();
    expect(sent()).toEqual([{ type: 'select', room: 'pm-x' }]);
    expect(store.chatPendingRoom).toBeNull();
  });

  it('is sent at once when the chat is already live', async () => {
    await live();
    await store.openChatAt('guild-a');
    await settle();
    expect(posted).toEqual([[{ type: 'select', room: 'guild-a' }, CHAT_ORIGIN]]);
  });
});
