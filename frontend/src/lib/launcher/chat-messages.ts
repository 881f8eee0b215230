// What the embedded chat page and the launcher page tell each other through window messages. A
// message from the frame is read like a backend answer: anything that is not one of the known
// shapes is dropped, and an unread list keeps only the entries it can count.

import { isCount, isObject, type Unread } from './answers';

/** The source every message of the chat page names. */
export const CHAT_SOURCE = 'quor-chat';

export type ChatFrameMessage =
  | { type: 'ready' }
  | { type: 'unread'; unread: Unread }
  | { type: 'token-request' }
  | { type: 'visible'; visible: boolean }
  | { type: 'closing' };

export type ToChatFrame =
  | { type: 'token'; token: string }
  | { type: 'select'; room: string }
  | { type: 'visible'; visible: boolean };

/**
 * The unread counts of a list of {key, unread}: rooms whose key begins "guild-" count as guild,
 * "pm-" as private, all others as lobby. Entries whose key is not a text or whose count is not a
 * whole number of at least 0 are skipped; anything but a list counts as empty.
 */
export function sumUnread(channels: unknown): Unread {
  const sums: Unread = { lobby: 0, guild: 0, pm: 0 };
  if (!Array.isArray(channels)) return sums;
  for (const entry of channels) {
    if (!isObject(entry) || typeof entry.key !== 'string' || !isCount(entry.unread)) continue;
    const kind = entry.key.startsWith('guild-')
      ? 'guild'
      : entry.key.startsWith('pm-')
        ? 'pm'
        : 'lobby';
    sums[kind] = Math.min(sums[kind] + entry.unread, Number.MAX_SAFE_INTEGER);
  }
  return sums;
}

/** The message `data` of the chat page, or null when it is not one. */
export function readChatMessage(data: unknown): ChatFrameMessage | null {
  if (!isObject(data) || data.source !== CHAT_SOURCE) return null;
  switch (data.type) {
    case 'ready':
    case 'token-request':
    case 'closing':
      return { type: data.type };
    case 'unread':
      return { type: 'unread', unread: sumUnread(data.channels) };
    case 'visible':
      return typeof data.visible === 'boolean' ? { type: 'visible', visible: data.visible } : null;
    default:
      return null;
  }
}
