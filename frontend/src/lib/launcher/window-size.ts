// The main window's width: its configured base size, widened by a side panel's width while one is
// open, and kept on its monitor when widening would push it past the monitor's right edge.

import { currentWindow } from '$lib/bridge';
import { readSize } from './answers';
import { call } from './backend';

/** The side panels' width in logical pixels ("--chat-w"). */
export const SIDE_PANEL_WIDTH = 380;

export class SidePanelSizer {
  /** The configured size, asked for once; a failed request is asked again next time. */
  #base: Promise<[number, number]> | null = null;
  /** The last resize: each waits for the one before, so the window ends at the last one asked. */
  #last: Promise<void> = Promise.resolve();

  /** Sets the window to its base size plus `extra` logical pixels of width. */
  resize(extra: number): Promise<void> {
    const run = this.#last.catch(() => {}).then(() => this.#resize(extra));
    this.#last = run;
    return run;
  }

  async #resize(extra: number): Promise<void> {
    this.#base ??= call('launcher_base_size', undefined, readSize);
    let base: [number, number];
    try {
      base = await this.#base;
    } catch (error) {
      this.#base = null;
      throw error;
    }
    const [width, height] = base;
    const win = currentWindow();
    await win.setSize({ width: width + extra, height });
    if (extra <= 0) return;
    try {
      const monitor = await win.currentMonitor();
      if (!monitor) return;
      const [position, size] = await Promise.all([win.outerPosition(), win.outerSize()]);
      const overflow = position.x + size.width - (monitor.position.x + monitor.size.width);
      if (overflow > 0)
        await win.setPosition({
          x: Math.max(monitor.position.x, position.x - overflow),
          y: position.y,
        });
    } catch {
      // The window stays where it is.
    }
  }
}
