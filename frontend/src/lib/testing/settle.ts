// Lets queued work run in tests: answers of the mock backend, the page's promise chains and the
// zero-delay timers they arm, whether the clock is real or faked.
import { vi } from 'vitest';

/** Runs pending callbacks until the page has nothing left to do without the clock moving. */
export async function settle(rounds = 30): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
    else await new Promise((resolve) => setTimeout(resolve, 0));
  }
}
