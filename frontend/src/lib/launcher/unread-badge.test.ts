// The chat button's unread badge: which pills it draws, what its front pill and label say, and
// when the button carries none.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { freshStorePerTest, store } from '$lib/testing/store-fixture';
import HeaderButtons from './components/HeaderButtons.svelte';
import { unreadBadge } from './unread-badge';

freshStorePerTest();

describe('unreadBadge', () => {
  it.each([
    [{ lobby: 0, guild: 0, pm: 150 }, [['pm', '99+']], false, '150 unread private'],
    [{ lobby: 0, guild: 0, pm: 99 }, [['pm', '99']], false, '99 unread private'],
    [{ lobby: 3, guild: 0, pm: 0 }, [['lobby', '']], true, '3 unread lobby'],
    [{ lobby: 0, guild: 100, pm: 0 }, [['guild', '99+']], false, '100 unread guild'],
    [
      { lobby: 1, guild: 5, pm: 2 },
      [
        ['pm', '2'],
        ['guild', '5'],
        ['lobby', ''],
      ],
      false,
      '2 unread private, 5 unread guild, 1 unread lobby',
    ],
    [
      { lobby: 4, guild: 1, pm: 0 },
      [
        ['guild', '1'],
        ['lobby', ''],
      ],
      false,
      '1 unread guild, 4 unread lobby',
    ],
  ])('%j: pills %j, dot %s, "%s"', (unread, pills, dot, label) => {
    expect(unreadBadge(unread)).toEqual({
      pills: pills.map(([kind, text]) => ({ kind, text })),
      dot,
      label,
    });
  });

  it('is none when nothing is unread', () => {
    expect(unreadBadge({ lobby: 0, guild: 0, pm: 0 })).toBeNull();
  });
});

describe('the chat button', () => {
  let buttons: ReturnType<typeof mount> | null = null;

  afterEach(() => {
    if (buttons) unmount(buttons);
    buttons = null;
    document.body.replaceChildren();
  });

  function badge(): Element | null {
    return document.querySelector(
      'button[aria-label="Open chat"] [role="img"], button[aria-label="Close chat"] [role="img"]',
    );
  }

  it.each([
    ['nothing is unread', {}, false],
    ['something is unread', { chatUnread: { lobby: 0, guild: 5, pm: 2 } }, true],
    [
      'the embedded chat is open',
      { chatUnread: { lobby: 1, guild: 0, pm: 0 }, chatOpen: true },
      false,
    ],
    [
      'the chat window is open',
      { chatUnread: { lobby: 1, guild: 0, pm: 0 }, chatWindowOpen: true },
      false,
    ],
  ])('carries a badge when %s: %s', (_name, fields, shown) => {
    Object.assign(store, fields);
    buttons = mount(HeaderButtons, { target: document.body, props: { store } });
    flushSync();
    expect(badge() !== null).toBe(shown);
    if (shown) {
      expect(badge()?.getAttribute('aria-label')).toBe('2 unread private, 5 unread guild');
      expect(badge()?.getAttribute('title')).toBe('2 unread private, 5 unread guild');
      expect([...(badge()?.children ?? [])].map((pill) => pill.textContent)).toEqual(['2', '5']);
    }
  });
});
