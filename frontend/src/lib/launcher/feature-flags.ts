// Feature flags of the front end: the service names the enabled ones; the page acts on the known
// ones, each a data attribute of the document element, and keeps them under "qz_flags" for the
// shell's first paint. The service tells sessions apart by a random id kept under "qz_flags_session".

import { readTextList } from './answers';
import { call } from './backend';
import { applyTheme } from './theme.svelte';

export const KNOWN_FLAGS = ['halloween'];
export const FLAGS_KEY = 'qz_flags';
export const FLAGS_SESSION_KEY = 'qz_flags_session';

/** A random version 4 UUID. */
function randomUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The feature-flag session id, made and stored the first time; "" when storage fails. */
export function flagsSessionId(): string {
  try {
    let id = localStorage.getItem(FLAGS_SESSION_KEY);
    if (!id) {
      id = randomUuid();
      localStorage.setItem(FLAGS_SESSION_KEY, id);
    }
    return id;
  } catch {
    return '';
  }
}

/** Asks which flags are on for `realm` and puts the known ones in force; a failure changes nothing. */
export async function refreshFeatureFlags(realm: string): Promise<void> {
  let enabled: string[];
  try {
    enabled = await call('feature_flags', { realm, sessionId: flagsSessionId() }, readTextList);
  } catch {
    return;
  }
  const kept = KNOWN_FLAGS.filter((flag) => enabled.includes(flag));
  const root = document.documentElement;
  for (const flag of KNOWN_FLAGS) {
    if (kept.includes(flag)) root.setAttribute(`data-${flag}`, '');
    else root.removeAttribute(`data-${flag}`);
  }
  applyTheme();
  try {
    localStorage.setItem(FLAGS_KEY, kept.join(','));
  } catch {
    // The shell reads the old list at the next start.
  }
}
