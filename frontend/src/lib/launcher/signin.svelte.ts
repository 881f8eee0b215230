// The sign-in view's own state and actions: the check for a stored session and for an account
// of the running Steam user when the view opens, the website (OpenID Connect) and Steam sign-ins,
// and the answers of the website sign-in that arrive later as events.

import type { UnlistenFn } from '$lib/bridge';
import {
  readOptionalProfile,
  readProfile,
  readSteamCheck,
  readText,
  type Profile,
} from './answers';
import { call, listenTo } from './backend';
import { errorText, rethrowCommandError } from './errors';
import type { LauncherStore } from './store.svelte';

export type SignInPhase = 'idle' | 'checking' | 'signing_in' | 'exists' | 'new_account';

export class SignInFlow {
  phase = $state<SignInPhase>('idle');
  steamName = $state<string | null>(null);
  /** A website sign-in was started and its answer has not come yet. */
  pending = $state(false);
  #store: LauncherStore;

  constructor(store: LauncherStore) {
    this.#store = store;
  }

  /** The view was mounted; answers the operation to run when it is unmounted. */
  mount(): () => void {
    const s = this.#store;
    s.addLog('[Login] Overlay mounted.');
    const unlisteners: Promise<UnlistenFn | null>[] = [
      this.#listen('login-success', readProfile, (profile) => {
        this.pending = false;
        void s.completeSignIn(profile);
      }),
      this.#listen('login-error', readText, (text) => {
        s.addLog(`[Login] Sign-in failed: ${text}`);
        this.pending = false;
      }),
    ];
    void this.#check();
    return () => {
      for (const unlisten of unlisteners)
        void unlisten.then((remove) => remove?.()).catch(() => {});
    };
  }

  #listen<T>(event: string, read: (v: unknown) => T, handle: (payload: T) => void) {
    const s = this.#store;
    return listenTo(event, read, handle, (error) => s.addLog(`Ignored ${event}: ${error}`)).catch(
      (error: unknown) => {
        s.addLog(`Could not listen to ${event}: ${errorText(error)}`);
        return null;
      },
    );
  }

  async #check(): Promise<void> {
    const s = this.#store;
    let profile: Profile | null;
    try {
      profile = await call('auth_status', undefined, readOptionalProfile);
    } catch {
      return;
    }
    if (profile) {
      s.addLog('[Login] Existing session found — restoring.');
      await s.completeSignIn(profile);
      return;
    }
    this.phase = 'checking';
    s.addLog('[Steam] Checking for existing account...');
    try {
      const answer = await call('steam_check_account', undefined, readSteamCheck);
      this.steamName = answer.steam_name;
      this.phase = answer.exists ? 'exists' : 'new_account';
      const who = answer.steam_name ?? 'this Steam ID';
      s.addLog(
        answer.exists
          ? `[Steam] Account found for ${who}.`
          : `[Steam] No account linked to ${who}.`,
      );
    } catch (error) {
      s.addLog(`[Steam] Account check failed: ${errorText(error)}`);
      this.phase = 'idle';
    }
  }

  async websiteSignIn(): Promise<void> {
    const s = this.#store;
    this.pending = true;
    s.addLog('[Login] Opening website sign-in...');
    try {
      await call('auth_login_oidc');
    } catch (error) {
      s.addLog(`[Login] Website sign-in error: ${errorText(error)}`);
      this.pending = false;
    }
  }

  async steamSignIn(): Promise<void> {
    const s = this.#store;
    this.phase = 'signing_in';
    s.addLog('[Steam] Signing in...');
    let profile: Profile;
    try {
      profile = await call('auth_login_steam', undefined, readProfile).catch(rethrowCommandError);
    } catch (error) {
      s.addLog(`[Steam] Sign-in failed: ${errorText(error)}`);
      this.phase = 'idle';
      return;
    }
    s.addLog('[Steam] Signed in.');
    await s.completeSignIn(profile);
  }

  otherUser(): void {
    this.phase = 'idle';
    this.steamName = null;
  }

  exit(): void {
    this.#store.view = 'launcher';
  }
}
