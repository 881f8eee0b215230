// The external-content page's state: the address its frame shows, taken from the page's query
// parameter "url" and from each "set-popup-url" event, and only when it is an absolute http(s)
// address (anything else, a script or data address or one of the launcher's own pages, is
// ignored and the frame keeps what it shows).

import { currentWindow, listen } from '$lib/bridge';

export const POPUP_URL_EVENT = 'set-popup-url';

/** The address as the frame should load it, or null when it is no absolute http(s) address. */
export function popupAddress(value: unknown): string | null {
  if (typeof value !== 'string' || value === '') return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

export class ExternalPage {
  popupUrl = $state('');

  /** Takes the query parameter "url" of the page's address, when it holds a usable address. */
  takeAddress(url: URL): void {
    this.#show(url.searchParams.get('url'));
  }

  /** Listens for "set-popup-url"; answers the operation that stops listening. */
  start(): () => void {
    let stopped = false;
    let unlisten: (() => Promise<void>) | undefined;
    listen<unknown>(POPUP_URL_EVENT, ({ payload }) => this.#show(payload)).then(
      (remove) => (stopped ? void remove() : (unlisten = remove)),
      () => {},
    );
    return () => {
      stopped = true;
      void unlisten?.().catch(() => {});
    };
  }

  /** Hides the window; where hiding is refused, nothing changes and nothing is said. */
  close(): void {
    currentWindow()
      .hide()
      .catch(() => {});
  }

  #show(value: unknown): void {
    const address = popupAddress(value);
    if (address !== null) this.popupUrl = address;
  }
}
