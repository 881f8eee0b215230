// The observable state of the launcher page: the fields every view reads and the values derived
// from them. The operations that change it are LauncherStore's (store.svelte.ts).

import type { LogEntry } from './activity-log';
import type {
  Accounts,
  BusyState,
  CatalogMod,
  EditedFile,
  Maintenance,
  Mod,
  Unread,
} from './answers';
import { publicChannel, type ChannelEntry } from './channels';
import { PatchRunState } from './patch-run.svelte';

export type View = 'launcher' | 'login' | 'settings';
export type Realm = 'public' | 'ptr';
export const REALMS: Realm[] = ['public', 'ptr'];

export interface User {
  name: string;
}

export interface CharacterRow {
  realm: Realm;
  name: string;
}

/** Busy states during which the player may not switch channel. */
const CHANNEL_LOCKING_STATES: BusyState[] = [
  'packaging_mod',
  'scanning_mods',
  'restoring_files',
  'launching',
];

export const NO_UNREAD: Unread = { lobby: 0, guild: 0, pm: 0 };

export class LauncherState {
  view = $state<View>('launcher');
  busyState = $state<BusyState>('idle');
  /** The patch run's fields: status, progress, retry, the run in flight and the queued launch. */
  readonly run = new PatchRunState();
  user = $state<User | null>(null);
  authResolved = $state(false);
  realm = $state<Realm>('public');
  characterByRealm = $state<Record<Realm, string>>({ public: '', ptr: '' });
  accounts = $state<Accounts | null>(null);
  accountsError = $state(false);
  channels = $state<ChannelEntry[]>([publicChannel(false)]);
  selectedChannelName = $state('Public');
  skipPatchByChannel = $state<Record<string, boolean>>({});
  virtualizeByChannel = $state<Record<string, boolean>>({});
  forcedVirtualize = $state(false);
  sandboxByChannel = $state<Record<string, boolean>>({});
  sandboxHealthByChannel = $state<Record<string, boolean>>({});
  maintenanceByChannel = $state<Record<string, Maintenance>>({});
  maintenanceNoticeOpen = $state(false);
  bypassMaintenance = $state(false);
  chatOpen = $state(false);
  chatMounted = $state(false);
  newsOpen = $state(false);
  newsMounted = $state(false);
  chatUnread = $state<Unread>({ ...NO_UNREAD });
  chatPopout = $state(false);
  chatEmbedLive = $state(false);
  chatPendingRoom = $state<string | null>(null);
  chatIdentityGen = $state(0);
  chatWindowOpen = $state(false);
  logs = $state<LogEntry[]>([]);
  externalFiles = $state<EditedFile[]>([]);
  editedFilesChecked = $state(false);
  mods = $state<Mod[]>([]);
  modCatalog = $state<CatalogMod[]>([]);

  // Plain fields: no view reads them.
  maintenancePoll: ReturnType<typeof setInterval> | null = null;
  maintenanceNoticeShown = new Set<string>();
  chatWindowSwapping = false;
  unlisteners: (() => Promise<void>)[] = [];

  readonly isBusy = $derived(this.busyState !== 'idle');
  readonly isPatching = $derived(this.busyState === 'patching' || this.busyState === 'launching');
  readonly sidePanelOpen = $derived(this.chatOpen || this.newsOpen);
  readonly selectedChannel = $derived(
    this.channels.find((c) => c.name === this.selectedChannelName) ?? null,
  );
  readonly hasChannels = $derived(this.channels.length > 1);
  readonly canSwitchChannel = $derived(!CHANNEL_LOCKING_STATES.includes(this.busyState));
  readonly maintenance = $derived.by(() => {
    const answer = this.maintenanceByChannel[this.selectedChannelName];
    return answer?.active ? answer : null;
  });
  readonly skipPatch = $derived(this.skipPatchByChannel[this.selectedChannelName] ?? false);
  readonly virtualizeForced = $derived(
    this.selectedChannel ? this.selectedChannel.virtualize : this.forcedVirtualize,
  );
  readonly virtualize = $derived(
    this.virtualizeForced || (this.virtualizeByChannel[this.selectedChannelName] ?? false),
  );
  readonly character = $derived(this.characterByRealm[this.realm] ?? '');
  readonly actingName = $derived(
    this.character || this.accounts?.[this.realm]?.botName || this.user?.name || '',
  );
  readonly characterRows = $derived.by(() => {
    const rows: CharacterRow[] = [];
    if (!this.accounts) return rows;
    for (const realm of REALMS) {
      const account = this.accounts[realm];
      if (!account) continue;
      for (const name of [account.botName, ...account.aliases])
        if (name) rows.push({ realm, name });
    }
    return rows;
  });

  /** The player's sandbox switch of a channel; on unless switched off. */
  sandboxFor(name: string): boolean {
    return this.sandboxByChannel[name] ?? true;
  }

  /** Whether a channel's sandbox grants were found broken. */
  sandboxBrokenFor(name: string): boolean {
    return this.sandboxHealthByChannel[name] ?? false;
  }
}
