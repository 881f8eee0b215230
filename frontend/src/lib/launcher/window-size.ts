// The main window's width: its configured base size, widened by a side panel's width while one is
// open, and kept on its monitor when widening would push it past the monitor's right edge.

import { currentWindow } from '$lib/bridge';
import { readSize } from './answers';
import { call } from './backend';

export class SidePanelSizer {
  #base: [number, number] | null = null;

  /** Sets the window to its base size plus `extra` logical pixels of width. */
  async resize(extra: number): Promise<void> {
    this.#base ??= await call('launcher_base_size', undefined, readSize);
    const [width, height] = this.#base;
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
