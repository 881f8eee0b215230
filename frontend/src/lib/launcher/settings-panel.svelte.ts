// The settings panel's own state, made each time the panel opens: the shown category, the channel
// whose game settings it edits, the edited and the last loaded or saved copy of those settings,
// and the marks of its long work. The game settings shown are saved only when they were loaded
// for the channel they would be saved to: after a failed load the fields hold defaults or
// another channel's values, and writing those would overwrite the player's file.

import { readLoadedSettings, readText, type EditedFile, type GameSettings } from './answers';
import { call } from './backend';
import { errorText } from './errors';
import { LINK_DISMISSED_KEY, LINK_EXISTS_KEY } from './steam-link.svelte';
import type { LauncherStore } from './store.svelte';

export type Category =
  'general' | 'mods' | 'files' | 'display' | 'audio' | 'controls' | 'protection';

export const DEFAULT_SETTINGS: GameSettings = {
  window_mode: 1,
  screen_width: 1280,
  screen_height: 720,
  bgm: 1,
  fx_sound: 1,
  visual_effect: 1,
  texture_quality: 1,
};

export const RESOLUTION_PRESETS: [number, number][] = [
  [1280, 720],
  [1920, 1080],
  [2560, 1440],
  [3840, 2160],
];

export interface ResolutionOption {
  value: string;
  label: string;
}

/** The resolution row of a window mode: a list to choose from, a fixed text, or no row. */
export type ResolutionRow =
  | { kind: 'choice'; options: ResolutionOption[]; value: string }
  | { kind: 'monitor' }
  | { kind: 'none' };

const sizeValue = (w: number, h: number) => `${w}x${h}`;

export function resolutionRow(settings: GameSettings): ResolutionRow {
  const { window_mode: mode, screen_width: w, screen_height: h } = settings;
  if (mode === 2) return { kind: 'monitor' };
  if (mode !== 0 && mode !== 1) return { kind: 'none' };
  const options = RESOLUTION_PRESETS.map(([pw, ph]) => ({
    value: sizeValue(pw, ph),
    label: `${pw} x ${ph}`,
  }));
  const value = sizeValue(w, h);
  if (!options.some((o) => o.value === value)) options.push({ value, label: `Custom (${value})` });
  return { kind: 'choice', options, value };
}

/** A file size as the edited-files list shows it. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The package button's text. */
export function packageLabel(selected: number, packaging: boolean): string {
  if (packaging) return 'Packaging…';
  return `Package ${selected} ${selected === 1 ? 'file' : 'files'}`;
}

/** The files checked after a scan: those packaging accepts, the ones the manifest names. */
export function preselected(files: EditedFile[]): Set<string> {
  return new Set(files.filter((f) => f.in_manifest).map((f) => f.rel_path));
}

export class SettingsPanel {
  category = $state<Category>('general');
  /** The channel whose game settings the panel edits. */
  settingsChannel = $state('');
  edited = $state<GameSettings>({ ...DEFAULT_SETTINGS });
  saved = $state<GameSettings>({ ...DEFAULT_SETTINGS });
  /** The channel the shown settings were loaded for; null until a load succeeds, and after one fails. */
  loadedFor = $state<string | null>(null);
  crashReporting = $state(false);
  crashToggling = $state(false);
  showReEnable = $state(false);
  /** The catalog mod being installed from this panel. */
  downloading = $state<string | null>(null);
  checking = $state(false);
  packaging = $state(false);
  selectedPaths = $state(new Set<string>());
  modName = $state('');

  readonly dirty = $derived(JSON.stringify(this.edited) !== JSON.stringify(this.saved));
  readonly canSave = $derived(this.loadedFor !== null && this.loadedFor === this.settingsChannel);
  readonly store: LauncherStore;

  constructor(store: LauncherStore) {
    this.store = store;
    this.settingsChannel = store.selectedChannelName;
  }

  /** The panel's opening: the Steam prompt's preferences, the mods and catalog, the settings. */
  async open(): Promise<void> {
    await this.readSteamPrompt();
    void this.store.loadMods();
    void this.store.loadModCatalog();
    await this.loadSettings(this.settingsChannel);
  }

  async readSteamPrompt(): Promise<void> {
    try {
      const [exists, dismissed] = await Promise.all([
        call('pref_get', { key: LINK_EXISTS_KEY }, readText),
        call('pref_get', { key: LINK_DISMISSED_KEY }, readText),
      ]);
      this.showReEnable = dismissed !== '' && exists === '';
    } catch {
      // The group stays hidden.
    }
  }

  async loadSettings(name: string): Promise<void> {
    try {
      const answer = await call(
        'load_settings_cmd',
        { channel: this.store.channelArgFor(name) },
        readLoadedSettings,
      );
      this.edited = { ...answer.game };
      this.saved = { ...answer.game };
      this.crashReporting = answer.enable_minidumps;
      this.loadedFor = name;
      this.store.addLog(`Settings loaded for ${name}.`);
    } catch (error) {
      this.loadedFor = null;
      this.store.addLog(`Error loading settings: ${errorText(error)}`);
    }
  }

  /** Saves the edited settings to `name`; a failure goes to the caller. */
  async saveSettings(name: string): Promise<void> {
    const game = { ...this.edited };
    await call('save_settings_cmd', { channel: this.store.channelArgFor(name), game });
    this.saved = game;
  }

  /**
   * Shows another channel's settings, first saving the shown channel's edits. When that save
   * fails the panel stays on the shown channel with its edits.
   */
  async switchChannel(name: string): Promise<void> {
    if (name === this.settingsChannel) return;
    const previous = this.settingsChannel;
    if (this.canSave && this.dirty) {
      try {
        await this.saveSettings(previous);
        this.store.addLog(`Settings saved for ${previous}.`);
      } catch (error) {
        this.store.addLog(`Error saving settings: ${errorText(error)}`);
        return;
      }
    }
    this.settingsChannel = name;
    this.loadedFor = null;
    await this.loadSettings(name);
  }

  /** "Save": answers whether the panel may close. */
  async save(): Promise<boolean> {
    if (!this.canSave) return false;
    const name = this.settingsChannel;
    try {
      await this.saveSettings(name);
    } catch (error) {
      this.store.addLog(`Error saving settings: ${errorText(error)}`);
      return false;
    }
    this.store.addLog(`Settings saved for ${name}.`);
    return true;
  }

  setResolution(value: string): void {
    const preset = RESOLUTION_PRESETS.find(([w, h]) => sizeValue(w, h) === value);
    if (!preset) return;
    this.edited.screen_width = preset[0];
    this.edited.screen_height = preset[1];
  }

  async toggleCrashReporting(): Promise<void> {
    const enable = !this.crashReporting;
    this.crashToggling = true;
    try {
      await call('toggle_crash_reporting_cmd', { enable }, undefined, { timeoutMs: 0 });
      this.crashReporting = enable;
      this.store.addLog(`Crash reporting ${enable ? 'enabled' : 'disabled'}.`);
    } catch (error) {
      this.store.addLog(`Crash setup error: ${errorText(error)}`);
    } finally {
      this.crashToggling = false;
    }
  }

  async reEnableSteamPrompt(): Promise<void> {
    await call('pref_remove', { key: LINK_DISMISSED_KEY }).catch(() => {});
    this.showReEnable = false;
    this.store.addLog('Steam link prompt re-enabled.');
  }

  async download(name: string): Promise<void> {
    this.downloading = name;
    try {
      await this.store.installCatalogMod(name);
    } finally {
      this.downloading = null;
    }
  }

  /** "Check for edits": the scan, then every file packaging accepts is selected. */
  async checkForEdits(): Promise<void> {
    this.checking = true;
    try {
      await this.store.checkEditedFiles();
    } finally {
      this.checking = false;
    }
    this.selectedPaths = preselected(this.store.externalFiles);
  }

  toggleFile(path: string, checked: boolean): void {
    const next = new Set(this.selectedPaths);
    if (checked) next.add(path);
    else next.delete(path);
    this.selectedPaths = next;
  }

  async packageSelected(): Promise<void> {
    this.packaging = true;
    try {
      await this.store.packageMod([...this.selectedPaths], this.modName);
    } finally {
      this.packaging = false;
    }
    this.modName = '';
  }

  /** Opens a folder or window through `cmd`; a failure goes to the activity log. */
  async openWith(cmd: string, what: string, args?: object): Promise<void> {
    try {
      await call(cmd, args);
    } catch (error) {
      this.store.addLog(`Failed to open ${what}: ${errorText(error)}`);
    }
  }
}
