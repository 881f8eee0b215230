// The news panel's frame: the site's news page, loaded once when the panel is first shown and
// kept; "Retry" loads it again. A page that has not finished loading within 20 s counts as
// unavailable.

import { tick } from 'svelte';
import { siteUrl } from './site';

export type NewsPhase = 'loading' | 'live' | 'error';

export const NEWS_PAGE_URL = siteUrl('/News/embed/');
/** How long the news page has to finish loading. */
export const NEWS_LOAD_MS = 20_000;

export class NewsFeed {
  /** The frame's address; empty while unloaded. */
  src = $state('');
  phase = $state<NewsPhase>('loading');
  #loadTimer: ReturnType<typeof setTimeout> | null = null;

  /** Loads the news page (again), after the view has dropped the previous frame. */
  async load(): Promise<void> {
    this.#clearTimer();
    this.phase = 'loading';
    this.src = '';
    await tick();
    this.src = NEWS_PAGE_URL;
    this.#loadTimer = setTimeout(() => {
      this.#loadTimer = null;
      this.phase = 'error';
    }, NEWS_LOAD_MS);
  }

  /** The frame's load event. */
  loaded(): void {
    this.#clearTimer();
    this.phase = 'live';
  }

  /** The panel is gone: no timer outlives it. */
  stop(): void {
    this.#clearTimer();
  }

  #clearTimer(): void {
    if (this.#loadTimer !== null) clearTimeout(this.#loadTimer);
    this.#loadTimer = null;
  }
}
