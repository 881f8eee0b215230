// The window's width for the side panels on a scripted monitor: where the window moves when
// widening would push it off the monitor, the base size asked once, failures, and the width
// following the panels as they open, switch and close.
import { describe, expect, it } from 'vitest';
import { settle } from '$lib/testing/settle';
import { freshStorePerTest, messages, mock, store } from '$lib/testing/store-fixture';
import { followSidePanelWidth } from './side-panel-width.svelte';

freshStorePerTest([{ cmd: 'launcher_base_size', reply: { value: [1100, 600] } }]);

function monitor(x: number, width: number) {
  return { name: 'DP-1', position: { x, y: 0 }, size: { width, height: 1080 }, scaleFactor: 1 };
}

function windowAt(x: number, width: number, screen: unknown) {
  mock
    .reply('plugin:window|current_monitor', { value: screen })
    .reply('plugin:window|outer_position', { value: { x, y: 40 } })
    .reply('plugin:window|outer_size', { value: { width, height: 600 } });
}

const widths = () => sizes().map((size) => size.width);
const moves = () => mock.callsOf('plugin:window|set_position').map((c) => c.args.value);
const sizes = () =>
  mock.callsOf('plugin:window|set_size').map((c) => c.args.value as { width: number });

describe('resizeForSidePanel', () => {
  it.each([
    ['fits on the monitor', 100, 1480, monitor(0, 1920), []],
    ['ends at the right edge', 440, 1480, monitor(0, 1920), []],
    ['passes the right edge', 800, 1480, monitor(0, 1920), [{ x: 440, y: 40 }]],
    ['would pass the left edge', 50, 1700, monitor(0, 1600), [{ x: 0, y: 40 }]],
    ['is on a second monitor', 2000, 2000, monitor(1920, 1920), [{ x: 1920, y: 40 }]],
    ['is on no monitor', 800, 1480, null, []],
  ])('a window that %s', async (_name, x, width, screen, moved) => {
    windowAt(x, width, screen);
    await store.resizeForSidePanel(380);
    expect(sizes()).toEqual([{ width: 1480, height: 600 }]);
    expect(moves()).toEqual(moved);
    expect(messages()).toEqual([]);
  });

  it.each([
    'plugin:window|current_monitor',
    'plugin:window|outer_position',
    'plugin:window|outer_size',
  ])('stays where it is when %s fails, logging nothing', async (cmd) => {
    windowAt(800, 1480, monitor(0, 1920));
    mock.reply(cmd, { error: 'no X connection' });
    await store.resizeForSidePanel(380);
    expect(sizes()).toEqual([{ width: 1480, height: 600 }]);
    expect(moves()).toEqual([]);
    expect(messages()).toEqual([]);
  });

  it('asks for the base size once, and never reads the monitor when narrowing', async () => {
    windowAt(800, 1480, monitor(0, 1920));
    await Promise.all([store.resizeForSidePanel(380), store.resizeForSidePanel(0)]);
    await store.resizeForSidePanel(380);
    expect(mock.callsOf('launcher_base_size')).toHaveLength(1);
    expect(widths()).toEqual([1480, 1100, 1480]);
    expect(mock.callsOf('plugin:window|current_monitor')).toHaveLength(2);
  });

  it.each([
    ['the base size', 'launcher_base_size', 'no window configured'],
    ['setting the size', 'plugin:window|set_size', 'window gone'],
  ])('logs a failure of %s, and asks again next time', async (_name, cmd, error) => {
    mock.reply(cmd, { error });
    await store.resizeForSidePanel(380);
    expect(messages()).toEqual([`Could not resize the window: ${error}`]);
    mock.reply(cmd, { value: cmd === 'launcher_base_size' ? [1100, 600] : null });
    await store.resizeForSidePanel(380);
    expect(messages()).toHaveLength(1);
    expect(sizes().at(-1)).toEqual({ width: 1480, height: 600 });
  });

  it('logs a base size of an unexpected shape', async () => {
    mock.reply('launcher_base_size', { value: [1100] });
    await store.resizeForSidePanel(380);
    expect(messages()).toEqual(['Could not resize the window: unexpected answer: [1100]']);
    expect(sizes()).toEqual([]);
  });
});

describe('the width while panels open and close', () => {
  it('widens on the first panel, keeps the width while switching, narrows when the last closes', async () => {
    const stop = followSidePanelWidth(store);
    try {
      await settle();
      expect(sizes()).toEqual([]);
      store.toggleNews();
      await settle();
      expect(widths()).toEqual([1480]);
      await store.toggleChat();
      await settle();
      expect([store.chatOpen, store.newsOpen]).toEqual([true, false]);
      store.toggleNews();
      await settle();
      expect(widths()).toEqual([1480]);
      store.toggleNews();
      await settle();
      expect(widths()).toEqual([1480, 1100]);
    } finally {
      stop();
    }
  });
});
