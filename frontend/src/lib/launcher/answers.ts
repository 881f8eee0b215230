// Readers of what the backend answers and sends: each takes a JSON value and gives the typed value
// the page works with, or throws a text naming what was wrong, so an answer of an unexpected shape
// fails the way a rejected command does.

export const BUSY_STATES = [
  'idle',
  'checking_for_updates',
  'patching',
  'packaging_mod',
  'scanning_mods',
  'downloading_mod',
  'restoring_files',
  'launching',
] as const;
export type BusyState = (typeof BUSY_STATES)[number];

/** The parts of the signed-in player's profile that the page reads. */
export interface Profile {
  name?: string;
  username?: string;
  custom_data: unknown;
}

export interface Account {
  botName: string;
  aliases: string[];
}

export interface Accounts {
  public: Account | null;
  ptr: Account | null;
}

export interface Mod {
  name: string;
  enabled: boolean;
}

export interface SteamCheck {
  exists: boolean;
  steam_name: string | null;
}

export interface Maintenance {
  active: boolean;
  note: string | null;
}

export interface Unread {
  lobby: number;
  guild: number;
  pm: number;
}

export type Reader<T> = (value: unknown) => T;

/** Fails a reader: the text names the value that did not fit. */
export function unexpected(value: unknown): never {
  throw `unexpected answer: ${JSON.stringify(value ?? null)}`;
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

export const readAny: Reader<unknown> = (value) => value;

export const readText: Reader<string> = (value) =>
  typeof value === 'string' ? value : unexpected(value);

export const readBoolean: Reader<boolean> = (value) =>
  typeof value === 'boolean' ? value : unexpected(value);

export const readBusyState: Reader<BusyState> = (value) =>
  BUSY_STATES.includes(value as BusyState) ? (value as BusyState) : unexpected(value);

export const readProfile: Reader<Profile> = (value) => {
  if (!isObject(value)) unexpected(value);
  const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
  return { name: text(value.name), username: text(value.username), custom_data: value.custom_data };
};

/** A profile, or null when no session is stored. */
export const readOptionalProfile: Reader<Profile | null> = (value) =>
  value === null ? null : readProfile(value);

function readAccount(value: unknown): Account | null {
  if (value === null || value === undefined) return null;
  if (!isObject(value) || typeof value.botName !== 'string') unexpected(value);
  const aliases = value.aliases ?? [];
  if (!Array.isArray(aliases) || !aliases.every((a) => typeof a === 'string')) unexpected(value);
  return { botName: value.botName, aliases };
}

export const readAccounts: Reader<Accounts> = (value) => {
  if (!isObject(value)) unexpected(value);
  return { public: readAccount(value.public), ptr: readAccount(value.ptr) };
};

export const readMods: Reader<Mod[]> = (value) => {
  if (!Array.isArray(value)) unexpected(value);
  return value.map((mod) =>
    isObject(mod) && typeof mod.name === 'string' && typeof mod.enabled === 'boolean'
      ? { name: mod.name, enabled: mod.enabled }
      : unexpected(mod),
  );
};

export const readSteamCheck: Reader<SteamCheck> = (value) => {
  if (!isObject(value) || typeof value.exists !== 'boolean') unexpected(value);
  const name = value.steam_name ?? null;
  if (name !== null && typeof name !== 'string') unexpected(value);
  return { exists: value.exists, steam_name: name };
};

export const readMaintenance: Reader<Maintenance> = (value) => {
  if (!isObject(value) || typeof value.active !== 'boolean') unexpected(value);
  const note = value.note ?? null;
  if (note !== null && typeof note !== 'string') unexpected(value);
  return { active: value.active, note };
};

export const readUnread: Reader<Unread> = (value) => {
  if (!isObject(value) || !isCount(value.lobby) || !isCount(value.guild) || !isCount(value.pm))
    unexpected(value);
  return { lobby: value.lobby, guild: value.guild, pm: value.pm };
};

export const readTextList: Reader<string[]> = (value) =>
  Array.isArray(value) && value.every((v) => typeof v === 'string') ? value : unexpected(value);

/** The main window's configured [width, height]. */
export const readSize: Reader<[number, number]> = (value) =>
  Array.isArray(value) &&
  value.length === 2 &&
  value.every((v) => typeof v === 'number' && Number.isFinite(v) && v > 0)
    ? [value[0], value[1]]
    : unexpected(value);

/** The overall progress of a patch run or of the launcher's own update download. */
export interface OverallProgress {
  processed: number;
  total: number;
  current_file: string;
  status: string;
}

export const readOverallProgress: Reader<OverallProgress> = (value) => {
  if (
    !isObject(value) ||
    typeof value.processed !== 'number' ||
    typeof value.total !== 'number' ||
    typeof value.status !== 'string'
  )
    unexpected(value);
  const file = value.current_file ?? '';
  if (typeof file !== 'string') unexpected(value);
  return {
    processed: value.processed,
    total: value.total,
    current_file: file,
    status: value.status,
  };
};

/** One entry of the service's mod catalog; the version may be absent. */
export interface CatalogMod {
  name: string;
  version: string | null;
  sha256: string;
  url: string;
}

export const readCatalog: Reader<CatalogMod[]> = (value) => {
  if (!Array.isArray(value)) unexpected(value);
  return value.map((mod) => {
    if (
      !isObject(mod) ||
      typeof mod.name !== 'string' ||
      typeof mod.sha256 !== 'string' ||
      typeof mod.url !== 'string'
    )
      unexpected(mod);
    const version = mod.version ?? null;
    if (version !== null && typeof version !== 'string') unexpected(mod);
    return { name: mod.name, version, sha256: mod.sha256, url: mod.url };
  });
};

/** A file the edited-files scan found; only one the manifest names can be packaged. */
export interface EditedFile {
  rel_path: string;
  size: number;
  in_manifest: boolean;
}

export const readEditedFiles: Reader<EditedFile[]> = (value) => {
  if (!Array.isArray(value)) unexpected(value);
  return value.map((file) =>
    isObject(file) &&
    typeof file.rel_path === 'string' &&
    isCount(file.size) &&
    typeof file.in_manifest === 'boolean'
      ? { rel_path: file.rel_path, size: file.size, in_manifest: file.in_manifest }
      : unexpected(file),
  );
};

/** A channel's game settings, as the settings file holds them. */
export interface GameSettings {
  window_mode: number;
  screen_width: number;
  screen_height: number;
  bgm: number;
  fx_sound: number;
  visual_effect: number;
  texture_quality: number;
}

export const GAME_SETTING_FIELDS = [
  'window_mode',
  'screen_width',
  'screen_height',
  'bgm',
  'fx_sound',
  'visual_effect',
  'texture_quality',
] as const;

export interface LoadedSettings {
  game: GameSettings;
  enable_minidumps: boolean;
}

export const readLoadedSettings: Reader<LoadedSettings> = (value) => {
  if (!isObject(value) || !isObject(value.game) || typeof value.enable_minidumps !== 'boolean')
    unexpected(value);
  const game = value.game;
  if (!GAME_SETTING_FIELDS.every((field) => isCount(game[field]))) unexpected(value);
  const settings = Object.fromEntries(GAME_SETTING_FIELDS.map((f) => [f, game[f]]));
  return { game: settings as unknown as GameSettings, enable_minidumps: value.enable_minidumps };
};
