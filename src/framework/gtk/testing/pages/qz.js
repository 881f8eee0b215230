// A small page client of the bridge (docs/bridge.md) for the framework's tests: invoke with a
// deadline, event listeners, and progress channels that hand messages over in index order.
const pending = new Map();
const listeners = new Map();
const channels = new Map();
let nextRequest = 1;
let nextListener = 1;
let nextChannel = 1;

export let windowLabel = null;
// Host messages no one was waiting for (answers to unknown ids, such as id null).
export const unclaimed = [];

document.addEventListener('qz-bridge-msg', (event) => take(JSON.parse(event.detail)));

function take(message) {
  switch (message.kind) {
    case 'ready':
      windowLabel = message.window;
      break;
    case 'response': {
      const call = pending.get(message.id);
      if (!call) {
        unclaimed.push(message);
        break;
      }
      pending.delete(message.id);
      clearTimeout(call.timer);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.error);
      break;
    }
    case 'event':
      listeners.get(message.listener)?.handler(message);
      break;
    case 'channel':
      channels.get(message.channel)?.receive(message.index, message.message);
      break;
    case 'channel_end':
      channels.get(message.channel)?.end(message.index);
      break;
  }
}

// Sends a request as raw detail text (tests use it for malformed requests).
export function sendRaw(detail) {
  const event = new CustomEvent('qz-bridge-req', { detail, cancelable: true });
  document.dispatchEvent(event);
  return event.defaultPrevented;
}

export function invoke(cmd, args = {}, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const id = nextRequest++;
    const call = { resolve, reject, timer: undefined };
    pending.set(id, call);
    if (!sendRaw(JSON.stringify({ id, cmd, args }))) {
      pending.delete(id);
      reject(`no host: ${cmd}`);
      return;
    }
    call.timer = setTimeout(() => {
      if (pending.delete(id)) reject(`no answer within ${timeoutMs} ms: ${cmd}`);
    }, timeoutMs);
  });
}

// The id the next invoke will use.
export function nextRequestId() {
  return nextRequest;
}

export async function listen(event, handler) {
  const id = nextListener++;
  listeners.set(id, { event, handler });
  await invoke('plugin:event|listen', { event, handler: id });
  return async () => {
    listeners.delete(id);
    await invoke('plugin:event|unlisten', { event, eventId: id });
  };
}

export class Channel {
  constructor(onmessage) {
    this.id = nextChannel++;
    this.onmessage = onmessage;
    this.next = 0;
    this.held = new Map();
    this.endIndex = null;
    this.closed = false;
    this.onclose = () => {};
    channels.set(this.id, this);
  }

  receive(index, message) {
    if (this.closed || index < this.next || this.held.has(index)) return;
    this.held.set(index, message);
    while (this.held.has(this.next)) {
      const m = this.held.get(this.next);
      this.held.delete(this.next);
      this.next += 1;
      this.onmessage(m);
    }
    this.closeWhenDone();
  }

  end(index) {
    if (this.endIndex !== null) {
      this.extraEnds = (this.extraEnds ?? 0) + 1;
      return;
    }
    this.endIndex = index;
    this.closeWhenDone();
  }

  closeWhenDone() {
    if (this.endIndex === null || this.next < this.endIndex || this.closed) return;
    this.closed = true;
    channels.delete(this.id);
    this.onclose();
  }

  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
}
