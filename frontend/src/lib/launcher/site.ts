// The service's web site, whose pages and images the launcher page frames, shows or opens. Its
// base address is a build setting (VITE_QZ_SITE_URL at build time).

const DEFAULT_SITE = 'https://quorzunt.example';

export const SITE_ADDRESS: string = (
  (import.meta.env.VITE_QZ_SITE_URL as string | undefined) || DEFAULT_SITE
).replace(/\/+$/, '');

/** The site's address with `path` appended. */
export function siteUrl(path: string): string {
  return `${SITE_ADDRESS}${path}`;
}

/** The player's account page, opened in the system browser. */
export const ACCOUNT_PAGE_URL = siteUrl('/Account/#arsenal');
