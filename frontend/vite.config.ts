// Build of the pages and the unit tests of their logic (jsdom stands in for the web view's DOM;
// the tests resolve Svelte's browser build so that components can be mounted there).
import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'jsdom',
    // The activity log's console copy of every entry; the tests read the log itself.
    onConsoleLog: (log) => !log.startsWith('activity '),
  },
});
