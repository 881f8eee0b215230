// The unread badge of the header's chat button: one pill a kind of room with unread messages,
// private first, then guild, then lobby; the first is drawn in front of the others.

import type { Unread } from './answers';

export type PillKind = 'pm' | 'guild' | 'lobby';

export interface Pill {
  kind: PillKind;
  /** The text the pill shows: its count ("99+" above 99), or empty for the lobby's dot. */
  text: string;
}

export interface Badge {
  /** Front pill first. */
  pills: Pill[];
  /** The badge's label and tooltip. */
  label: string;
  /** The front pill has no count: a small dot just inside the button's corner. */
  dot: boolean;
}

const NAMES: Record<PillKind, string> = { pm: 'private', guild: 'guild', lobby: 'lobby' };

function countText(count: number): string {
  return count > 99 ? '99+' : String(count);
}

/** The badge for `unread`, or null when nothing is unread. */
export function unreadBadge(unread: Unread): Badge | null {
  const kinds = (['pm', 'guild', 'lobby'] as const).filter((kind) => unread[kind] > 0);
  if (kinds.length === 0) return null;
  const pills = kinds.map((kind) => ({
    kind,
    text: kind === 'lobby' ? '' : countText(unread[kind]),
  }));
  const label = kinds.map((kind) => `${unread[kind]} unread ${NAMES[kind]}`).join(', ');
  return { pills, label, dot: pills[0].text === '' };
}
