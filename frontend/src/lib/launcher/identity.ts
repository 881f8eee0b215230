// Who the player acts as: the realm and the chosen character of each realm, kept in the
// preferences "qz_realm" and "qz_character_" followed by the realm.

import { readText } from './answers';
import { call } from './backend';
import { REALMS, type LauncherState, type Realm } from './state.svelte';
import type { EmblemCache } from './emblems';

/** What the identity operations use of the page's store (LauncherStore). */
export interface IdentityStore extends LauncherState {
  addLog(message: string): void;
  applyChatIdentity(): Promise<void>;
  startChatWatch(): Promise<void>;
  readonly emblems: EmblemCache;
}

const REALM_KEY = 'qz_realm';

function characterKey(realm: Realm): string {
  return `qz_character_${realm}`;
}

/** Start-up: the stored realm and characters; the first failure ends it silently. */
export async function loadIdentityPrefs(s: IdentityStore): Promise<void> {
  try {
    const realm = await call('pref_get', { key: REALM_KEY }, readText);
    s.realm = realm === 'ptr' ? 'ptr' : 'public';
    for (const r of REALMS)
      s.characterByRealm[r] = await call('pref_get', { key: characterKey(r) }, readText);
  } catch {
    // What was read stays.
  }
}

/** Acts as `name` in `realm`; the chat follows. Choosing the current pair does nothing. */
export async function selectCharacter(s: IdentityStore, realm: Realm, name: string): Promise<void> {
  if (realm === s.realm && name === s.characterByRealm[realm]) return;
  const realmChanged = realm !== s.realm;
  s.realm = realm;
  s.characterByRealm[realm] = name;
  await call('pref_set', { key: REALM_KEY, value: realm }).catch(() => {});
  await call('pref_set', { key: characterKey(realm), value: name }).catch(() => {});
  s.addLog(`Acting as ${name}${realm === 'ptr' ? ' (PTR)' : ''}.`);
  if (realmChanged) await s.startChatWatch();
  await s.applyChatIdentity();
}

/** Sign-out: forgets the accounts, the realm, both characters and the emblems. */
export async function clearIdentity(s: IdentityStore): Promise<void> {
  s.accounts = null;
  s.accountsError = false;
  s.realm = 'public';
  s.characterByRealm = { public: '', ptr: '' };
  s.emblems.clear();
  try {
    await call('pref_remove', { key: REALM_KEY });
    for (const r of REALMS) await call('pref_remove', { key: characterKey(r) });
  } catch {
    // The first failure ends it.
  }
}
