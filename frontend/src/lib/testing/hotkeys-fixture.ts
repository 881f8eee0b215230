// The backend of the key-binding page in tests: the commands answer what the real commands answer,
// read from the backend's own golden files where they are kept (tests/fixtures/game_settings).
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Rule } from './mock-backend';

const GOLDEN = join(
  dirname(fileURLToPath(import.meta.url)),
  '../../../../tests/fixtures/game_settings',
);

function golden(name: string): unknown {
  return JSON.parse(readFileSync(join(GOLDEN, name), 'utf8'));
}

/** The answer of `default_hotkeys_cmd`: 47 actions, `ver_id` first. */
export const DEFAULT_HOTKEYS = golden('default_hotkeys.json') as Record<string, number>;

/** The answer of `hotkey_meta_cmd` for the public channel. */
export const META_PUBLIC = golden('hotkey_meta_public.json') as {
  editable: { name: string; display: string }[];
  scancodes: { code: number; label: string }[];
  channel: string;
};

/** The metadata as the backend answers it for another channel. */
export function metaFor(channel: string) {
  return { ...META_PUBLIC, channel };
}

/**
 * The four commands of the page: the loaded bindings are the defaults with `changes` applied,
 * and saving succeeds.
 */
export function hotkeysBackend(changes: Record<string, number> = {}): Rule[] {
  return [
    { cmd: 'load_hotkeys_cmd', reply: { value: { ...DEFAULT_HOTKEYS, ...changes } } },
    { cmd: 'default_hotkeys_cmd', reply: { value: DEFAULT_HOTKEYS } },
    { cmd: 'hotkey_meta_cmd', reply: { value: META_PUBLIC } },
    { cmd: 'save_hotkeys_cmd', reply: { value: null } },
  ];
}
