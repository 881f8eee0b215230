// The page end of the bridge against a stand-in host that answers over the same DOM events as the
// launcher's native host (the native host itself cannot run inside this test process).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge, DEFAULT_TIMEOUT_MS } from './bridge';
import { BridgeChannel } from './channel';
import { getVersion, invoke, openUrl } from './index';
import { MESSAGE_EVENT, REQUEST_EVENT } from './transport';
import { PageWindow } from './window';

interface Req {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

/** Takes every request on `target` and answers only when the test says so. */
class StandInHost {
  requests: Req[] = [];
  #target: EventTarget;
  #take = (event: Event) => {
    event.preventDefault();
    this.requests.push(JSON.parse((event as CustomEvent).detail));
  };

  constructor(target: EventTarget) {
    this.#target = target;
    target.addEventListener(REQUEST_EVENT, this.#take);
  }

  last(): Req {
    return this.requests[this.requests.length - 1];
  }

  send(message: unknown): void {
    this.#target.dispatchEvent(new CustomEvent(MESSAGE_EVENT, { detail: JSON.stringify(message) }));
  }

  answer(id: number, value: unknown): void {
    this.send({ kind: 'response', id, ok: true, value });
  }

  fail(id: number, error: string): void {
    this.send({ kind: 'response', id, ok: false, error });
  }

  remove(): void {
    this.#target.removeEventListener(REQUEST_EVENT, this.#take);
  }
}

/** The settled state of a promise after pending callbacks ran. */
async function settled<T>(
  promise: Promise<T>,
): Promise<{ value?: T; error?: unknown } | 'pending'> {
  let state: { value?: T; error?: unknown } | 'pending' = 'pending';
  promise.then(
    (value) => (state = { value }),
    (error: unknown) => (state = { error }),
  );
  for (let i = 0; i < 5; i++) await Promise.resolve();
  return state;
}

let target: EventTarget;
let host: StandInHost;
let bridge: Bridge;

beforeEach(() => {
  target = new EventTarget();
  host = new StandInHost(target);
  bridge = new Bridge(target);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('invoke', () => {
  it('sends the command with its arguments and resolves with the JSON result', async () => {
    const call = bridge.invoke('pref_get', { key: 'selectedChannel' });
    expect(host.last()).toEqual({ id: 1, cmd: 'pref_get', args: { key: 'selectedChannel' } });
    host.answer(1, { name: 'Public' });
    await expect(call).resolves.toEqual({ name: 'Public' });
  });

  it('sends an empty object for a command without arguments and resolves null results', async () => {
    const call = bridge.invoke('cancel_patch');
    expect(host.last().args).toEqual({});
    host.answer(host.last().id, null);
    await expect(call).resolves.toBeNull();
  });

  it('rejects with the command error as a plain string', async () => {
    const call = bridge.invoke('toggle_market');
    host.fail(host.last().id, 'Overlay feature is currently disabled');
    const error = await call.catch((e: unknown) => e);
    expect(error).toBe('Overlay feature is currently disabled');
  });

  it('matches answers that arrive out of order to their calls', async () => {
    const first = bridge.invoke('get_busy_state');
    const second = bridge.invoke('pref_get', { key: 'qz_realm' });
    const [a, b] = host.requests;
    host.answer(b.id, 'ptr');
    host.answer(a.id, 'idle');
    await expect(first).resolves.toBe('idle');
    await expect(second).resolves.toBe('ptr');
  });

  it('ignores answers for unknown ids and messages that are no bridge messages', async () => {
    const call = bridge.invoke('get_busy_state');
    host.answer(99, 'wrong');
    target.dispatchEvent(new CustomEvent(MESSAGE_EVENT, { detail: '{not json' }));
    target.dispatchEvent(new CustomEvent(MESSAGE_EVENT, { detail: { kind: 'response', id: 1 } }));
    host.send({ kind: 'response', id: 1 });
    expect(await settled(call)).toBe('pending');
    host.answer(1, 'idle');
    await expect(call).resolves.toBe('idle');
  });

  it('settles a call once: a second answer for the same id changes nothing', async () => {
    const call = bridge.invoke('get_busy_state');
    host.answer(1, 'idle');
    host.fail(1, 'late');
    await expect(call).resolves.toBe('idle');
  });

  it('rejects arguments that cannot become JSON without sending anything', async () => {
    const error = await bridge.invoke('greet', { name: 1n }).catch((e: unknown) => e);
    expect(typeof error).toBe('string');
    expect(error).toMatch(/^invalid arguments for greet: /);
    expect(host.requests).toHaveLength(0);
  });
});

describe('without a host', () => {
  it.each([
    ['an application command', (b: Bridge) => b.invoke('get_busy_state'), 'get_busy_state'],
    ['listen', (b: Bridge) => b.listen('busy_state_changed', () => {}), 'plugin:event|listen'],
    ['a window operation', (b: Bridge) => new PageWindow(b).close(), '__bridge_ready'],
  ])('rejects %s at once, naming the command', async (_name, call, cmd) => {
    host.remove();
    const error = await call(bridge).catch((e: unknown) => e);
    expect(error).toBe(`no launcher host: ${cmd}`);
  });

  it('rejects the version and opener calls of the document bridge', async () => {
    await expect(getVersion()).rejects.toBe('no launcher host: plugin:app|version');
    await expect(openUrl('https://example.org/')).rejects.toBe(
      'no launcher host: plugin:opener|open_url',
    );
  });
});

describe('deadlines', () => {
  it('rejects a call the host never answers once the default deadline passes', async () => {
    vi.useFakeTimers();
    const call = bridge.invoke('get_busy_state');
    vi.advanceTimersByTime(DEFAULT_TIMEOUT_MS - 1);
    expect(await settled(call)).toBe('pending');
    vi.advanceTimersByTime(1);
    expect(await settled(call)).toEqual({
      error: `no answer from the launcher host within ${DEFAULT_TIMEOUT_MS} ms: get_busy_state`,
    });
    host.answer(1, 'idle');
    expect(await settled(call)).toEqual({
      error: `no answer from the launcher host within ${DEFAULT_TIMEOUT_MS} ms: get_busy_state`,
    });
  });

  it('keeps the deadline a call names, and none when it names 0', async () => {
    vi.useFakeTimers();
    const short = bridge.invoke('auth_status', {}, { timeoutMs: 50 });
    const unbounded = bridge.invoke('start_patch', {}, { timeoutMs: 0 });
    vi.advanceTimersByTime(50);
    expect(await settled(short)).toEqual({
      error: 'no answer from the launcher host within 50 ms: auth_status',
    });
    vi.advanceTimersByTime(24 * 3600 * 1000);
    expect(await settled(unbounded)).toBe('pending');
    host.answer(2, null);
    expect(await settled(unbounded)).toEqual({ value: null });
  });

  it('stops the deadline when the answer comes in time', async () => {
    vi.useFakeTimers();
    const call = bridge.invoke('get_busy_state');
    host.answer(1, 'patching');
    vi.advanceTimersByTime(DEFAULT_TIMEOUT_MS * 2);
    expect(await settled(call)).toEqual({ value: 'patching' });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('events', () => {
  it('registers, delivers to the listener and unregisters', async () => {
    const seen: unknown[] = [];
    const listening = bridge.listen<string>('busy_state_changed', (e) => seen.push(e));
    const req = host.last();
    expect(req.cmd).toBe('plugin:event|listen');
    expect(req.args).toEqual({ event: 'busy_state_changed', handler: 1 });
    host.answer(req.id, 1);
    const unlisten = await listening;

    host.send({ kind: 'event', event: 'busy_state_changed', listener: 1, payload: 'patching' });
    host.send({ kind: 'event', event: 'chat_unread', listener: 1, payload: 3 });
    host.send({ kind: 'event', event: 'busy_state_changed', listener: 2, payload: 'idle' });
    expect(seen).toEqual([{ event: 'busy_state_changed', id: 1, payload: 'patching' }]);

    const removing = unlisten();
    expect(host.last().cmd).toBe('plugin:event|unlisten');
    expect(host.last().args).toEqual({ event: 'busy_state_changed', eventId: 1 });
    host.send({ kind: 'event', event: 'busy_state_changed', listener: 1, payload: 'idle' });
    expect(seen).toHaveLength(1);
    host.answer(host.last().id, null);
    await removing;

    const count = host.requests.length;
    await unlisten();
    expect(host.requests).toHaveLength(count);
  });

  it('keeps listeners apart and delivers while the registration is pending', async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const first = bridge.listen('login-success', (e) => a.push(e.payload));
    const second = bridge.listen('login-success', (e) => b.push(e.payload));
    host.send({ kind: 'event', event: 'login-success', listener: 2, payload: 'early' });
    host.answer(1, 1);
    host.answer(2, 2);
    await Promise.all([first, second]);
    host.send({ kind: 'event', event: 'login-success', listener: 1, payload: 'one' });
    expect(a).toEqual(['one']);
    expect(b).toEqual(['early']);
  });

  it('rejects a refused registration with its text and delivers nothing to it', async () => {
    const seen: unknown[] = [];
    const listening = bridge.listen('chat_unread', (e) => seen.push(e));
    host.fail(host.last().id, 'Command plugin:event|listen not allowed by ACL');
    await expect(listening).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    host.send({ kind: 'event', event: 'chat_unread', listener: 1, payload: 1 });
    expect(seen).toEqual([]);
  });

  it('goes on delivering after a handler throws', async () => {
    vi.useFakeTimers();
    const seen: unknown[] = [];
    const listening = bridge.listen<number>('chat_unread', (e) => {
      seen.push(e.payload);
      if (e.payload === 1) throw new Error('handler failed');
    });
    host.answer(1, 1);
    await listening;
    host.send({ kind: 'event', event: 'chat_unread', listener: 1, payload: 1 });
    host.send({ kind: 'event', event: 'chat_unread', listener: 1, payload: 2 });
    expect(seen).toEqual([1, 2]);
    expect(() => vi.runAllTimers()).toThrow('handler failed');
  });
});

describe('progress channels', () => {
  /** Sends `steps` (a message index, or "end" for the end mark at `total`) and logs the result. */
  function run(steps: (number | 'end')[], total: number) {
    const seen: number[] = [];
    const channel = new BridgeChannel<number>(bridge, (m) => seen.push(m));
    for (const step of steps) {
      if (step === 'end') host.send({ kind: 'channel_end', channel: channel.id, index: total });
      else host.send({ kind: 'channel', channel: channel.id, index: step, message: step });
    }
    return { seen, channel };
  }

  it.each([
    ['in order', [0, 1, 2, 3, 'end'], [0, 1, 2, 3], true],
    ['reversed', [3, 2, 1, 0, 'end'], [0, 1, 2, 3], true],
    ['shuffled with duplicates', [2, 0, 2, 3, 0, 1, 'end'], [0, 1, 2, 3], true],
    ['end mark before late messages', [0, 'end', 3, 1, 2], [0, 1, 2, 3], true],
    ['end mark first', ['end', 1, 0, 3, 2], [0, 1, 2, 3], true],
    ['a gap stays held', [0, 2, 3, 'end'], [0], false],
    ['messages past the end mark', [0, 1, 'end', 4, 2, 3], [0, 1, 2, 3], true],
  ] as const)('hands messages over %s', (_name, steps, expected, closed) => {
    const { seen, channel } = run([...steps], 4);
    expect(seen).toEqual(expected);
    expect(channel.closed).toBe(closed);
  });

  it('closes an empty channel on its end mark and ignores it afterwards', () => {
    const { seen, channel } = run(['end', 0], 0);
    expect(channel.closed).toBe(true);
    expect(seen).toEqual([]);
  });

  it('drops the channel once closed: later messages reach nobody', () => {
    const { seen, channel } = run([0, 'end'], 1);
    channel.onmessage = () => {
      throw new Error('closed channel got a message');
    };
    host.send({ kind: 'channel', channel: channel.id, index: 1, message: 1 });
    expect(seen).toEqual([0]);
  });

  it('keeps channels apart and passes them to commands by reference', async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const first = new BridgeChannel(bridge, (m) => a.push(m));
    const second = new BridgeChannel(bridge, (m) => b.push(m));
    const call = bridge.invoke('start_patch', { channel: { name: 'Public' }, onProgress: second });
    expect(host.last().args.onProgress).toBe(`__CHANNEL__:${second.id}`);
    expect(first.id).not.toBe(second.id);
    host.send({ kind: 'channel', channel: second.id, index: 0, message: { event: 'status' } });
    host.send({ kind: 'channel', channel: first.id, index: 0, message: 'other' });
    expect(a).toEqual(['other']);
    expect(b).toEqual([{ event: 'status' }]);
    host.answer(host.last().id, null);
    await call;
  });
});

describe('the page window', () => {
  it('takes its label from the ready message', async () => {
    host.send({ kind: 'ready', window: 'hotkeys' });
    const win = new PageWindow(bridge);
    const closing = win.close();
    await Promise.resolve();
    expect(host.last()).toEqual({ id: 1, cmd: 'plugin:window|close', args: { label: 'hotkeys' } });
    host.answer(1, null);
    await closing;
  });

  it('asks for its label once when no ready message came', async () => {
    const win = new PageWindow(bridge);
    const labels = Promise.all([win.label(), win.label()]);
    expect(host.requests).toEqual([{ id: 1, cmd: '__bridge_ready', args: {} }]);
    host.answer(1, { window: 'log_view' });
    await expect(labels).resolves.toEqual(['log_view', 'log_view']);
  });

  it('asks again after a failed or unreadable label answer', async () => {
    const win = new PageWindow(bridge);
    const first = win.label();
    host.fail(1, 'refused');
    await expect(first).rejects.toBe('refused');
    const second = win.label();
    host.answer(2, { label: 'main' });
    await expect(second).rejects.toBe('no window label from the launcher host');
    const third = win.label();
    host.answer(3, { window: 'main' });
    await expect(third).resolves.toBe('main');
  });

  it.each([
    [
      'setSize',
      (w: PageWindow) => w.setSize({ width: 1480, height: 600 }),
      'set_size',
      { value: { width: 1480, height: 600 } },
      null,
    ],
    [
      'setPosition',
      (w: PageWindow) => w.setPosition({ x: 40, y: 10 }),
      'set_position',
      { value: { x: 40, y: 10 } },
      null,
    ],
    ['outerPosition', (w: PageWindow) => w.outerPosition(), 'outer_position', {}, { x: 1, y: 2 }],
    ['outerSize', (w: PageWindow) => w.outerSize(), 'outer_size', {}, { width: 1100, height: 600 }],
    [
      'currentMonitor',
      (w: PageWindow) => w.currentMonitor(),
      'current_monitor',
      {},
      {
        name: 'DP-1',
        position: { x: 0, y: 0 },
        size: { width: 1920, height: 1080 },
        scaleFactor: 1,
      },
    ],
    ['hide', (w: PageWindow) => w.hide(), 'hide', {}, null],
  ] as const)(
    '%s names the window and passes the answer on',
    async (_name, call, cmd, args, answer) => {
      host.send({ kind: 'ready', window: 'main' });
      const result = call(new PageWindow(bridge));
      await Promise.resolve();
      expect(host.last()).toEqual({
        id: 1,
        cmd: `plugin:window|${cmd}`,
        args: { label: 'main', ...args },
      });
      host.answer(1, answer);
      await expect(result).resolves.toEqual(answer);
    },
  );
});

describe('the document bridge', () => {
  it('reaches the host over the document and answers the version text', async () => {
    const documentHost = new StandInHost(document);
    try {
      const version = getVersion();
      expect(documentHost.last()).toMatchObject({ cmd: 'plugin:app|version', args: {} });
      documentHost.answer(documentHost.last().id, '1.1.1');
      await expect(version).resolves.toBe('1.1.1');

      const opening = openUrl('https://example.org/Account/#arsenal');
      expect(documentHost.last()).toMatchObject({
        cmd: 'plugin:opener|open_url',
        args: { url: 'https://example.org/Account/#arsenal' },
      });
      documentHost.answer(documentHost.last().id, null);
      await expect(opening).resolves.toBeUndefined();

      const call = invoke('greet', { name: 'Quor' });
      documentHost.fail(documentHost.last().id, 'Command greet not allowed by ACL');
      await expect(call).rejects.toBe('Command greet not allowed by ACL');
    } finally {
      documentHost.remove();
    }
  });
});
