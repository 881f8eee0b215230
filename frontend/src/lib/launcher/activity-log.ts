// The launcher page's activity log: the record of everything the page did and every failure, kept
// in memory, the newest last, at most LOG_LIMIT entries. Each entry is also written to the console,
// which the launcher passes on to its standard error, so a player who started it from a terminal
// (or the journal) can see why something failed.

export const LOG_LIMIT = 100;

export interface LogEntry {
  /** The local time of day when the entry was made. */
  timestamp: string;
  message: string;
}

/** `log` with `message` appended at `now`, dropping the oldest entries past the limit. */
export function appendLog(log: LogEntry[], message: string, now: Date): LogEntry[] {
  const next = [...log, { timestamp: now.toLocaleTimeString(), message }];
  return next.length > LOG_LIMIT ? next.slice(next.length - LOG_LIMIT) : next;
}

/** How an entry reads on the console: a fixed prefix, the time of day, the message. */
export function consoleLine(entry: LogEntry): string {
  return `activity ${entry.timestamp}: ${entry.message}`;
}
