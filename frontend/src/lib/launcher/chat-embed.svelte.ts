// The embedded chat panel's life: loading the chat page with a fresh token, the 20 s wait for its
// "ready", hiding and unloading it 400 ms after the panel closes (unless the chat asks to stay),
// reloading when the player acts as someone else or the theme changes, and the window messages it
// exchanges with the page. Only messages from the chat page's origin that name the chat as their
// source are taken, and what goes to the frame names that origin as its target.
//
// The panel's component makes one EmbeddedChat the first time the panel is shown and keeps it for
// the page's life; the component hands it the frame's window through `frame`.

import { untrack } from 'svelte';
import { readText } from './answers';
import { call } from './backend';
import { chatEmbedOptions } from './chat';
import { readChatMessage, type ChatFrameMessage, type ToChatFrame } from './chat-messages';
import { siteUrl } from './site';
import type { LauncherState } from './state.svelte';
import { themeState } from './theme.svelte';

export type ChatPhase = 'loading' | 'live' | 'error' | 'signed-out';

/** What the panel uses of the page's store (LauncherStore). */
export interface EmbeddedChatStore extends LauncherState {
  refreshChatUnread(): Promise<void>;
}

export const CHAT_PAGE_URL = siteUrl('/Chat/embed/');
/** The only origin whose messages the panel takes, and the target of what it sends. */
export const CHAT_ORIGIN = new URL(CHAT_PAGE_URL).origin;
/** How long the chat page has to say "ready". */
export const CHAT_LOAD_MS = 20_000;
/** How long a hidden chat stays loaded unless it asks to stay. */
export const CHAT_HIDE_MS = 400;

/** A chat token, or null: any failure of the command counts as no token. */
async function chatToken(): Promise<string | null> {
  try {
    return await call('auth_chat_token', undefined, readText);
  } catch {
    return null;
  }
}

export class EmbeddedChat {
  /** The frame's address; empty while unloaded. */
  src = $state('');
  phase = $state<ChatPhase>('loading');
  /** The frame's window, set by the component while the frame exists. */
  frame: Window | null = null;

  #s: EmbeddedChatStore;
  #generation = 0;
  #loadTimer: ReturnType<typeof setTimeout> | null = null;
  #hideTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(store: EmbeddedChatStore) {
    this.#s = store;
  }

  /** Loads the chat page again with a fresh token (also the placeholder's "Retry"). */
  async load(): Promise<void> {
    const s = this.#s;
    const generation = ++this.#generation;
    this.#clearLoadTimer();
    this.phase = 'loading';
    s.chatEmbedLive = false;
    this.src = '';
    const token = await chatToken();
    if (generation !== this.#generation) return;
    if (token === null) {
      this.phase = 'signed-out';
      return;
    }
    const options = { ...chatEmbedOptions(true, s.realm, s.character), token };
    this.src = `${CHAT_PAGE_URL}#${encodeURIComponent(JSON.stringify(options))}`;
    this.#loadTimer = setTimeout(() => {
      this.#loadTimer = null;
      if (generation === this.#generation && this.phase === 'loading') this.phase = 'error';
    }, CHAT_LOAD_MS);
  }

  /** Lets go of the chat page, so that the backend's unread counts take over again. */
  unload(): void {
    this.#clearHideTimer();
    this.#clearLoadTimer();
    this.#generation += 1;
    if (this.src === '') return;
    this.src = '';
    this.phase = 'loading';
    this.#s.chatEmbedLive = false;
    void this.#s.refreshChatUnread();
  }

  /**
   * Starts following the store: showing, hiding, the pending room and the reloads; listens to
   * the window's messages. Answers the operation that stops all of it.
   */
  mount(): () => void {
    const s = this.#s;
    const onMessage = (event: MessageEvent) => this.#onMessage(event);
    window.addEventListener('message', onMessage);
    const stopEffects = $effect.root(() => {
      // Showing, each time the panel opens.
      $effect(() => {
        if (s.chatOpen) untrack(() => this.#show());
      });
      // Hiding, while the panel is closed with the chat page loaded.
      $effect(() => {
        if (!s.chatOpen && this.src !== '') untrack(() => this.#hide());
      });
      // The room to select once the chat is live.
      $effect(() => {
        const room = s.chatPendingRoom;
        if (room === null || this.phase !== 'live') return;
        untrack(() => {
          this.#post({ type: 'select', room });
          s.chatPendingRoom = null;
        });
      });
      // Reloads for a new identity or theme.
      let previous: string | null = null;
      $effect(() => {
        const key = `${s.user?.name ?? ''}#${s.chatIdentityGen}|${themeState.resolved}`;
        const changed = previous !== null && previous !== key;
        previous = key;
        if (changed) untrack(() => this.src !== '' && void this.load());
      });
    });
    return () => {
      window.removeEventListener('message', onMessage);
      stopEffects();
      this.#clearHideTimer();
      this.#clearLoadTimer();
      s.chatEmbedLive = false;
    };
  }

  #show(): void {
    this.#clearHideTimer();
    if (this.src !== '') this.#post({ type: 'visible', visible: true });
    else void this.load();
  }

  #hide(): void {
    if (this.#hideTimer !== null) return;
    this.#post({ type: 'visible', visible: false });
    this.#hideTimer = setTimeout(() => {
      this.#hideTimer = null;
      this.unload();
    }, CHAT_HIDE_MS);
  }

  #onMessage(event: MessageEvent): void {
    if (event.origin !== CHAT_ORIGIN) return;
    const message = readChatMessage(event.data);
    if (message) this.#take(message);
  }

  #take(message: ChatFrameMessage): void {
    const s = this.#s;
    switch (message.type) {
      case 'ready':
        this.#clearLoadTimer();
        this.phase = 'live';
        if (s.chatPendingRoom !== null) {
          this.#post({ type: 'select', room: s.chatPendingRoom });
          s.chatPendingRoom = null;
        }
        s.chatEmbedLive = true;
        break;
      case 'unread':
        s.chatUnread = message.unread;
        break;
      case 'token-request':
        void this.#sendToken();
        break;
      case 'visible':
        if (!message.visible && !s.chatOpen) this.#clearHideTimer();
        break;
      case 'closing':
        this.phase = 'loading';
        s.chatEmbedLive = false;
        break;
    }
  }

  async #sendToken(): Promise<void> {
    const generation = this.#generation;
    const token = await chatToken();
    if (token !== null && generation === this.#generation && this.src !== '')
      this.#post({ type: 'token', token });
  }

  #post(message: ToChatFrame): void {
    this.frame?.postMessage(message, CHAT_ORIGIN);
  }

  #clearLoadTimer(): void {
    if (this.#loadTimer !== null) clearTimeout(this.#loadTimer);
    this.#loadTimer = null;
  }

  #clearHideTimer(): void {
    if (this.#hideTimer !== null) clearTimeout(this.#hideTimer);
    this.#hideTimer = null;
  }
}
