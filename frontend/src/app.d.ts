// Types of the page framework's app namespace (the pages add nothing to it) and of the build
// settings the pages read.
declare global {
  namespace App {}

  interface ImportMetaEnv {
    /** Base address (scheme and host) of the service's web site. */
    readonly VITE_QZ_SITE_URL: string;
  }
}

export {};
