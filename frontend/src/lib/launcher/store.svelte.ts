// LauncherStore: the launcher page's one store. Its state and derived values are LauncherState's;
// its operations live in the modules named below, grouped by what they look after, and every view
// of the page acts through them.

import { appendLog, consoleLine } from './activity-log';
import { readAccounts, readBoolean, readMods, type OverallProgress, type Profile } from './answers';
import { call } from './backend';
import * as chat from './chat';
import * as channels from './channel-ops';
import type { ChannelEntry } from './channels';
import { errorText } from './errors';
import * as identity from './identity';
import * as launch from './launch';
import * as maintenance from './maintenance';
import * as mods from './mods';
import * as patch from './patch-run.svelte';
import * as session from './session';
import * as startup from './startup';
import { LauncherState, type Realm } from './state.svelte';
import { SidePanelSizer } from './window-size';
import { EmblemCache } from './emblems';

export class LauncherStore extends LauncherState {
  /** The emblem lookups of this page, per realm and name. */
  readonly emblems = new EmblemCache();
  /** The window's base size and its widening for side panels. */
  readonly sizer = new SidePanelSizer();
  /** Set by destroy: listeners that register later are removed at once. */
  destroyed = false;

  /** Appends a message to the activity log and writes it to the console. */
  addLog(message: string): void {
    this.logs = appendLog(this.logs, message, new Date());
    console.info(consoleLine(this.logs[this.logs.length - 1]));
  }

  // Start-up and teardown.
  start = () => startup.startPage(this);
  init = () => startup.init(this);
  resolveAuth = () => startup.resolveAuth(this);
  setupListeners = () => startup.setupListeners(this);
  destroy = () => startup.destroy(this);

  // Session.
  restoreSession = () => session.restoreSession(this);
  completeSignIn = (profile: Profile) => session.completeSignIn(this, profile);
  signOut = () => session.signOut(this);
  expireSession = (message: string) => session.expireSession(this, message);

  async loadMods(): Promise<void> {
    try {
      this.mods = await call('list_mods_cmd', undefined, readMods);
    } catch (error) {
      this.addLog(`Failed to load mods: ${errorText(error)}`);
    }
  }

  async loadAccounts(): Promise<void> {
    this.accountsError = false;
    try {
      this.accounts = await call('account_summary', undefined, readAccounts);
    } catch {
      this.accountsError = true;
    }
  }

  /** Sets the window's width to its base width plus `extra`; a failure goes to the log. */
  async resizeForSidePanel(extra: number): Promise<void> {
    try {
      await this.sizer.resize(extra);
    } catch (error) {
      this.addLog(`Could not resize the window: ${errorText(error)}`);
    }
  }

  async refreshSandboxHealth(): Promise<void> {
    const name = this.selectedChannelName;
    try {
      const broken = await call(
        'load_sandbox_health_cmd',
        { channel: this.channelArg() },
        readBoolean,
      );
      this.sandboxHealthByChannel[name] = broken;
    } catch {
      // The previous answer stays.
    }
  }

  /** Forgets the edited files found by the last scan. */
  clearEditedFiles(): void {
    this.externalFiles = [];
    this.editedFilesChecked = false;
  }

  // Channels.
  setChannels = (customData: unknown) => channels.setChannels(this, customData);
  clearChannels = () => channels.clearChannels(this);
  loadChannelPrefs = (entry: ChannelEntry) => channels.loadChannelPrefs(this, entry);
  selectChannel = (name: string, store = true) => channels.selectChannel(this, name, store);
  resetForChannelSwitch = () => channels.resetForChannelSwitch(this);
  cancelAndResetForNewSync = () => channels.cancelAndResetForNewSync(this);
  waitForIdle = (limitMs?: number) => channels.waitForIdle(this, limitMs);
  channelArgFor = (name: string) => channels.channelArgFor(this, name);
  channelArg = () => channels.channelArgFor(this, this.selectedChannelName);
  setSkipPatch = (value: boolean) => channels.setSkipPatch(this, value);
  setVirtualize = (value: boolean) => channels.setVirtualize(this, value);
  setSandboxFor = (name: string, value: boolean) => channels.setSandboxFor(this, name, value);
  setSandbox = (value: boolean) => channels.setSandboxFor(this, this.selectedChannelName, value);
  openChannelDir = () => channels.openChannelDir(this);

  // Mods and edited files.
  loadModCatalog = () => mods.loadModCatalog(this);
  installCatalogMod = (name: string) => mods.installCatalogMod(this, name);
  setModEnabled = (name: string, enabled: boolean) => mods.setModEnabled(this, name, enabled);
  checkEditedFiles = () => mods.checkEditedFiles(this);
  packageMod = (paths: string[], name: string) => mods.packageMod(this, paths, name);

  // Patch, verify and restore runs.
  startUpdateProcess = () => patch.startUpdateProcess(this);
  verifyIntegrity = () => patch.verifyIntegrity(this);
  resetExternalFiles = () => patch.resetExternalFiles(this);
  applyPatchStatus = (text: string) => patch.applyPatchStatus(this, text);
  applyPatchProgress = (data: OverallProgress) => patch.applyPatchProgress(this, data);

  // The launch.
  launchGame = (askBypass = false) => launch.launchGame(this, askBypass);
  abandonPendingLaunch = (reason: string) => launch.abandonPendingLaunch(this, reason);
  flushPendingLaunch = () => launch.flushPendingLaunch(this);

  // Maintenance.
  refreshMaintenance = (name?: string) => maintenance.refreshMaintenance(this, name);
  pollMaintenance = () => maintenance.pollMaintenance(this);

  // Identity and emblems.
  loadIdentityPrefs = () => identity.loadIdentityPrefs(this);
  selectCharacter = (realm: Realm, name: string) => identity.selectCharacter(this, realm, name);
  clearIdentity = () => identity.clearIdentity(this);
  fetchEmblem = (name: string, realm: Realm) => this.emblems.fetch(name, realm);

  // Chat and news.
  startChatWatch = () => chat.startChatWatch(this);
  stopChatWatch = () => chat.stopChatWatch(this);
  refreshChatUnread = () => chat.refreshChatUnread(this);
  loadChatPopoutPref = () => chat.loadChatPopoutPref(this);
  setChatPopout = (value: boolean) => chat.setChatPopout(this, value);
  openChatAt = (room: string) => chat.openChatAt(this, room);
  toggleChat = () => chat.toggleChat(this);
  toggleNews = () => chat.toggleNews(this);
  applyChatIdentity = () => chat.applyChatIdentity(this);
}
