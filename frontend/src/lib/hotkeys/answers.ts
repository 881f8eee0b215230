// Readers of the key-binding commands' answers. A value of another shape fails with the text
// "unexpected answer: " and the part that did not fit, the way a rejected command fails.

import { isCount, isObject, unexpected, type Reader } from '$lib/launcher/answers';

/** Action name to DirectInput key code, in the order the backend gave them. */
export type Bindings = Record<string, number>;

export interface EditableAction {
  name: string;
  display: string;
}

export interface ScancodeLabel {
  code: number;
  label: string;
}

export interface HotkeyMeta {
  editable: EditableAction[];
  scancodes: ScancodeLabel[];
  channel: string;
}

/** The largest key code the settings file can hold (an unsigned 32-bit number). */
const MAX_CODE = 0xffff_ffff;

function isCode(value: unknown): value is number {
  return isCount(value) && value <= MAX_CODE;
}

/** The answer of `load_hotkeys_cmd` and `default_hotkeys_cmd`. */
export const readBindings: Reader<Bindings> = (value) => {
  if (!isObject(value)) unexpected(value);
  // fromEntries keeps every name as an own member, "__proto__" included.
  return Object.fromEntries(
    Object.entries(value).map(([name, code]) => [
      name,
      isCode(code) ? code : unexpected({ [name]: code }),
    ]),
  );
};

function readList<T>(value: unknown, read: (entry: unknown) => T, key: (entry: T) => unknown) {
  if (!Array.isArray(value)) unexpected(value);
  const seen = new Set<unknown>();
  return value.map((entry) => {
    const item = read(entry);
    if (seen.has(key(item))) unexpected(entry);
    seen.add(key(item));
    return item;
  });
}

function readEditable(entry: unknown): EditableAction {
  if (!isObject(entry) || typeof entry.name !== 'string' || typeof entry.display !== 'string')
    unexpected(entry);
  return { name: entry.name, display: entry.display };
}

function readScancode(entry: unknown): ScancodeLabel {
  if (!isObject(entry) || !isCode(entry.code) || typeof entry.label !== 'string') unexpected(entry);
  return { code: entry.code, label: entry.label };
}

/** The answer of `hotkey_meta_cmd`: no action and no key code listed twice. */
export const readHotkeyMeta: Reader<HotkeyMeta> = (value) => {
  if (!isObject(value) || typeof value.channel !== 'string') unexpected(value);
  return {
    editable: readList(value.editable, readEditable, (e) => e.name),
    scancodes: readList(value.scancodes, readScancode, (s) => s.code),
    channel: value.channel,
  };
};
