// Failures of page code that the bridge calls (event handlers, channel callbacks) are reported as
// uncaught errors a moment later, so one failing callback never stops the deliveries behind it.

export function reportLater(error: unknown): void {
  setTimeout(() => {
    throw error;
  });
}
