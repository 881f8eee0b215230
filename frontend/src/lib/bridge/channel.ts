// A progress channel: the page passes it as a command argument, the host sends its messages with a
// running index from 0, and the channel hands them to `onmessage` strictly in index order. An
// early message is held until every earlier one was handed over; the end mark carries the index
// after the last message and closes the channel once everything before it was handed over.

import { reportLater } from './report';

/** What the host's messages for one channel are handed to. */
export interface ChannelSink {
  receive(index: number, message: unknown): void;
  end(index: number): void;
}

/** Where a channel gets its number and to which it reports that it closed. */
export interface ChannelHost {
  attachChannel(channel: ChannelSink): number;
  detachChannel(id: number): void;
}

const CHANNEL_PREFIX = '__CHANNEL__:';

export class BridgeChannel<T = unknown> implements ChannelSink {
  readonly id: number;
  onmessage: (message: T) => void;
  #host: ChannelHost;
  #next = 0;
  #held = new Map<number, T>();
  #end: number | null = null;
  #closed = false;

  constructor(host: ChannelHost, onmessage: (message: T) => void = () => {}) {
    this.#host = host;
    this.onmessage = onmessage;
    this.id = host.attachChannel(this);
  }

  /** True once the end mark arrived and every message before it was handed over. */
  get closed(): boolean {
    return this.#closed;
  }

  /** Takes message `index`; duplicates and messages at or past the end mark are dropped. */
  receive(index: number, message: T): void {
    if (this.#closed || index < this.#next || this.#held.has(index)) return;
    if (this.#end !== null && index >= this.#end) return;
    this.#held.set(index, message);
    this.#handOver();
  }

  /** Takes the end mark: `index` is the index that follows the last message. */
  end(index: number): void {
    if (this.#closed || this.#end !== null) return;
    this.#end = index;
    for (const held of this.#held.keys()) if (held >= index) this.#held.delete(held);
    this.#closeWhenDone();
  }

  /** The argument form the host reads: "__CHANNEL__:" and the channel's number. */
  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }

  #handOver(): void {
    while (this.#held.has(this.#next)) {
      const message = this.#held.get(this.#next) as T;
      this.#held.delete(this.#next);
      this.#next += 1;
      try {
        this.onmessage(message);
      } catch (error) {
        reportLater(error);
      }
    }
    this.#closeWhenDone();
  }

  #closeWhenDone(): void {
    if (this.#end === null || this.#next < this.#end || this.#closed) return;
    this.#closed = true;
    this.#host.detachChannel(this.id);
  }
}
