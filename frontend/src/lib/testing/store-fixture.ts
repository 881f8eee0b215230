// A new launcher store and mock backend for every test of a file, taken apart after it. A test file
// calls freshStorePerTest() once and then uses `mock`, `store` and `messages` as they stand in
// each test.
import { afterEach, beforeEach, vi } from 'vitest';
import { LauncherStore } from '$lib/launcher/store.svelte';
import { MockBackend, type Rule } from './mock-backend';

/** The current test's backend. */
export let mock: MockBackend;
/** The current test's store. */
export let store: LauncherStore;

/** Before each test of the calling file: a backend answering `rules` and a new store; after it, both go. */
export function freshStorePerTest(rules: Rule[] = []): void {
  beforeEach(() => {
    mock = new MockBackend(document, { rules });
    store = new LauncherStore();
  });
  afterEach(() => {
    store.destroy();
    mock.remove();
    vi.useRealTimers();
  });
}

/**
 * Holds every patch run open; answers a function that sends a progress message on the channel of
 * a run (the first unless numbered).
 */
export function holdPatchRuns(): (message: unknown, run?: number) => void {
  const channels: unknown[] = [];
  mock.handle('start_patch', (args) => {
    channels.push(args.onProgress);
    return { hold: true };
  });
  return (message, run = 0) => mock.channelMessage(channels[run], message);
}

/** The activity log's messages, oldest first. */
export function messages(): string[] {
  return store.logs.map((entry) => entry.message);
}
