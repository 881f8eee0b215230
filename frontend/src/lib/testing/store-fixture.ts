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

/** The activity log's messages, oldest first. */
export function messages(): string[] {
  return store.logs.map((entry) => entry.message);
}
