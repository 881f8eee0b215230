// The launch button's press in every state the page can be in, the 3-second window in which a
// finished run needs no second one, the launch queued behind a run, and what the button shows.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '$lib/testing/settle';
import { freshStorePerTest, messages, mock, store } from '$lib/testing/store-fixture';
import type { BusyState } from './answers';
import { launchDisabled, launchLabel } from './launch';

freshStorePerTest([
  { cmd: 'maintenance_status', reply: { value: { active: false, note: null } } },
  { cmd: 'load_sandbox_health_cmd', reply: { value: false } },
  { cmd: 'auth_game_token', reply: { value: 'game-token' } },
  { cmd: 'launch_game_cmd', reply: { value: null } },
  { cmd: 'start_patch', reply: { value: null } },
]);

const MAINTENANCE = { active: true, note: 'Back at six.' };

/** A signed-in player whose channel finished a run just now. */
beforeEach(() => {
  store.user = { name: 'Vel' };
  store.authResolved = true;
  store.run.isUpToDate = true;
  store.run.lastPatchOkAt = Date.now();
});

function underMaintenance() {
  store.maintenanceByChannel.Public = MAINTENANCE;
  mock.reply('maintenance_status', { value: MAINTENANCE });
}

type Outcome = 'ignored' | 'cancelled' | 'notice' | 'sign-in' | 'queued' | 'launched';

const busy = (state: BusyState) => () => {
  store.busyState = state;
};

describe('launchGame', () => {
  it.each<[string, () => void, boolean, Outcome]>([
    [
      'while a queued launch is carried out',
      () => (store.run.launchCommitted = true),
      false,
      'ignored',
    ],
    ['while a launch is queued', () => (store.run.launchPending = true), false, 'cancelled'],
    ['under maintenance', underMaintenance, false, 'notice'],
    ['under maintenance, bypass asked without the right', underMaintenance, true, 'notice'],
    [
      'under maintenance, bypass asked with the right',
      () => {
        underMaintenance();
        store.bypassMaintenance = true;
      },
      true,
      'launched',
    ],
    [
      'under maintenance with the right but no bypass asked',
      () => {
        underMaintenance();
        store.bypassMaintenance = true;
      },
      false,
      'notice',
    ],
    ['signed out', () => (store.user = null), false, 'sign-in'],
    [
      'while a run is in flight',
      () => (store.run.syncInFlight = new Promise(() => {})),
      false,
      'queued',
    ],
    ['while a retry is pending', () => (store.run.retryPending = true), false, 'queued'],
    ['while patching', busy('patching'), false, 'queued'],
    ['while the launcher checks for its update', busy('checking_for_updates'), false, 'queued'],
    ['while packaging a mod', busy('packaging_mod'), false, 'ignored'],
    ['while scanning mods', busy('scanning_mods'), false, 'ignored'],
    ['while downloading a mod', busy('downloading_mod'), false, 'ignored'],
    ['while restoring files', busy('restoring_files'), false, 'ignored'],
    ['while launching', busy('launching'), false, 'ignored'],
    ['when idle and up to date', () => {}, false, 'launched'],
  ])('%s: %s', async (_case, given, askBypass, outcome) => {
    given();
    const pendingBefore = store.run.launchPending;
    await store.launchGame(askBypass);
    await settle();
    const launched = mock.callsOf('launch_game_cmd').length > 0;
    const seen: Outcome = launched
      ? 'launched'
      : store.view === 'login'
        ? 'sign-in'
        : store.maintenanceNoticeOpen
          ? 'notice'
          : store.run.launchPending
            ? 'queued'
            : pendingBefore
              ? 'cancelled'
              : 'ignored';
    expect(seen).toBe(outcome);
    if (outcome === 'cancelled') expect(messages()).toEqual(['Queued launch cancelled.']);
    if (outcome === 'notice') expect(mock.commands()).toEqual(['maintenance_status']);
    if (outcome === 'ignored' || outcome === 'queued') expect(mock.commands()).toEqual([]);
    if (outcome === 'launched') {
      expect(mock.commands()).not.toContain('start_patch');
      expect(mock.callsOf('launch_game_cmd')[0].args).toEqual({
        channel: expect.objectContaining({ name: 'Public' }),
        token: 'game-token',
      });
      expect(store.run.launchPending).toBe(false);
    }
    if (askBypass && outcome === 'launched')
      expect(messages()).toContain('Launching despite maintenance (bypass).');
  });

  it.each([
    [2_999, ['launch_game_cmd']],
    [3_001, ['start_patch', 'launch_game_cmd']],
  ])('%s ms after a successful run launches after %j', async (elapsed, order) => {
    vi.useFakeTimers();
    store.run.lastPatchOkAt = Date.now();
    await vi.advanceTimersByTimeAsync(elapsed);
    await store.launchGame();
    await settle();
    const relevant = mock.commands().filter((c) => c === 'start_patch' || c === 'launch_game_cmd');
    expect(relevant).toEqual(order);
  });

  it('queued during a run: a failed run keeps it, the retry that succeeds carries it out', async () => {
    vi.useFakeTimers();
    store.run.isUpToDate = false;
    mock.reply('start_patch', { hold: true });
    void store.startUpdateProcess();
    await settle();
    await store.launchGame();
    expect(launchLabel(store)).toBe('CANCEL');
    mock.settle('start_patch', { error: 'Failed to fetch manifest (502): gateway' });
    await settle();
    expect(store.run.launchPending).toBe(true);
    expect(mock.callsOf('launch_game_cmd')).toHaveLength(0);
    mock.reply('start_patch', { value: null });
    await vi.advanceTimersByTimeAsync(1000);
    expect(mock.callsOf('launch_game_cmd')).toHaveLength(1);
    expect(store.run.launchPending).toBe(false);
    expect(store.run.launchCommitted).toBe(false);
  });

  it('a press after a failed run keeps the launch queued for the retry', async () => {
    vi.useFakeTimers();
    store.run.isUpToDate = false;
    mock.reply('start_patch', { error: 'Failed to fetch manifest (503): busy' });
    await store.launchGame();
    await settle();
    expect(mock.callsOf('launch_game_cmd')).toHaveLength(0);
    expect(store.run.launchPending).toBe(true);
    expect(store.run.patchStatus).toBe('Error. Retrying in 1s...');
  });
});

describe('the launch button', () => {
  const signedOut = () => (store.user = null);
  it.each<[string, () => void, string, boolean]>([
    ['before the session check ends', () => (store.authResolved = false), 'LOADING...', true],
    [
      'while a queued launch is carried out',
      () => (store.run.launchCommitted = true),
      'LAUNCHING...',
      true,
    ],
    ['while the backend launches', busy('launching'), 'LAUNCHING...', true],
    ['with a launch queued', () => (store.run.launchPending = true), 'CANCEL', false],
    [
      'with a launch queued under maintenance',
      () => {
        store.run.launchPending = true;
        store.maintenanceByChannel.Public = MAINTENANCE;
      },
      'CANCEL',
      false,
    ],
    [
      'under maintenance',
      () => (store.maintenanceByChannel.Public = MAINTENANCE),
      'MAINTENANCE',
      false,
    ],
    ['signed in', () => {}, 'LAUNCH', false],
    ['signed out', signedOut, 'LOGIN', false],
    ['during a patch run', busy('patching'), 'LAUNCH', false],
    ['during the update check', busy('checking_for_updates'), 'LAUNCH', false],
    ['while downloading a mod', busy('downloading_mod'), 'LAUNCH', false],
    ['while packaging a mod', busy('packaging_mod'), 'LAUNCH', true],
    ['while scanning mods', busy('scanning_mods'), 'LAUNCH', true],
    ['while restoring files', busy('restoring_files'), 'LAUNCH', true],
  ])('%s reads %s, disabled: %s', (_case, given, label, disabled) => {
    given();
    expect(launchLabel(store)).toBe(label);
    expect(launchDisabled(store)).toBe(disabled);
  });
});
