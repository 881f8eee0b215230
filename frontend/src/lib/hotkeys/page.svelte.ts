// The key-binding page's state and what the player does with it: loading the target channel's
// bindings, capturing a key for one row, resetting rows, cancelling and saving.
//
// Save stays off until the rows on screen come from a load that succeeded after the last
// re-targeting: otherwise a failed first load (no rows, which the backend would fill with the
// defaults) or a failed reload for another channel (the old channel's rows) would be written
// over the target's bindings. Loads are numbered so that only the latest one lands.

import { currentWindow, listen, type UnlistenFn } from '$lib/bridge';
import { unexpected, type Reader } from '$lib/launcher/answers';
import { call } from '$lib/launcher/backend';
import {
  readBindings,
  readHotkeyMeta,
  type Bindings,
  type EditableAction,
  type HotkeyMeta,
} from './answers';
import { scancodeOf, standardCode } from './scancodes';

/** The event the backend sends when the window is opened again for another channel. */
export const TARGET_CHANGED = 'hotkeys-target-changed';

/** The attribute that carries a binding button's row index. */
export const BINDING_ATTR = 'data-binding';

export const LISTENING_TEXT = '> press a key <';
export const DEFAULTS_LOADED = 'Defaults loaded — click Save to apply.';

const readNull: Reader<null> = (value) => (value === null ? null : unexpected(value));

export class HotkeysPage {
  /** The bindings being edited: what Save sends. */
  bindings = $state.raw<Bindings>({});
  /** The bindings as last loaded: rows that differ are marked. */
  bindingsAsLoaded = $state.raw<Bindings>({});
  defaultBindings = $state.raw<Bindings>({});
  meta = $state.raw<HotkeyMeta>({ editable: [], scancodes: [], channel: '' });
  /** The row waiting for a key, or null. */
  listeningIndex = $state<number | null>(null);
  statusText = $state('');
  /** True after the first successful load. */
  loaded = $state(false);
  /** True while the rows come from a load that succeeded after the last re-targeting. */
  saveReady = $state(false);
  /** The failure of the latest load while no later one succeeded: why Save is off. */
  loadFailure = $state('');

  labelByCode = $derived(new Map(this.meta.scancodes.map((s) => [s.code, s.label])));
  editableRows: EditableAction[] = $derived(
    this.meta.editable.filter((action) => Object.hasOwn(this.bindings, action.name)),
  );
  /** What the status box shows, one text a line: the status, and why Save is off when it says
   *  something else; none hides the box. */
  statusLines: string[] = $derived(
    this.loadFailure === this.statusText
      ? [this.statusText].filter(Boolean)
      : [this.statusText, this.loadFailure].filter(Boolean),
  );

  #generation = 0;
  #watchTimer: ReturnType<typeof setTimeout> | undefined;
  #watching = false;

  /** Starts the page: the key handler, the re-targeting listener and the first load. */
  start(): () => void {
    window.addEventListener('keydown', this.#onKey, true);
    let unlisten: UnlistenFn | undefined;
    let stopped = false;
    listen(TARGET_CHANGED, () => this.onTargetChanged()).then(
      (remove) => (stopped ? void remove() : (unlisten = remove)),
      () => {},
    );
    void this.loadHotkeys();
    return () => {
      stopped = true;
      this.#generation += 1;
      window.removeEventListener('keydown', this.#onKey, true);
      this.#unwatch();
      void unlisten?.();
    };
  }

  labelOf(code: number): string {
    return this.labelByCode.get(code) ?? `#${code}`;
  }

  isChanged(name: string): boolean {
    return this.bindings[name] !== this.bindingsAsLoaded[name];
  }

  canReset(name: string): boolean {
    return (
      Object.hasOwn(this.defaultBindings, name) &&
      this.bindings[name] !== this.defaultBindings[name]
    );
  }

  /** Loads the target's bindings, the defaults and the metadata together; the latest load wins. */
  async loadHotkeys(): Promise<void> {
    const generation = ++this.#generation;
    this.saveReady = false;
    const [loaded, defaults, meta] = await Promise.allSettled([
      call('load_hotkeys_cmd', undefined, readBindings),
      call('default_hotkeys_cmd', undefined, readBindings),
      call('hotkey_meta_cmd', undefined, readHotkeyMeta),
    ]);
    if (generation !== this.#generation) return;
    if (
      loaded.status === 'rejected' ||
      defaults.status === 'rejected' ||
      meta.status === 'rejected'
    ) {
      const failed = [loaded, defaults, meta].find((r) => r.status === 'rejected');
      this.loadFailure = `Failed to load hotkeys: ${String(failed?.reason)}`;
      this.statusText = this.loadFailure;
      return;
    }
    this.defaultBindings = defaults.value;
    this.meta = meta.value;
    this.bindings = loaded.value;
    this.bindingsAsLoaded = { ...loaded.value };
    this.loaded = true;
    this.statusText = '';
    this.loadFailure = '';
    this.saveReady = true;
  }

  onTargetChanged(): void {
    this.#listen(null);
    void this.loadHotkeys();
  }

  /** A click on a row's binding button: starts its capture, or ends it when it is listening. */
  toggleCapture(index: number): void {
    this.statusText = '';
    this.#listen(this.listeningIndex === index ? null : index);
  }

  /** The window's key handler while the page lives: a listening row takes the key. */
  captureKey(event: KeyboardEvent): void {
    if (this.listeningIndex === null) return;
    event.preventDefault();
    event.stopPropagation();
    // A key held since before the capture started (Enter on the button) repeats: not a press.
    if (event.repeat) return;
    const name = standardCode(event.code);
    const code = scancodeOf(name);
    if (code === undefined) {
      this.statusText = `That key isn't supported (${name}).`;
      return;
    }
    const row = this.editableRows[this.listeningIndex];
    if (row) this.bindings = { ...this.bindings, [row.name]: code };
    this.#listen(null);
  }

  resetRow(index: number): void {
    const row = this.editableRows[index];
    if (!row || !this.canReset(row.name)) return;
    this.bindings = { ...this.bindings, [row.name]: this.defaultBindings[row.name] };
    this.#listen(null);
  }

  /** Every editable action with a default gets it; the others (`ver_id`) keep their value. */
  resetAll(): void {
    const next = { ...this.bindings };
    for (const { name } of this.meta.editable) {
      if (Object.hasOwn(next, name) && Object.hasOwn(this.defaultBindings, name))
        next[name] = this.defaultBindings[name];
    }
    this.bindings = next;
    this.statusText = DEFAULTS_LOADED;
  }

  cancel(): void {
    currentWindow()
      .close()
      .catch(() => {});
  }

  /** Sends every loaded action, then closes the window; a failure keeps the window and edits. */
  async save(): Promise<void> {
    if (!this.saveReady) return;
    try {
      await call('save_hotkeys_cmd', { hotkeys: this.bindings }, readNull);
    } catch (error) {
      this.statusText = `Failed to save: ${String(error)}`;
      return;
    }
    await currentWindow()
      .close()
      .catch(() => {});
  }

  #onKey = (event: KeyboardEvent) => this.captureKey(event);

  // A press anywhere but on the listening button ends the capture. It runs in the capture phase,
  // so a press on another row's button ends this capture before that button's click starts its own.
  #onPointer = (event: Event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest(`[${BINDING_ATTR}="${this.listeningIndex}"]`)) return;
    this.#listen(null);
  };

  #listen(index: number | null): void {
    this.listeningIndex = index;
    this.#unwatch();
    if (index === null) return;
    // One turn later, so that the press that started the capture does not end it.
    this.#watchTimer = setTimeout(() => {
      this.#watchTimer = undefined;
      this.#watching = true;
      document.addEventListener('pointerdown', this.#onPointer, true);
    }, 0);
  }

  #unwatch(): void {
    clearTimeout(this.#watchTimer);
    this.#watchTimer = undefined;
    if (this.#watching) document.removeEventListener('pointerdown', this.#onPointer, true);
    this.#watching = false;
  }
}
