// The service's web site, whose pages and images the launcher page frames, shows or opens. Its
// base address is a build setting: VITE_QZ_SITE_URL, from frontend/.env unless the build's
// environment sets it (the launcher's CMake setting QZ_SITE_URL does).

export const SITE_ADDRESS: string = import.meta.env.VITE_QZ_SITE_URL.replace(/\/+$/, '');

/** The site's address with `path` appended. */
export function siteUrl(path: string): string {
  return `${SITE_ADDRESS}${path}`;
}

/** The player's account page, opened in the system browser. */
export const ACCOUNT_PAGE_URL = siteUrl('/Account/#arsenal');
