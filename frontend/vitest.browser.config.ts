// Browser tests: Debian's Chromium, driven by playwright-core, against the built pages.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
    // Every wait of these tests is for something the page does (a text, a call, an animation's
    // own end), never a stretch of time; the limits only end a test that never sees it, and are
    // wide enough for a machine busy with other work.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 30_000 } },
    fileParallelism: false,
  },
});
