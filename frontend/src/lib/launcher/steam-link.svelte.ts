// The prompt to link the signed-in account with the running Steam account: shown only when the
// account is not known to be linked and the player has not declined, both kept as preferences.

import { readSteamCheck, readText } from './answers';
import { call } from './backend';
import { errorText } from './errors';
import type { LauncherStore } from './store.svelte';

export const LINK_EXISTS_KEY = 'steam_link_exists';
export const LINK_DISMISSED_KEY = 'steam_link_dismissed';

export class SteamLinkPrompt {
  visible = $state(false);
  steamName = $state<string | null>(null);
  connecting = $state(false);
  #store: LauncherStore;

  constructor(store: LauncherStore) {
    this.#store = store;
  }

  /** Decides whether to show the card; a failure anywhere shows nothing. */
  async load(): Promise<void> {
    try {
      const [exists, dismissed] = await Promise.all([
        call('pref_get', { key: LINK_EXISTS_KEY }, readText),
        call('pref_get', { key: LINK_DISMISSED_KEY }, readText),
      ]);
      if (exists || dismissed) return;
      const answer = await call('steam_check_account', undefined, readSteamCheck);
      if (answer.exists) {
        await call('pref_set', { key: LINK_EXISTS_KEY, value: '1' }).catch(() => {});
        return;
      }
      this.steamName = answer.steam_name;
      this.visible = true;
    } catch {
      // No card.
    }
  }

  async connect(): Promise<void> {
    const s = this.#store;
    this.connecting = true;
    try {
      await call('steam_link_account');
    } catch (error) {
      s.addLog(`[Steam] Link failed: ${errorText(error)}`);
      this.connecting = false;
      return;
    }
    await Promise.all([
      call('pref_set', { key: LINK_EXISTS_KEY, value: '1' }),
      call('pref_remove', { key: LINK_DISMISSED_KEY }),
    ]).catch(() => {});
    s.addLog('[Steam] Account linked.');
    this.visible = false;
    this.connecting = false;
  }

  async dismiss(): Promise<void> {
    await call('pref_set', { key: LINK_DISMISSED_KEY, value: '1' }).catch(() => {});
    this.visible = false;
  }
}
