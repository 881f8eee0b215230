// The store's maintenance checks: the answer per channel, and the poll that starts a patch run
// once a maintenance period is over.

import { readMaintenance } from './answers';
import { call } from './backend';
import type { LauncherStore } from './store.svelte';

/** Stores the maintenance answer of a channel (the selected one unless named); keeps the old one on failure. */
export async function refreshMaintenance(s: LauncherStore, name?: string): Promise<void> {
  const channel = name ?? s.selectedChannelName;
  try {
    s.maintenanceByChannel[channel] = await call(
      'maintenance_status',
      { channel: s.channelArgFor(channel) },
      readMaintenance,
    );
  } catch {
    // The previous answer stays.
  }
}

export async function pollMaintenance(s: LauncherStore): Promise<void> {
  const channel = s.selectedChannelName;
  const wasActive = s.maintenance !== null;
  await refreshMaintenance(s, channel);
  if (channel !== s.selectedChannelName || !wasActive || s.maintenance) return;
  s.addLog('Maintenance is over. Checking for updates...');
  s.maintenanceNoticeOpen = false;
  s.maintenanceNoticeShown.delete(channel);
  if (s.run.syncInFlight || s.isBusy) return;
  s.run.isUpToDate = false;
  void s.startUpdateProcess();
}
