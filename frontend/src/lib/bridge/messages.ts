// The messages the host sends to a page, read from their JSON text. Anything that does not have
// the shape of one of them is dropped: a page cannot act on a message it cannot read.

export type HostMessage =
  | { kind: 'ready'; window: string }
  | { kind: 'response'; id: number; ok: true; value: unknown }
  | { kind: 'response'; id: number; ok: false; error: string }
  | { kind: 'event'; event: string; listener: number; payload: unknown }
  | { kind: 'channel'; channel: number; index: number; message: unknown }
  | { kind: 'channel_end'; channel: number; index: number };

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** The error of a failed response as text; hosts send text, anything else is shown as JSON. */
function errorText(error: unknown): string {
  return typeof error === 'string' ? error : JSON.stringify(error ?? null);
}

/** Reads one message detail; null when it is not a message of the bridge. */
export function parseHostMessage(detail: unknown): HostMessage | null {
  if (typeof detail !== 'string') return null;
  let m: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(detail);
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
    m = parsed as Record<string, unknown>;
  } catch {
    return null;
  }
  switch (m.kind) {
    case 'ready':
      return typeof m.window === 'string' ? { kind: 'ready', window: m.window } : null;
    case 'response':
      if (!isCount(m.id) || typeof m.ok !== 'boolean') return null;
      return m.ok
        ? { kind: 'response', id: m.id, ok: true, value: m.value ?? null }
        : { kind: 'response', id: m.id, ok: false, error: errorText(m.error) };
    case 'event':
      if (typeof m.event !== 'string' || !isCount(m.listener)) return null;
      return { kind: 'event', event: m.event, listener: m.listener, payload: m.payload ?? null };
    case 'channel':
      if (!isCount(m.channel) || !isCount(m.index)) return null;
      return { kind: 'channel', channel: m.channel, index: m.index, message: m.message ?? null };
    case 'channel_end':
      if (!isCount(m.channel) || !isCount(m.index)) return null;
      return { kind: 'channel_end', channel: m.channel, index: m.index };
    default:
      return null;
  }
}
