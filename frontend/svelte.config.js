// The pages build as a static single-page application: every route is answered by one
// index.html whose client router picks the page, so the launcher can embed the files as they are.
import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: true }),
    paths: { base: '', relative: false },
    router: { type: 'pathname' },
    // The font faces scripts/subset-fonts.mjs writes before each build.
    alias: { $fonts: 'generated/fonts' },
  },
};

export default config;
