// The page's own window: every operation names the window's label, which the host tells the page.
// Sizes set are logical pixels; positions, outer sizes and monitors are physical pixels.

import type { Bridge } from './bridge';

export interface LogicalSize {
  width: number;
  height: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}

export class PageWindow {
  #bridge: Bridge;

  constructor(bridge: Bridge) {
    this.#bridge = bridge;
  }

  /** The label of the window, such as "main" or "hotkeys". */
  label(): Promise<string> {
    return this.#bridge.windowLabel();
  }

  setSize(size: LogicalSize): Promise<void> {
    return this.#call('set_size', { value: { width: size.width, height: size.height } });
  }

  setPosition(position: PhysicalPosition): Promise<void> {
    return this.#call('set_position', { value: { x: position.x, y: position.y } });
  }

  outerPosition(): Promise<PhysicalPosition> {
    return this.#call('outer_position');
  }

  outerSize(): Promise<PhysicalSize> {
    return this.#call('outer_size');
  }

  /** The monitor the window is on, or null when the host knows none. */
  currentMonitor(): Promise<Monitor | null> {
    return this.#call('current_monitor');
  }

  close(): Promise<void> {
    return this.#call('close');
  }

  hide(): Promise<void> {
    return this.#call('hide');
  }

  async #call<T>(command: string, args: object = {}): Promise<T> {
    const label = await this.#bridge.windowLabel();
    return this.#bridge.invoke<T>(`plugin:window|${command}`, { label, ...args });
  }
}
