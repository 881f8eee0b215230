// A list with a fixed capacity that takes items at its end and drops them at its start without
// moving the items it keeps: appending a batch and dropping the oldest costs the batch, never the
// whole list.

export class Ring<T> {
  readonly capacity: number;
  #items: T[] = [];
  #head = 0;
  #length = 0;

  constructor(capacity: number) {
    this.capacity = capacity;
  }

  get length(): number {
    return this.#length;
  }

  /** The item at `index` from the start (0 is the oldest). */
  at(index: number): T {
    return this.#items[(this.#head + index) % this.capacity];
  }

  /** Appends `item`; the caller makes room first (drop) when the ring is full. */
  push(item: T): void {
    if (this.#length === this.capacity) throw new RangeError('ring is full');
    const slot = (this.#head + this.#length) % this.capacity;
    if (slot === this.#items.length) this.#items.push(item);
    else this.#items[slot] = item;
    this.#length += 1;
  }

  /** Drops the `count` oldest items. */
  drop(count: number): void {
    const n = Math.min(count, this.#length);
    for (let i = 0; i < n; i++) this.#items[(this.#head + i) % this.capacity] = undefined as T;
    this.#head = (this.#head + n) % this.capacity;
    this.#length -= n;
  }

  clear(): void {
    this.#items = [];
    this.#head = 0;
    this.#length = 0;
  }

  /** The items from `start` up to but not including `end`, oldest first. */
  slice(start = 0, end = this.#length): T[] {
    const from = Math.max(0, start);
    const to = Math.min(this.#length, end);
    const out: T[] = [];
    for (let i = from; i < to; i++) out.push(this.at(i));
    return out;
  }
}
