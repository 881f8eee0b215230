// The page's feature-flag refresh: at once and then every minute, starting over whenever the
// signed-in user or the realm changes.

import { untrack } from 'svelte';
import { refreshFeatureFlags } from './feature-flags';
import type { LauncherStore } from './store.svelte';

export const FLAG_REFRESH_MS = 60_000;

/** Keeps the flags fresh for the store's user and realm; answers the operation that stops it. */
export function followFeatureFlags(store: LauncherStore): () => void {
  return $effect.root(() => {
    $effect(() => {
      const realm = store.realm;
      void store.user;
      untrack(() => void refreshFeatureFlags(realm));
      const timer = setInterval(() => void refreshFeatureFlags(realm), FLAG_REFRESH_MS);
      return () => clearInterval(timer);
    });
  });
}
