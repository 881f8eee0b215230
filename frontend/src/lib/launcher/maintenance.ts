// The store's maintenance checks: the answer per channel, and the poll that starts a patch run
// once a maintenance period is over.

import { readMaintenance } from './answers';
import { call } from './backend';
import type { ChannelArg } from './channels';
import type { LauncherState } from './state.svelte';

/** What the maintenance checks use of the page's store (LauncherStore). */
export interface MaintenanceStore extends LauncherState {
  addLog(message: string): void;
  channelArgFor(name: string): ChannelArg;
  startUpdateProcess(): Promise<void>;
}

/** Stores the maintenance answer of a channel (the selected one unless named); keeps the old one on failure. */
export async function refreshMaintenance(s: MaintenanceStore, name?: string): Promise<void> {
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

export async function pollMaintenance(s: MaintenanceStore): Promise<void> {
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
