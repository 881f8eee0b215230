// The seam between the pages and the launcher host: DOM events on the document whose detail is a
// JSON text. The native host answers them from its isolated script world; a browser test can
// answer them from the page's own world instead. See docs/bridge.md.

/** Event the page dispatches for every request. */
export const REQUEST_EVENT = 'qz-bridge-req';
/** Event the host dispatches for every message to the page. */
export const MESSAGE_EVENT = 'qz-bridge-msg';

/**
 * Hands a request, the JSON text {"id", "cmd", "args"}, to the host. Answers whether a host took
 * it: the host cancels every request event it accepts, so an event that comes back uncancelled
 * found no host.
 */
export function sendRequest(target: EventTarget, request: string): boolean {
  const event = new CustomEvent(REQUEST_EVENT, { detail: request, cancelable: true });
  return !target.dispatchEvent(event);
}

/** Calls `receive` with the detail of every host message dispatched on `target`. */
export function onHostMessage(target: EventTarget, receive: (detail: unknown) => void): void {
  target.addEventListener(MESSAGE_EVENT, (event) => receive((event as CustomEvent).detail));
}
