// The overlay page's state: the lock shown (flipped only when the backend accepts the change) and
// the error line of the last failed command.

import { invoke } from '$lib/bridge';

export class OverlayPage {
  locked = $state(false);
  overlayError = $state('');

  async toggleLock(): Promise<void> {
    const next = !this.locked;
    try {
      await invoke('set_lock_state', { locked: next });
    } catch (error) {
      this.overlayError = `Error: ${String(error)}`;
      return;
    }
    this.locked = next;
    this.overlayError = '';
  }

  toggleLeaderboard(): Promise<void> {
    return this.#toggle('toggle_leaderboard');
  }

  toggleMarket(): Promise<void> {
    return this.#toggle('toggle_market');
  }

  // A success leaves the error line as it is.
  async #toggle(cmd: string): Promise<void> {
    try {
      await invoke(cmd);
    } catch (error) {
      this.overlayError = `Error: ${String(error)}`;
    }
  }
}
