// The pages build as a static single-page application: every route is answered by one
// index.html whose client router picks the page, so the launcher can embed the files as they are.
// They go to build/, or to the folder QZ_PAGES_OUT names (each launcher build tree keeps its own).
import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

const out = process.env.QZ_PAGES_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: out, assets: out, fallback: 'index.html', strict: true }),
    paths: { base: '', relative: false },
    router: { type: 'pathname' },
    // The font faces scripts/subset-fonts.mjs writes before each build.
    alias: { $fonts: 'generated/fonts' },
  },
};

export default config;
