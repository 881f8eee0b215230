// How the launcher page reads command failures: commands reject with a text; the sign-in and
// launch flows map that text to an error, and a text that speaks of an expired session becomes
// the one error that sends the player back to the sign-in view.

export const SESSION_EXPIRED_MESSAGE = 'Session expired! Please sign in again!';

export class SessionExpiredError extends Error {
  constructor() {
    super(SESSION_EXPIRED_MESSAGE);
    this.name = 'SessionExpiredError';
  }
}

/** A failure as the activity log writes it: a command's text as it came, an error as name: message. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return JSON.stringify(error ?? null);
}

/**
 * Rethrows a command's rejection as an error: SessionExpiredError when its text contains
 * "SessionExpired", else a plain error carrying the text.
 */
export function rethrowCommandError(error: unknown): never {
  const text = typeof error === 'string' ? error : errorText(error);
  if (text.includes('SessionExpired')) throw new SessionExpiredError();
  throw new Error(text);
}
