// What the layout puts in force for the document's whole life: the one cursor image, no context
// menu anywhere, and no developer tools from F12.

import cursorPng from './cursor.png?inline';

/** The value of --cursor-url: the arrow image, its hot spot at the tip, then the fallback. */
export const CURSOR_URL = `url("${cursorPng}") 0 0, auto`;

function cancelContextMenu(event: Event): void {
  event.preventDefault();
}

function cancelF12(event: KeyboardEvent): void {
  if (event.key === 'F12') event.preventDefault();
}

/** Installs the cursor and the two guards on `doc`; answers the operation that removes them. */
export function installShellGuards(doc: Document): () => void {
  doc.documentElement.style.setProperty('--cursor-url', CURSOR_URL);
  doc.addEventListener('contextmenu', cancelContextMenu);
  doc.addEventListener('keydown', cancelF12);
  return () => {
    doc.removeEventListener('contextmenu', cancelContextMenu);
    doc.removeEventListener('keydown', cancelF12);
  };
}
