// Types of the page framework's app namespace; the pages add nothing to it.
declare global {
  namespace App {}
}

export {};
