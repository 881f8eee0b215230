// The release channels the player may pick, built from the profile's custom data, and the
// channel object that every channel command receives.

export const PUBLIC_CHANNEL_NAME = 'Public';
export const PUBLIC_MANIFEST = 'manifest.qzc';

export interface ChannelEntry {
  path: string;
  name: string;
  noPatch: boolean;
  virtualize: boolean;
}

/** A channel as the commands take it (the backend's ChannelArg). */
export interface ChannelArg {
  path: string;
  name: string;
  noPatch: boolean;
  skipPatch: boolean;
  virtualize: boolean;
  sandbox: boolean;
}

export interface ProfileChannels {
  forcedVirtualize: boolean;
  bypassMaintenance: boolean;
  channels: ChannelEntry[];
}

export function publicChannel(virtualize: boolean): ChannelEntry {
  return { path: PUBLIC_MANIFEST, name: PUBLIC_CHANNEL_NAME, noPatch: false, virtualize };
}

function member(value: unknown, key: string): unknown {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)[key]
    : undefined;
}

/** The first of `values` that is present, as a boolean; false when none is. */
function firstFlag(...values: unknown[]): boolean {
  return Boolean(values.find((v) => v !== undefined && v !== null));
}

/** The channel list and the two profile switches read from a profile's custom data. */
export function profileChannels(customData: unknown): ProfileChannels {
  const patcher = member(customData, 'patcher');
  const forcedVirtualize = firstFlag(
    member(patcher, 'virtualize'),
    member(patcher, 'vfs'),
    member(customData, 'virtualize'),
    member(customData, 'vfs'),
  );
  const bypassMaintenance = firstFlag(
    member(patcher, 'bypassMaintenance'),
    member(patcher, 'bypass_maintenance'),
    member(customData, 'bypassMaintenance'),
    member(customData, 'bypass_maintenance'),
  );
  const listed = member(patcher, 'channels');
  const extra: ChannelEntry[] = [];
  for (const item of Array.isArray(listed) ? listed : []) {
    const path = member(item, 'path');
    const name = member(item, 'name');
    if (typeof path !== 'string' || typeof name !== 'string') continue;
    if (!path.trim() || !name.trim()) continue;
    const entry = {
      path: path.trim(),
      name: name.trim(),
      noPatch: Boolean(member(item, 'noPatch')),
      virtualize: firstFlag(member(item, 'virtualize'), member(item, 'vfs'), forcedVirtualize),
    };
    if (entry.name !== PUBLIC_CHANNEL_NAME && entry.path !== PUBLIC_MANIFEST) extra.push(entry);
  }
  return {
    forcedVirtualize,
    bypassMaintenance,
    channels: [publicChannel(forcedVirtualize), ...extra],
  };
}

/** Per-channel switches of the page, by channel name; an absent name reads as its default. */
export interface ChannelSwitches {
  skipPatchByChannel: Record<string, boolean>;
  virtualizeByChannel: Record<string, boolean>;
  sandboxByChannel: Record<string, boolean>;
}

/** The ChannelArg of `entry` under the player's switches. */
export function channelArgOf(entry: ChannelEntry, switches: ChannelSwitches): ChannelArg {
  const skipPatch = entry.noPatch && switches.skipPatchByChannel[entry.name] === true;
  const virtualize =
    !skipPatch && (entry.virtualize || switches.virtualizeByChannel[entry.name] === true);
  const sandbox = switches.sandboxByChannel[entry.name] ?? true;
  return {
    path: entry.path,
    name: entry.name,
    noPatch: entry.noPatch,
    skipPatch,
    virtualize,
    sandbox,
  };
}
