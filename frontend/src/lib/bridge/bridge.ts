// The page's end of the bridge to the launcher host: requests with their answers and deadlines,
// event listeners, progress channels and the label of the page's window. One instance serves a
// document; tests make their own over a target of their choosing.

import type { ChannelHost, ChannelSink } from './channel';
import { parseHostMessage, type HostMessage } from './messages';
import { reportLater } from './report';
import { onHostMessage, sendRequest } from './transport';

/** Deadline of a call that names none. */
export const DEFAULT_TIMEOUT_MS = 30_000;

export interface InvokeOptions {
  /** Milliseconds to wait for the answer; 0 waits as long as the command runs. */
  timeoutMs?: number;
}

/** One delivery of an event to a listener. */
export interface BridgeEvent<T> {
  event: string;
  /** The listener the delivery is for. */
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
  timer: ReturnType<typeof setTimeout> | undefined;
}

interface Listener {
  event: string;
  handler: EventHandler<never>;
}

export class Bridge implements ChannelHost {
  #target: EventTarget;
  #defaultTimeoutMs: number;
  #nextRequest = 1;
  #pending = new Map<number, Pending>();
  #nextListener = 1;
  #listeners = new Map<number, Listener>();
  #nextChannel = 1;
  #channels = new Map<number, ChannelSink>();
  #label: string | null = null;
  #labelRequest: Promise<string> | null = null;

  constructor(target: EventTarget, defaultTimeoutMs = DEFAULT_TIMEOUT_MS) {
    this.#target = target;
    this.#defaultTimeoutMs = defaultTimeoutMs;
    onHostMessage(target, (detail) => {
      const message = parseHostMessage(detail);
      if (message) this.#take(message);
    });
  }

  /**
   * Calls a command with one object of arguments. Resolves with the command's JSON result and
   * rejects with its error text; with no host, or no answer before the deadline, rejects with a
   * text that says so and names the command.
   */
  invoke<T = unknown>(cmd: string, args: object = {}, options: InvokeOptions = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const id = this.#nextRequest++;
      let detail: string;
      try {
        // Channels in the arguments become their references through their toJSON.
        detail = JSON.stringify({ id, cmd, args });
      } catch (error) {
        reject(`invalid arguments for ${cmd}: ${error instanceof Error ? error.message : error}`);
        return;
      }
      const timeoutMs = options.timeoutMs ?? this.#defaultTimeoutMs;
      const pending: Pending = {
        resolve: resolve as (value: unknown) => void,
        reject,
        timer: undefined,
      };
      // Registered before sending: a host may answer while the request event is dispatched.
      this.#pending.set(id, pending);
      if (!sendRequest(this.#target, detail)) {
        this.#pending.delete(id);
        reject(`no launcher host: ${cmd}`);
        return;
      }
      if (timeoutMs > 0 && this.#pending.has(id)) {
        pending.timer = setTimeout(() => {
          if (this.#pending.delete(id)) {
            reject(`no answer from the launcher host within ${timeoutMs} ms: ${cmd}`);
          }
        }, timeoutMs);
      }
    });
  }

  /**
   * Registers `handler` for the event `event` from any source. Resolves with the operation that
   * removes it again; deliveries stop as soon as that operation is called.
   */
  async listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    const id = this.#nextListener++;
    this.#listeners.set(id, { event, handler: handler as EventHandler<never> });
    try {
      await this.invoke('plugin:event|listen', { event, handler: id });
    } catch (error) {
      this.#listeners.delete(id);
      throw error;
    }
    return async () => {
      if (!this.#listeners.delete(id)) return;
      await this.invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }

  /** The label of the window this page runs in, as the host names it. */
  windowLabel(): Promise<string> {
    if (this.#label !== null) return Promise.resolve(this.#label);
    if (!this.#labelRequest) {
      this.#labelRequest = this.invoke<{ window: unknown }>('__bridge_ready')
        .then((answer) => {
          if (typeof answer?.window !== 'string') throw 'no window label from the launcher host';
          this.#label ??= answer.window;
          return this.#label;
        })
        .catch((error: unknown) => {
          // Ask again next time rather than keep a failure.
          this.#labelRequest = null;
          throw error;
        });
    }
    return this.#labelRequest;
  }

  attachChannel(channel: ChannelSink): number {
    const id = this.#nextChannel++;
    this.#channels.set(id, channel);
    return id;
  }

  detachChannel(id: number): void {
    this.#channels.delete(id);
  }

  #take(message: HostMessage): void {
    switch (message.kind) {
      case 'ready':
        this.#label = message.window;
        return;
      case 'response': {
        const pending = this.#pending.get(message.id);
        if (!pending) return;
        this.#pending.delete(message.id);
        clearTimeout(pending.timer);
        if (message.ok) pending.resolve(message.value);
        else pending.reject(message.error);
        return;
      }
      case 'event': {
        const listener = this.#listeners.get(message.listener);
        if (!listener || listener.event !== message.event) return;
        try {
          const { event, listener: id, payload } = message;
          listener.handler({ event, id, payload: payload as never });
        } catch (error) {
          reportLater(error);
        }
        return;
      }
      case 'channel':
        this.#channels.get(message.channel)?.receive(message.index, message.message);
        return;
      case 'channel_end':
        this.#channels.get(message.channel)?.end(message.index);
        return;
    }
  }
}
