// Feature flags on a fake clock: fetched at once and every minute, started over when the user or
// the realm changes, the known flags put on the document and kept for the shell, the session id,
// and the theme that follows the seasonal flag.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MockBackend } from '$lib/testing/mock-backend';
import { settle } from '$lib/testing/settle';
import { FLAGS_KEY, FLAGS_SESSION_KEY, flagsSessionId, refreshFeatureFlags } from './feature-flags';
import { followFeatureFlags } from './flag-refresh.svelte';
import { LauncherStore } from './store.svelte';
import { applyTheme, themeState } from './theme.svelte';

let mock: MockBackend;
let store: LauncherStore;
let stop: (() => void) | null = null;
const root = document.documentElement;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
  localStorage.clear();
  root.removeAttribute('data-halloween');
  themeState.choice = null;
  applyTheme();
  mock = new MockBackend(document).reply('feature_flags', { value: [] });
  store = new LauncherStore();
});

afterEach(() => {
  stop?.();
  stop = null;
  mock.remove();
  vi.useRealTimers();
});

/** When feature_flags was called (ms on the fake clock) and for which realm. */
function fetches(): [number, unknown][] {
  return mock.callsOf('feature_flags').map((c) => [c.at, c.args.realm]);
}

describe('the refresh', () => {
  it('fetches at 0, 60 and 120 s and starts over when the realm changes', async () => {
    stop = followFeatureFlags(store);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fetches()).toEqual([
      [0, 'public'],
      [60_000, 'public'],
      [120_000, 'public'],
    ]);
    await vi.advanceTimersByTimeAsync(10_000);
    store.realm = 'ptr';
    flushSync();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetches().slice(3)).toEqual([
      [130_000, 'ptr'],
      [190_000, 'ptr'],
    ]);
  });

  it('starts over when the signed-in user changes, and stops when told', async () => {
    stop = followFeatureFlags(store);
    await vi.advanceTimersByTimeAsync(30_000);
    store.user = { name: 'Vel' };
    flushSync();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetches().map(([at]) => at)).toEqual([0, 30_000, 90_000]);
    stop();
    stop = null;
    await vi.advanceTimersByTimeAsync(300_000);
    expect(fetches()).toHaveLength(3);
  });

  it('sends one random session id, kept under qz_flags_session', async () => {
    stop = followFeatureFlags(store);
    await vi.advanceTimersByTimeAsync(60_000);
    const ids = mock.callsOf('feature_flags').map((c) => c.args.sessionId);
    expect(ids[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(ids[1]).toBe(ids[0]);
    expect(localStorage.getItem(FLAGS_SESSION_KEY)).toBe(ids[0]);
  });
});

describe('one refresh', () => {
  it('puts the known flags on the document, keeps them for the shell and applies the theme', async () => {
    mock.reply('feature_flags', { value: ['beta-ui', 'halloween'] });
    await refreshFeatureFlags('public');
    expect(root.hasAttribute('data-halloween')).toBe(true);
    expect(root.hasAttribute('data-beta-ui')).toBe(false);
    expect(localStorage.getItem(FLAGS_KEY)).toBe('halloween');
    expect(themeState.spooky).toBe(true);
    expect(root.getAttribute('data-theme')).toBe('halloween');
  });

  it('removes the seasonal flag when the answer names only unknown flags', async () => {
    root.setAttribute('data-halloween', '');
    mock.reply('feature_flags', { value: ['beta-ui'] });
    await refreshFeatureFlags('public');
    expect(root.hasAttribute('data-halloween')).toBe(false);
    expect(localStorage.getItem(FLAGS_KEY)).toBe('');
    expect(root.getAttribute('data-theme')).toBe('light');
  });

  it.each([[{ error: 'feature flag request failed: timeout' }], [{ value: 'halloween' }]])(
    'changes nothing when the command answers %j',
    async (reply) => {
      root.setAttribute('data-halloween', '');
      localStorage.setItem(FLAGS_KEY, 'halloween');
      mock.reply('feature_flags', reply);
      await refreshFeatureFlags('public');
      await settle();
      expect(root.hasAttribute('data-halloween')).toBe(true);
      expect(localStorage.getItem(FLAGS_KEY)).toBe('halloween');
    },
  );

  it('answers an empty session id when local storage fails', () => {
    const getItem = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    try {
      expect(flagsSessionId()).toBe('');
    } finally {
      getItem.mockRestore();
    }
  });
});
