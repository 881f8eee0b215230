// The launcher store against the mock backend: the start-up order, the session check, the event
// listeners, the activity log, the expired session, and a backend whose commands fail, hang or
// answer in shapes the page does not expect.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '$lib/testing/settle';
import {
  PUBLIC,
  signedInBackend,
  signedInStartup,
  startupCalls,
} from '$lib/testing/startup-fixture';
import { freshStorePerTest, messages, mock, store } from '$lib/testing/store-fixture';
import { LOG_LIMIT } from './activity-log';
import { overallProgress } from './progress-stages';

freshStorePerTest();

/** A backend that answers the start-up's commands the way a signed-in player's launcher does. */
function scriptSignedIn(profile: unknown) {
  mock.replyAll(signedInBackend(profile));
}

describe('start-up', () => {
  it('calls the backend in the order of the start-up steps', async () => {
    scriptSignedIn({ name: 'Vel', username: 'vel', custom_data: {} });
    await store.start();
    await settle();
    expect(startupCalls(mock.calls)).toEqual(signedInStartup());
    const events = mock.callsOf('plugin:event|listen').map((c) => c.args.event);
    expect(events).toEqual([
      'busy_state_changed',
      'patch_status',
      'patch_progress',
      'chat_unread',
      'chat_notification_click',
      'chat_window_closed',
    ]);
    expect(document.documentElement.style.getPropertyValue('--chat-w')).toBe('380px');
    expect(document.documentElement.style.getPropertyValue('--stage-w')).toBe(
      `${window.innerWidth}px`,
    );
    expect(store.user).toEqual({ name: 'Vel' });
    expect(store.authResolved).toBe(true);
    expect(store.mods).toEqual([{ name: 'Crisp UI', enabled: true }]);
    expect(store.actingName).toBe('Vel');
    expect(messages()).toContain('Session restored: Vel');
  });

  it.each([
    [{ name: 'Vel', username: 'vel' }, 'Vel'],
    [{ username: 'vel' }, 'vel'],
    [{ name: '', username: '' }, 'Unknown'],
    [{ custom_data: null }, 'Unknown'],
  ])('names the player of %j "%s"', async (profile, name) => {
    scriptSignedIn(profile);
    await store.start();
    expect(store.user).toEqual({ name });
    expect(messages()).toContain(`Session restored: ${name}`);
  });

  it('never reads "Ready" or shows a full bar before the session check has ended', async () => {
    expect(store.run.patchStatus).toBe('Initializing...');
    expect(overallProgress(store.run.patchStatus, store.run.patchProgress)).toBeLessThan(1);
    scriptSignedIn(null);
    mock.reply('auth_status', { hold: true });
    void store.start();
    await settle();
    expect(store.authResolved).toBe(false);
    expect(store.run.patchStatus).toBe('Initializing...');
    mock.settle('auth_status', { value: null });
    await settle();
    expect(store.authResolved).toBe(true);
    expect(store.run.patchStatus).toBe('Initializing...');
    expect(mock.callsOf('start_patch')).toHaveLength(1);
  });

  it('takes the busy state and its status text from the backend', async () => {
    scriptSignedIn(null);
    mock.reply('get_busy_state', { value: 'checking_for_updates' });
    await store.init();
    expect(store.busyState).toBe('checking_for_updates');
    expect(store.run.patchStatus).toBe('Checking for updates...');
    mock.reply('get_busy_state', { value: 'launching' });
    await store.init();
    expect(store.run.patchStatus).toBe('Connecting...');
  });

  it('survives a backend where every command is not built yet, ending signed out', async () => {
    await store.start();
    await settle();
    expect(store.authResolved).toBe(true);
    expect(store.user).toBeNull();
    expect(store.busyState).toBe('idle');
    expect(messages()).toContain('Failed to load mods: not implemented: list_mods_cmd');
    expect(messages()).toContain('Error: not implemented: start_patch');
    expect(store.run.patchStatus).toBe('Error. Retrying in 1s...');
  });

  it('reads answers of unexpected shapes as failures and carries on', async () => {
    mock
      .reply('get_busy_state', { value: 42 })
      .reply('list_mods_cmd', { value: { mods: [] } })
      .reply('load_sandbox_cmd', { value: 'yes' })
      .reply('pref_get', { value: ['ptr'] })
      .reply('auth_status', { value: 'signed in' });
    await store.start();
    await settle();
    expect(store.busyState).toBe('idle');
    expect(store.sandboxByChannel).toEqual({});
    expect(store.realm).toBe('public');
    expect(store.user).toBeNull();
    expect(store.authResolved).toBe(true);
    expect(messages()).toContain('Failed to load mods: unexpected answer: {"mods":[]}');
  });

  it('waits for a command that hangs only until its deadline', async () => {
    vi.useFakeTimers();
    scriptSignedIn(null);
    mock.reply('auth_status', { hold: true });
    const started = store.start();
    await settle();
    expect(store.authResolved).toBe(false);
    await vi.advanceTimersByTimeAsync(30_000);
    await started;
    expect(store.authResolved).toBe(true);
    expect(store.user).toBeNull();
  });

  it('starts no patch run when the update check ends before the session check; resolveAuth does', async () => {
    scriptSignedIn(null);
    mock
      .reply('get_busy_state', { value: 'checking_for_updates' })
      .reply('auth_status', { hold: true });
    const started = store.start();
    await settle();
    expect(mock.listening('busy_state_changed')).toBe(1);
    mock.emit('busy_state_changed', 'idle');
    await settle();
    expect(store.busyState).toBe('idle');
    expect(messages()).toContain('System: idle');
    expect(mock.callsOf('start_patch')).toHaveLength(0);
    mock.settle('auth_status', { value: null });
    await started;
    await settle();
    expect(mock.callsOf('start_patch')).toHaveLength(1);
  });

  it('keeps working when its event listeners cannot be registered', async () => {
    scriptSignedIn(null);
    mock.reply('plugin:event|listen', { error: 'Command plugin:event|listen not allowed by ACL' });
    await store.start();
    await settle();
    expect(store.authResolved).toBe(true);
    expect(messages()).toContain(
      'Could not listen to chat_unread: Command plugin:event|listen not allowed by ACL',
    );
  });
});

describe('event listeners', () => {
  beforeEach(async () => {
    scriptSignedIn(null);
    await store.start();
    await settle();
  });

  it('apply the launcher update progress, with total 0 giving 0', () => {
    mock.emit('patch_progress', { processed: 3, total: 4, current_file: 'a.pak', status: 'Down' });
    expect(store.run.patchProgress).toBe(0.75);
    expect(store.run.currentFile).toBe('a.pak');
    expect(store.run.patchStatus).toBe('Down');
    mock.emit('patch_progress', { processed: 3, total: 0, current_file: '', status: 'Down' });
    expect(store.run.patchProgress).toBe(0);
  });

  it('take unread counts unless the embedded chat reports them itself', () => {
    mock.emit('chat_unread', { lobby: 1, guild: 2, pm: 3 });
    expect(store.chatUnread).toEqual({ lobby: 1, guild: 2, pm: 3 });
    store.chatEmbedLive = true;
    mock.emit('chat_unread', { lobby: 9, guild: 9, pm: 9 });
    expect(store.chatUnread).toEqual({ lobby: 1, guild: 2, pm: 3 });
  });

  it('keep the chat window open while it is being reopened', async () => {
    store.chatWindowOpen = true;
    store.chatWindowSwapping = true;
    mock.emit('chat_window_closed', null);
    expect(store.chatWindowOpen).toBe(true);
    store.chatWindowSwapping = false;
    mock.emit('chat_window_closed', null);
    await settle();
    expect(store.chatWindowOpen).toBe(false);
    expect(mock.commands()).toContain('chat_refresh_unread');
  });

  it('open chat at the room of a clicked notification', () => {
    mock.emit('chat_notification_click', 'guild-7');
    expect(store.chatPendingRoom).toBe('guild-7');
    expect(store.chatOpen).toBe(true);
  });

  it('log payloads of unexpected shapes and change nothing', () => {
    mock.emit('busy_state_changed', 7);
    mock.emit('chat_unread', { lobby: -1 });
    expect(store.busyState).toBe('idle');
    expect(store.chatUnread).toEqual({ lobby: 0, guild: 0, pm: 0 });
    expect(messages()).toContain('Ignored busy_state_changed: unexpected answer: 7');
    expect(messages()).toContain('Ignored chat_unread: unexpected answer: {"lobby":-1}');
  });

  it('are removed by destroy', async () => {
    store.destroy();
    await settle();
    expect(mock.listening('busy_state_changed')).toBe(0);
    expect(mock.emit('chat_unread', { lobby: 5, guild: 0, pm: 0 })).toBe(0);
  });
});

describe('activity log', () => {
  it(`keeps the last ${LOG_LIMIT} entries, each with the local time of day`, () => {
    vi.useFakeTimers();
    const now = new Date(2024, 0, 1, 13, 5, 9);
    vi.setSystemTime(now);
    for (let i = 1; i <= LOG_LIMIT + 1; i++) store.addLog(`entry ${i}`);
    expect(store.logs).toHaveLength(LOG_LIMIT);
    expect(store.logs[0]).toEqual({ timestamp: now.toLocaleTimeString(), message: 'entry 2' });
    expect(store.logs[LOG_LIMIT - 1].message).toBe(`entry ${LOG_LIMIT + 1}`);
  });

  it('writes every entry to the console as it is made, past the limit too', () => {
    vi.useFakeTimers();
    const now = new Date(2024, 0, 1, 13, 5, 9);
    vi.setSystemTime(now);
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    try {
      for (let i = 1; i <= LOG_LIMIT + 1; i++) store.addLog(`entry ${i}`);
      expect(info).toHaveBeenCalledTimes(LOG_LIMIT + 1);
      expect(info).toHaveBeenNthCalledWith(1, `activity ${now.toLocaleTimeString()}: entry 1`);
      expect(info).toHaveBeenLastCalledWith(
        `activity ${now.toLocaleTimeString()}: entry ${LOG_LIMIT + 1}`,
      );
    } finally {
      info.mockRestore();
    }
  });
});

describe('an expired session', () => {
  it('in the queued launch signs the player out and shows the sign-in view', async () => {
    scriptSignedIn({ name: 'Vel', custom_data: {} });
    mock
      .reply('get_busy_state', { value: 'checking_for_updates' })
      .reply('auth_game_token', { error: 'SessionExpired' })
      .reply('chat_watch_stop', { value: null });
    await store.start();
    await settle();
    store.run.isUpToDate = true;
    store.run.launchPending = true;
    mock.emit('busy_state_changed', 'idle');
    await settle();
    expect(messages()).toContain('Session expired! Please sign in again!');
    expect(store.user).toBeNull();
    expect(store.view).toBe('login');
    expect(store.run.launchPending).toBe(false);
    expect(mock.commands()).toContain('chat_watch_stop');
    expect(mock.callsOf('launch_game_cmd')).toHaveLength(0);
  });

  it.each([
    [{ error: 'token request failed: 503' }, 'Auth error: Error: token request failed: 503', 'Vel'],
    [{ value: '' }, 'Could not obtain a login token. Please sign in again.', null],
  ])('other token failures: %j', async (reply, logged, user) => {
    scriptSignedIn({ name: 'Vel', custom_data: {} });
    mock.reply('get_busy_state', { value: 'checking_for_updates' }).reply('auth_game_token', reply);
    await store.start();
    await settle();
    store.run.isUpToDate = true;
    store.run.launchPending = true;
    mock.emit('busy_state_changed', 'idle');
    await settle();
    expect(messages()).toContain(logged);
    expect(store.user?.name ?? null).toBe(user);
  });
});

describe('sign-out', () => {
  beforeEach(async () => {
    scriptSignedIn({
      name: 'Vel',
      custom_data: { patcher: { channels: [{ name: 'Beta', path: 'b' }] } },
    });
    mock.reply('pref_remove', { value: null }).reply('chat_watch_stop', { value: null });
    await store.start();
    await settle();
  });

  it('forgets the player, the channels and the identity', async () => {
    store.realm = 'ptr';
    store.characterByRealm.ptr = 'Ash';
    expect(store.selectedChannelName).toBe('Beta');
    mock.reply('auth_logout', { value: null });
    await store.signOut();
    expect(store.user).toBeNull();
    expect(store.channels).toEqual([PUBLIC]);
    expect(store.selectedChannelName).toBe('Public');
    expect(store.realm).toBe('public');
    expect(store.characterByRealm).toEqual({ public: '', ptr: '' });
    expect(store.accounts).toBeNull();
    expect(mock.callsOf('pref_remove').map((c) => c.args.key)).toEqual([
      'qz_realm',
      'qz_character_public',
      'qz_character_ptr',
    ]);
    expect(messages().slice(-1)).toEqual(['Logged out.']);
  });

  it('keeps the player signed in when the backend refuses', async () => {
    mock.reply('auth_logout', { error: 'cannot read the stored session' });
    await store.signOut();
    expect(store.user).toEqual({ name: 'Vel' });
    expect(messages().slice(-2)).toEqual([
      'Logging out...',
      'Logout error: cannot read the stored session',
    ]);
  });
});
