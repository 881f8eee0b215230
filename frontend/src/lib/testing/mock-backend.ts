// A stand-in for the launcher host in tests: it takes the bridge's request events on a target (the
// document, in Vitest's jsdom and in the browser harness alike) and answers them over the same DOM
// events as the native host. Every request goes into a call log; answers are scripted per command
// (optionally per arguments), can reject, can be held until the test settles them or never, and
// events and progress messages can be sent to the page at any time. A command with no script
// answers the way the launcher answers a command that is not built yet.
//
// The browser harness bundles this file into the page, so it imports nothing.

/** What a command answers: a JSON value, an error text, or nothing until `settle` (or never). */
export type Reply = { value: unknown } | { error: string } | { hold: true };

/** One request the page made. `at` is Date.now() when it arrived (fake clocks included). */
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

export type Handler = (args: Record<string, unknown>, call: Call) => Reply | Promise<Reply>;

/** A scripted answer: for `cmd`, when every member of `args` equals the call's, give `reply`. */
export interface Rule {
  cmd: string;
  args?: Record<string, unknown>;
  reply: Reply;
}

export interface MockBackendOptions {
  /** The window label the page is told. */
  label?: string;
  /** The answer of "plugin:app|version". */
  version?: string;
  /** Answers in place before the page's first request. */
  rules?: Rule[];
}

interface Held {
  call: Call;
  id: number;
}

const REQUEST_EVENT = 'qz-bridge-req';
const MESSAGE_EVENT = 'qz-bridge-msg';
const CHANNEL_PREFIX = '__CHANNEL__:';

function matches(args: Record<string, unknown>, wanted: Record<string, unknown> | undefined) {
  if (!wanted) return true;
  return Object.entries(wanted).every(([k, v]) => JSON.stringify(args[k]) === JSON.stringify(v));
}

export class MockBackend {
  /** Every request in arrival order, framework commands included. */
  readonly calls: Call[] = [];
  #target: EventTarget;
  #label: string;
  #version: string;
  #rules: Rule[] = [];
  #handlers = new Map<string, Handler>();
  #held: Held[] = [];
  #listeners = new Map<number, string>();
  #channelIndex = new Map<number, number>();
  #take = (event: Event) => {
    event.preventDefault();
    const request = JSON.parse((event as CustomEvent<string>).detail);
    const call: Call = { cmd: request.cmd, args: request.args ?? {}, at: Date.now() };
    this.calls.push(call);
    // Answer after the page's dispatch has returned, as the native host does.
    Promise.resolve()
      .then(() => this.#answer(call))
      .then(
        (reply) => this.#send(request.id, call, reply),
        (error: unknown) => this.#send(request.id, call, { error: String(error) }),
      );
  };

  constructor(target: EventTarget, options: MockBackendOptions = {}) {
    this.#target = target;
    this.#label = options.label ?? 'main';
    this.#version = options.version ?? '1.1.1';
    this.replyAll(options.rules ?? []);
    target.addEventListener(REQUEST_EVENT, this.#take);
  }

  /** Scripts `cmd` (only calls whose arguments include `args`, when given); later scripts win. */
  reply(cmd: string, reply: Reply, args?: Record<string, unknown>): this {
    this.#rules.unshift({ cmd, args, reply });
    return this;
  }

  /** Scripts every rule in turn, so later rules win. */
  replyAll(rules: Rule[]): this {
    for (const rule of rules) this.reply(rule.cmd, rule.reply, rule.args);
    return this;
  }

  /** Answers `cmd` with a function of its arguments; takes precedence over `reply` scripts. */
  handle(cmd: string, handler: Handler): this {
    this.#handlers.set(cmd, handler);
    return this;
  }

  /** The application commands called so far, in order (framework and bridge calls left out). */
  commands(): string[] {
    return this.calls
      .map((c) => c.cmd)
      .filter((cmd) => !cmd.startsWith('plugin:') && cmd !== '__bridge_ready');
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Sends `event` to every listener the page registered for it; answers how many got it. */
  emit(event: string, payload: unknown): number {
    let count = 0;
    for (const [listener, name] of this.#listeners) {
      if (name !== event) continue;
      this.#message({ kind: 'event', event, listener, payload });
      count += 1;
    }
    return count;
  }

  /** How many listeners the page has registered for `event`. */
  listening(event: string): number {
    return [...this.#listeners.values()].filter((name) => name === event).length;
  }

  /** Answers the oldest held call of `cmd`; false when none is held. */
  settle(cmd: string, reply: Reply): boolean {
    const index = this.#held.findIndex((h) => h.call.cmd === cmd);
    if (index < 0) return false;
    const [held] = this.#held.splice(index, 1);
    this.#send(held.id, held.call, reply);
    return true;
  }

  /** Sends the next progress message on the channel a command got as `reference`. */
  channelMessage(reference: unknown, message: unknown): void {
    const channel = this.#channelId(reference);
    const index = this.#channelIndex.get(channel) ?? 0;
    this.#channelIndex.set(channel, index + 1);
    this.#message({ kind: 'channel', channel, index, message });
  }

  /** Lets go of the channel a command got as `reference`. */
  channelEnd(reference: unknown): void {
    const channel = this.#channelId(reference);
    this.#message({ kind: 'channel_end', channel, index: this.#channelIndex.get(channel) ?? 0 });
  }

  /** Stops answering; requests from then on find no host. */
  remove(): void {
    this.#target.removeEventListener(REQUEST_EVENT, this.#take);
  }

  async #answer(call: Call): Promise<Reply> {
    const handler = this.#handlers.get(call.cmd);
    if (handler) return handler(call.args, call);
    const rule = this.#rules.find((r) => r.cmd === call.cmd && matches(call.args, r.args));
    if (rule) return rule.reply;
    return this.#builtIn(call);
  }

  #builtIn({ cmd, args }: Call): Reply {
    switch (cmd) {
      case '__bridge_ready':
        return { value: { window: this.#label } };
      case 'plugin:app|version':
        return { value: this.#version };
      case 'plugin:event|listen':
        this.#listeners.set(Number(args.handler), String(args.event));
        return { value: args.handler };
      case 'plugin:event|unlisten':
        this.#listeners.delete(Number(args.eventId));
        return { value: null };
      case 'plugin:window|outer_position':
        return { value: { x: 0, y: 0 } };
      case 'plugin:window|outer_size':
        return { value: { width: 1100, height: 600 } };
      case 'plugin:window|current_monitor':
        return { value: null };
      case 'plugin:window|set_size':
      case 'plugin:window|set_position':
      case 'plugin:window|close':
      case 'plugin:opener|open_url':
        return { value: null };
      case 'plugin:window|hide':
        // The launcher's permission table lets no window hide itself.
        return { error: `Command ${cmd} not allowed by ACL` };
      default:
        return { error: `not implemented: ${cmd}` };
    }
  }

  #send(id: number, call: Call, reply: Reply): void {
    if ('hold' in reply) {
      this.#held.push({ call, id });
      return;
    }
    if ('error' in reply) this.#message({ kind: 'response', id, ok: false, error: reply.error });
    else this.#message({ kind: 'response', id, ok: true, value: reply.value });
  }

  #message(message: object): void {
    const detail = JSON.stringify(message);
    this.#target.dispatchEvent(new CustomEvent(MESSAGE_EVENT, { detail }));
  }

  #channelId(reference: unknown): number {
    const text = String(reference);
    if (!text.startsWith(CHANNEL_PREFIX)) throw new Error(`not a channel reference: ${text}`);
    return Number(text.slice(CHANNEL_PREFIX.length));
  }
}
