// What pages use to reach the launcher host: commands, events, progress channels, their own
// window, the application's version and the system browser. One bridge serves the document.

import { Bridge, type EventHandler, type InvokeOptions, type UnlistenFn } from './bridge';
import { BridgeChannel } from './channel';
import { PageWindow } from './window';

export type { BridgeEvent, EventHandler, InvokeOptions, UnlistenFn } from './bridge';
export type { LogicalSize, Monitor, PhysicalPosition, PhysicalSize } from './window';
export { DEFAULT_TIMEOUT_MS } from './bridge';

let shared: Bridge | null = null;

/** The document's bridge, made on first use. */
function bridge(): Bridge {
  shared ??= new Bridge(document);
  return shared;
}

/** Calls a command; resolves with its JSON result, rejects with its error text. */
export function invoke<T = unknown>(
  cmd: string,
  args?: object,
  options?: InvokeOptions,
): Promise<T> {
  return bridge().invoke<T>(cmd, args, options);
}

/** Registers a handler for an event; resolves with the operation that removes it. */
export function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return bridge().listen(event, handler);
}

/** A progress channel to pass as a command argument; messages reach `onmessage` in order. */
export class Channel<T = unknown> extends BridgeChannel<T> {
  constructor(onmessage?: (message: T) => void) {
    super(bridge(), onmessage);
  }
}

/** The window this page runs in. */
export function currentWindow(): PageWindow {
  return new PageWindow(bridge());
}

/** The application's version text. */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** Opens an address in the system browser. */
export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}
