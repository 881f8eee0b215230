// The overlay page's buttons against the mock backend answering as the launcher does.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MockBackend } from '$lib/testing/mock-backend';
import { OverlayPage } from './page.svelte';

const DISABLED = 'Overlay feature is currently disabled';

let mock: MockBackend;
let page: OverlayPage;

beforeEach(() => {
  mock = new MockBackend(document, { label: 'overlay' })
    .reply('toggle_leaderboard', { error: DISABLED })
    .reply('toggle_market', { error: DISABLED });
  page = new OverlayPage();
});

afterEach(() => mock.remove());

describe('lock', () => {
  it('stays unlocked and says why while no game runs', async () => {
    mock.reply('set_lock_state', { error: 'Game not running' });
    await page.toggleLock();
    expect([page.locked, page.overlayError]).toEqual([false, 'Error: Game not running']);
    expect(mock.callsOf('set_lock_state').map((c) => c.args)).toEqual([{ locked: true }]);
  });

  it('flips on success, clears the error line, and flips back', async () => {
    mock.reply('set_lock_state', { value: null });
    await page.toggleMarket();
    await page.toggleLock();
    expect([page.locked, page.overlayError]).toEqual([true, '']);
    await page.toggleLock();
    expect(page.locked).toBe(false);
    expect(mock.callsOf('set_lock_state').map((c) => c.args)).toEqual([
      { locked: true },
      { locked: false },
    ]);
  });
});

describe('panels', () => {
  it.each([
    ['leaderboard', (p: OverlayPage) => p.toggleLeaderboard(), 'toggle_leaderboard'],
    ['market', (p: OverlayPage) => p.toggleMarket(), 'toggle_market'],
  ])('%s shows the refusal and changes nothing else', async (_name, press, cmd) => {
    await press(page);
    expect([page.locked, page.overlayError]).toEqual([false, `Error: ${DISABLED}`]);
    expect(mock.callsOf(cmd).map((c) => c.args)).toEqual([{}]);
  });

  it('a success leaves the error line as it is', async () => {
    mock.reply('set_lock_state', { error: 'Game not running' }).reply('toggle_market', {
      value: null,
    });
    await page.toggleLock();
    await page.toggleMarket();
    expect(page.overlayError).toBe('Error: Game not running');
  });
});
