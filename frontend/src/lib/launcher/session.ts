// The player's session as the page sees it: restoring it at start-up, completing a sign-in,
// signing out, and forgetting the player when the backend says the session expired.

import { readOptionalProfile, type Profile } from './answers';
import { call } from './backend';
import { errorText } from './errors';
import type { LauncherState } from './state.svelte';

/** What the session operations use of the page's store (LauncherStore). */
export interface SessionStore extends LauncherState {
  addLog(message: string): void;
  clearChannels(): Promise<void>;
  clearIdentity(): Promise<void>;
  loadAccounts(): Promise<void>;
  setChannels(customData: unknown): Promise<void>;
  startChatWatch(): Promise<void>;
  stopChatWatch(): Promise<void>;
}

/** The name the page shows for a profile. */
export function profileName(profile: Profile): string {
  return profile.name || profile.username || 'Unknown';
}

/** Signs the player in with `profile`: the user, the profile's channels, accounts and chat. */
async function adoptProfile(s: SessionStore, profile: Profile): Promise<string> {
  const name = profileName(profile);
  s.user = { name };
  await s.setChannels(profile.custom_data);
  void s.loadAccounts();
  void s.startChatWatch();
  return name;
}

/** Start-up's session check: a stored session signs the player in; anything else changes nothing. */
export async function restoreSession(s: SessionStore): Promise<void> {
  let profile: Profile | null;
  try {
    profile = await call('auth_status', undefined, readOptionalProfile);
  } catch {
    return;
  }
  if (!profile) return;
  const name = await adoptProfile(s, profile);
  s.addLog(`Session restored: ${name}`);
}

/** The end of every sign-in: the player is signed in and the launcher view returns. */
export async function completeSignIn(s: SessionStore, profile: Profile): Promise<void> {
  const name = await adoptProfile(s, profile);
  s.addLog(`[Login] Logged in as: ${name}`);
  s.view = 'launcher';
}

/** The header's log-out button; a failed sign-out keeps the player signed in. */
export async function signOut(s: SessionStore): Promise<void> {
  s.addLog('Logging out...');
  try {
    await call('auth_logout');
  } catch (error) {
    s.addLog(`Logout error: ${errorText(error)}`);
    return;
  }
  s.user = null;
  void s.clearChannels();
  await Promise.all([s.stopChatWatch(), s.clearIdentity()]);
  s.addLog('Logged out.');
}

/** The backend has no usable session: logs `message`, forgets the player, shows the sign-in view. */
export async function expireSession(s: SessionStore, message: string): Promise<void> {
  s.addLog(message);
  s.user = null;
  s.view = 'login';
  await s.stopChatWatch();
}
