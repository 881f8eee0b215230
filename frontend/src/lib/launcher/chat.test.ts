// The chat placement preference and the chat button while chat opens in its own window.
import { describe, expect, it } from 'vitest';
import { freshStorePerTest, messages, mock, store } from '$lib/testing/store-fixture';

freshStorePerTest([
  { cmd: 'pref_set', reply: { value: null } },
  { cmd: 'close_chat_window', reply: { value: null } },
]);

describe('setChatPopout', () => {
  it('on: stores "1" and closes the embedded panel', async () => {
    await store.toggleChat();
    expect(store.chatOpen).toBe(true);
    await store.setChatPopout(true);
    expect(store.chatPopout).toBe(true);
    expect(store.chatOpen).toBe(false);
    expect(mock.commands()).toEqual(['pref_set']);
    expect(mock.callsOf('pref_set')[0].args).toEqual({ key: 'chat_popout', value: '1' });
  });

  it('off: stores the empty text and closes the chat window', async () => {
    store.chatPopout = true;
    await store.setChatPopout(false);
    expect(store.chatPopout).toBe(false);
    expect(mock.commands()).toEqual(['pref_set', 'close_chat_window']);
    expect(mock.callsOf('pref_set')[0].args).toEqual({ key: 'chat_popout', value: '' });
  });

  it.each([true, false])('does nothing when already %s', async (value) => {
    store.chatPopout = value;
    await store.setChatPopout(value);
    expect(mock.commands()).toEqual([]);
  });

  it('ignores failures of the preference and of closing the window', async () => {
    mock.reply('pref_set', { error: 'store: disk full' });
    mock.reply('close_chat_window', { error: 'no such window' });
    store.chatPopout = true;
    await store.setChatPopout(false);
    expect(store.chatPopout).toBe(false);
    expect(messages()).toEqual([]);
  });
});

describe('the chat button with chat in its own window', () => {
  it('logs the failure of a backend without the chat window, leaving it closed', async () => {
    store.chatPopout = true;
    await store.toggleChat();
    expect(messages()).toEqual(['Chat: not implemented: open_chat_window']);
    expect(store.chatWindowOpen).toBe(false);
    expect(store.chatOpen).toBe(false);
  });
});
