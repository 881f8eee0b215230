// The store's mod operations: the service's catalog, installing from it, switching installed mods
// on and off, the scan for game files the player edited and packaging them into a mod. A change
// to the installed mods is applied by a patch run, which the operation starts at once.

import { readCatalog, readEditedFiles, readText, type CatalogMod, type Mod } from './answers';
import { call } from './backend';
import { errorText } from './errors';
import type { ChannelArg } from './channels';
import type { LauncherState } from './state.svelte';

/** What the mod operations use of the page's store (LauncherStore). */
export interface ModStore extends LauncherState {
  addLog(message: string): void;
  channelArg(): ChannelArg;
  loadMods(): Promise<void>;
  startUpdateProcess(): Promise<void>;
  resetExternalFiles(): Promise<void>;
  clearEditedFiles(): void;
}

/** Long work runs for its whole length. */
const NO_TIMEOUT = { timeoutMs: 0 };

export async function loadModCatalog(s: ModStore): Promise<void> {
  try {
    s.modCatalog = await call('mod_catalog', undefined, readCatalog);
  } catch (error) {
    s.modCatalog = [];
    s.addLog(`Failed to load the mod list: ${errorText(error)}`);
  }
}

/** A name as installed mods are matched: only letters, digits, "_", "-" and spaces, trimmed, lower case. */
export function installedKey(name: string): string {
  return name
    .replace(/[^\p{L}\p{N}_\- ]/gu, '')
    .trim()
    .toLowerCase();
}

/** Whether a catalog entry is installed, enabled or not. */
export function isInstalled(entry: CatalogMod, mods: Mod[]): boolean {
  const key = installedKey(entry.name);
  return mods.some((mod) => mod.name.toLowerCase() === key);
}

/** After a change to the installed mods: the list again, then a patch run that applies them. */
async function applyModChange(s: ModStore): Promise<void> {
  await s.loadMods();
  s.run.isUpToDate = false;
  s.clearEditedFiles();
  s.run.patchProgress = 0;
  s.run.patchStatus = 'Applying mods...';
  await s.startUpdateProcess();
}

export async function installCatalogMod(s: ModStore, name: string): Promise<void> {
  if (s.isBusy) return;
  s.addLog(`Downloading mod "${name}"...`);
  try {
    const installed = await call('install_catalog_mod', { name }, readText, NO_TIMEOUT);
    s.addLog(`Mod installed: ${installed}`);
  } catch (error) {
    s.addLog(`Failed to install mod "${name}": ${errorText(error)}`);
    return;
  }
  await applyModChange(s);
}

export async function setModEnabled(s: ModStore, name: string, enabled: boolean): Promise<void> {
  if (s.isBusy) return;
  try {
    await call('set_mod_enabled_cmd', { name, enabled });
  } catch (error) {
    s.addLog(`Failed to toggle mod "${name}": ${errorText(error)}`);
    return;
  }
  await applyModChange(s);
}

export async function checkEditedFiles(s: ModStore): Promise<void> {
  if (s.isBusy) return;
  try {
    const files = await call(
      'scan_edited_files_cmd',
      { channel: s.channelArg() },
      readEditedFiles,
      NO_TIMEOUT,
    );
    s.externalFiles = files;
    s.editedFilesChecked = true;
    s.addLog(`Found ${files.length} edited file(s).`);
  } catch (error) {
    s.clearEditedFiles();
    s.addLog(`Could not check for edited files: ${errorText(error)}`);
  }
}

/**
 * Packages the selected edited files into a mod named `name`; only once the mod is written are
 * the official files restored, so a failure leaves the player's edits where they are.
 */
export async function packageMod(s: ModStore, paths: string[], name: string): Promise<void> {
  if (s.isBusy || paths.length === 0 || name.trim() === '') return;
  s.addLog(`Packaging ${paths.length} files...`);
  try {
    const archive = await call(
      'package_mod_cmd',
      { selectedPaths: paths, modName: name.trim(), channel: s.channelArg() },
      readText,
      NO_TIMEOUT,
    );
    s.addLog(`Mod packaged: ${archive}`);
  } catch (error) {
    s.addLog(`Package error: ${errorText(error)}`);
    return;
  }
  await s.resetExternalFiles();
  await s.loadMods();
}
