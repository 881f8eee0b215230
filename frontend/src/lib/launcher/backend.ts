// The launcher page's calls to the backend: a command's answer read into the shape the page
// expects, and event listeners whose payloads are read the same way. Failures are texts.

import { invoke, listen, type InvokeOptions, type UnlistenFn } from '$lib/bridge';
import { readAny, type Reader } from './answers';

/** Invokes `cmd` and reads its answer; rejects with the command's text or "unexpected answer: …". */
export async function call<T = unknown>(
  cmd: string,
  args?: object,
  read: Reader<T> = readAny as Reader<T>,
  options?: InvokeOptions,
): Promise<T> {
  const value = await invoke(cmd, args, options);
  return read(value);
}

/**
 * Listens to `event`; `handle` gets each payload that `read` accepts, `reject` the text of each
 * one it does not.
 */
export function listenTo<T>(
  event: string,
  read: Reader<T>,
  handle: (payload: T) => void,
  reject: (error: string) => void,
): Promise<UnlistenFn> {
  return listen<unknown>(event, ({ payload }) => {
    let value: T;
    try {
      value = read(payload);
    } catch (error) {
      reject(String(error));
      return;
    }
    handle(value);
  });
}
