// Widens the main window while a side panel is open and narrows it back when the last one closes
// (switching from one panel to the other keeps the width).

import { untrack } from 'svelte';
import { SIDE_PANEL_WIDTH } from './window-size';
import type { LauncherStore } from './store.svelte';

/** Follows the store's `sidePanelOpen`; answers the operation that stops following it. */
export function followSidePanelWidth(store: LauncherStore): () => void {
  return $effect.root(() => {
    // The start-up sets the base size itself.
    let previous = untrack(() => store.sidePanelOpen);
    $effect(() => {
      const open = store.sidePanelOpen;
      if (open === previous) return;
      previous = open;
      untrack(() => void store.resizeForSidePanel(open ? SIDE_PANEL_WIDTH : 0));
    });
  });
}
