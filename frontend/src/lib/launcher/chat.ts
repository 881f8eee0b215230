// The store's chat and news operations that the header and the backend's events reach: the chat
// watch in the backend, the chat placement preference, opening chat at a room, the two panel
// toggles, and the chat window's identity swap.

import { readText } from './answers';
import { call } from './backend';
import { errorText } from './errors';
import { NO_UNREAD, type LauncherState, type Realm } from './state.svelte';
import { themeState } from './theme.svelte';

/** What the chat and news operations use of the page's store (LauncherStore). */
export interface ChatStore extends LauncherState {
  addLog(message: string): void;
}

const POPOUT_KEY = 'chat_popout';

/** The options the chat page is opened with. */
export function chatEmbedOptions(
  transparent: boolean,
  realm: Realm = 'public',
  character = '',
  room = 'lobby',
): Record<string, unknown> {
  const background = transparent
    ? ''
    : getComputedStyle(document.documentElement).getPropertyValue('--twc-background').trim() ||
      '#dcf0ff';
  return {
    theme: themeState.resolved,
    transparent,
    background,
    fontSize: 14,
    padding: 0.5,
    layout: 'auto',
    breakpoint: 560,
    channels: true,
    header: true,
    composer: true,
    room,
    realm,
    char: character,
    lang: 'en',
    origin: '*',
  };
}

export async function startChatWatch(s: ChatStore): Promise<void> {
  if (!s.user) return;
  await call('chat_watch_start', { realm: s.realm }).catch(() => {});
}

export async function stopChatWatch(s: ChatStore): Promise<void> {
  s.chatUnread = { ...NO_UNREAD };
  await call('chat_watch_stop').catch(() => {});
}

export async function refreshChatUnread(s: ChatStore): Promise<void> {
  if (s.chatEmbedLive) return;
  await call('chat_refresh_unread').catch(() => {});
}

export async function loadChatPopoutPref(s: ChatStore): Promise<void> {
  try {
    s.chatPopout = (await call('pref_get', { key: POPOUT_KEY }, readText)) !== '';
  } catch {
    // Chat stays embedded.
  }
}

/** Chat opens in its own window (true) or in the side panel (false); the other one closes. */
export async function setChatPopout(s: ChatStore, value: boolean): Promise<void> {
  if (value === s.chatPopout) return;
  s.chatPopout = value;
  await call('pref_set', { key: POPOUT_KEY, value: value ? '1' : '' }).catch(() => {});
  if (value) s.chatOpen = false;
  else await call('close_chat_window').catch(() => {});
}

async function openChatWindow(s: ChatStore, room?: string): Promise<void> {
  const options = chatEmbedOptions(false, s.realm, s.character, room);
  await call('open_chat_window', { options });
  s.chatWindowOpen = true;
}

/** The header's chat button. */
export async function toggleChat(s: ChatStore): Promise<void> {
  if (s.chatPopout) {
    await openChatWindow(s).catch((error) => s.addLog(`Chat: ${errorText(error)}`));
    return;
  }
  s.chatOpen = !s.chatOpen;
  if (!s.chatOpen) return;
  s.chatMounted = true;
  s.newsOpen = false;
}

/** The header's news button. */
export function toggleNews(s: ChatStore): void {
  s.newsOpen = !s.newsOpen;
  if (!s.newsOpen) return;
  s.newsMounted = true;
  s.chatOpen = false;
}

/** Shows chat at `room` (a toast was clicked). */
export async function openChatAt(s: ChatStore, room: string): Promise<void> {
  if (s.chatPopout) {
    const opening = s.chatWindowOpen
      ? call('chat_window_select', { room })
      : openChatWindow(s, room);
    await opening.catch((error) => s.addLog(`Chat: ${errorText(error)}`));
    return;
  }
  s.chatPendingRoom = room;
  s.chatMounted = true;
  s.newsOpen = false;
  s.chatOpen = true;
}

/** The player acts as someone else: the chat follows, reopening its own window when open. */
export async function applyChatIdentity(s: ChatStore): Promise<void> {
  s.chatIdentityGen += 1;
  if (!s.chatPopout || !s.chatWindowOpen) return;
  s.chatWindowSwapping = true;
  try {
    await call('close_chat_window');
    await openChatWindow(s);
  } catch (error) {
    s.addLog(`Chat: ${errorText(error)}`);
    s.chatWindowOpen = false;
  } finally {
    s.chatWindowSwapping = false;
  }
}
