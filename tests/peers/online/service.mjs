// A stand-in of the game service's web API on 127.0.0.1 for the online services' tests: real tRPC
// procedures (@trpc/server's standalone handler) under /trpc/ and /ptr-trpc/, the REST path
// /rest/features/frontend, the chat WebSocket (npm's ws) under /rest/chat/client and
// /ptr-rest/chat/client, and test routes that set its answers, script faults and read its
// request log.
//
//   node service.mjs --cert CERT.pem --key KEY.pem --flag-key KEY
//
// Prints one line once it listens: {"port": PORT}. HTTPS, HTTP/1.1. Ends on SIGTERM.
//
// Procedures (GET, answers as tRPC writes them):
//   chat.unread      the configured data; UNAUTHORIZED unless Authorization is "Bearer T" with a
//                    configured token T
//   user.accounts    the same, for the account list
//   arsenal.emblem   input {"username": text}: the configured emblem of that name, NOT_FOUND for
//                    a name without one
// A procedure whose data is not configured answers without data.
// /rest/features/frontend   the configured text (default {"toggles":[]}) as application/json;
//                    401 unless Authorization is exactly the flag key
// /rest/game/maintenance, /ptr-rest/game/maintenance   the configured "maintenance" text
//                    (default "0") as text/plain; the second 401 unless Authorization is
//                    "Bearer T" with a configured token T
//
// Test routes (POST with a JSON body, except /test/requests):
//   /test/reset      forgets the configuration, scripts, holds and the request log
//   /test/config     {"tokens": [..], "data": {procedure: value}, "emblems": {name: value},
//                    "flags": text, "maintenance": text}, each optional, merged into the
//                    configuration
//   /test/script     {"path", "status", "body", "hex", "headers", "fill": {"byte", "size"},
//                    "fault"}: the next request to that path (no query) gets this answer instead:
//                    the body's text, the bytes written in `hex`, or `size` copies of `byte`;
//                    "fault" "cut" closes the connection before
//                    any answer, "headers-only" sends a head announcing 100 bytes, then closes
//   /test/hold       {"path", "count"}: requests to the path wait until `count` of them wait,
//                    then all go on
//   /test/gate       {"path"}: requests to the path wait until /test/open {"path"} lets them go
//                    (with "keep": true the gate stays for later requests)
//   /test/gated      {"path", "count"}: answers once `count` requests wait at the path's gate
//   /test/requests   every request so far, other than the test routes:
//                    [{"method", "path", "query", "params": [[name, value]..], "headers"}]
//
// The chat WebSocket accepts any path ending in /chat/client. A script for that path answers the
// upgrade instead: "upgrade" "status-200" (a plain 200 answer) or "bad-accept" (a 101 whose
// Sec-WebSocket-Accept is wrong). Each connection is logged:
//   {"id", "path", "query", "headers": {lower-case name: value}, "messages": [{"type": "text",
//    "data"} | {"type": "binary", "size"} | {"type": "pong"} | {"type": "mark", "data"}], each
//    with "at" (the receiving time, CLOCK_MONOTONIC in ns as a decimal text), "closed": null or
//    {"code", "reason"}}
// Routes on the newest connection (or "id"):
//   /test/ws/log       the log of every connection
//   /test/ws/wait      {"messages": n} or {"closed": true} (and "id"): answers the log once the
//                      connection has n messages, or has closed; with an "id" that has not
//                      connected yet, waits for it
//   /test/ws/send      any of, in this order: {"text"}, {"binary": size}, {"ping": true},
//                      {"close": code, "reason"}, {"terminate": true}, {"raw": hex, "repeat": hex,
//                      "times": n}: raw bytes written to the TLS socket, then `repeat` written
//                      `times` times
//   /test/ws/mark      {"data"}: adds a mark to the connection's messages
//   /test/ws/reply     {"after": n, "text"}: sends the text once the connection has n messages
import fs from 'node:fs';
import https from 'node:https';
import { initTRPC, TRPCError } from '@trpc/server';
import { createHTTPHandler } from '@trpc/server/adapters/standalone';
import crypto from 'node:crypto';
import { WebSocketServer } from 'ws';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const flagKey = option('--flag-key');

let config;
let scripts;
let holds;
let gates;
let log;
let sockets;
let pending;
function reset() {
  config = { tokens: [], data: {}, emblems: {}, flags: '{"toggles":[]}', maintenance: '0' };
  scripts = new Map();
  holds = new Map();
  for (const gate of gates?.values() ?? []) for (const go of gate.waiting) go();
  gates = new Map();
  log = [];
  for (const socket of sockets ?? []) socket.ws?.terminate();
  sockets = [];
  pending = [];
}
reset();

const t = initTRPC.context().create();
const bearer = t.middleware(({ ctx, next }) => {
  const token = (ctx.authorization ?? '').startsWith('Bearer ')
    ? ctx.authorization.slice('Bearer '.length)
    : null;
  if (token === null || !config.tokens.includes(token)) throw new TRPCError({ code: 'UNAUTHORIZED' });
  return next();
});
const username = (value) => {
  if (typeof value !== 'object' || value === null || typeof value.username !== 'string')
    throw new Error('expected {"username": text}');
  return value;
};
const router = t.router({
  chat: t.router({
    unread: t.procedure.use(bearer).query(() => config.data['chat.unread']),
  }),
  user: t.router({
    accounts: t.procedure.use(bearer).query(() => config.data['user.accounts']),
  }),
  arsenal: t.router({
    emblem: t.procedure.input(username).query(({ input }) => {
      if (!Object.hasOwn(config.emblems, input.username)) throw new TRPCError({ code: 'NOT_FOUND' });
      return config.emblems[input.username];
    }),
  }),
});
const createContext = ({ req }) => ({ authorization: req.headers.authorization });
const trpc = {
  '/trpc/': createHTTPHandler({ router, createContext, basePath: '/trpc/' }),
  '/ptr-trpc/': createHTTPHandler({ router, createContext, basePath: '/ptr-trpc/' }),
};

// Answers the watchers of a gate at which enough requests wait.
function watchGate(gate) {
  gate.watchers = gate.watchers.filter((w) => {
    if (gate.waiting.length < w.count) return true;
    w.answer();
    return false;
  });
}

function json(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
}

function answerScript(req, res, script) {
  if (script.fault === 'cut') {
    req.socket.destroy();
    return;
  }
  if (script.fault === 'headers-only') {
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': '100' });
    res.flushHeaders();
    res.socket.write('', () => res.socket.destroy());
    return;
  }
  const body = script.fill
    ? Buffer.alloc(script.fill.size, script.fill.byte)
    : script.hex !== undefined
      ? Buffer.from(script.hex, 'hex')
      : Buffer.from(script.body ?? '', 'utf8');
  res.writeHead(script.status ?? 200, { 'content-length': String(body.length), ...script.headers });
  res.end(body);
}

function serve(req, res, url) {
  const queued = scripts.get(url.pathname);
  if (queued && queued.length > 0) {
    answerScript(req, res, queued.shift());
    return;
  }
  if (url.pathname === '/rest/features/frontend') {
    if (req.headers.authorization !== flagKey) {
      json(res, 401, { error: 'unauthorized' });
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(config.flags);
    return;
  }
  if (url.pathname === '/rest/game/maintenance' || url.pathname === '/ptr-rest/game/maintenance') {
    const signed = config.tokens.some((t) => req.headers.authorization === `Bearer ${t}`);
    if (url.pathname.startsWith('/ptr-') && !signed) {
      json(res, 401, { error: 'unauthorized' });
      return;
    }
    res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
    res.end(config.maintenance);
    return;
  }
  for (const [prefix, handler] of Object.entries(trpc)) {
    if (url.pathname.startsWith(prefix)) {
      handler(req, res);
      return;
    }
  }
  json(res, 404, { error: 'not found' });
}

function control(req, res, url, body) {
  const value = body.length > 0 ? JSON.parse(body) : null;
  switch (url.pathname) {
    case '/test/reset':
      reset();
      return json(res, 200, {});
    case '/test/config':
      for (const key of ['tokens', 'flags', 'maintenance'])
        if (key in value) config[key] = value[key];
      Object.assign(config.data, value.data ?? {});
      Object.assign(config.emblems, value.emblems ?? {});
      return json(res, 200, {});
    case '/test/script':
      if (!scripts.has(value.path)) scripts.set(value.path, []);
      scripts.get(value.path).push(value);
      return json(res, 200, {});
    case '/test/hold':
      holds.set(value.path, { count: value.count, waiting: [] });
      return json(res, 200, {});
    case '/test/gate':
      gates.set(value.path, { waiting: [], watchers: [] });
      return json(res, 200, {});
    case '/test/gated': {
      const gate = gates.get(value.path);
      if (!gate) return json(res, 404, { error: 'no gate' });
      gate.watchers.push({ count: value.count, answer: () => json(res, 200, {}) });
      return watchGate(gate);
    }
    case '/test/open': {
      const gate = gates.get(value.path);
      if (!gate) return json(res, 200, {});
      if (!value.keep) gates.delete(value.path);
      const waiting = gate.waiting;
      gate.waiting = [];
      for (const go of waiting) go();
      return json(res, 200, {});
    }
    case '/test/ws/log':
      return json(res, 200, sockets.map((s) => s.log));
    case '/test/ws/wait': {
      const wait = () => {
        const socket = pick(value);
        socket.waiters.push({ value, answer: () => json(res, 200, socket.log) });
        settle(socket);
      };
      if (pick(value)) return wait();
      // The connection has not come yet.
      return pending.push({ value, go: wait });
    }
    case '/test/ws/send':
      return wsSend(res, value);
    case '/test/ws/mark': {
      const socket = pick(value);
      if (!socket) return json(res, 404, { error: 'no such connection' });
      note(socket, { type: 'mark', data: value.data });
      return json(res, 200, {});
    }
    case '/test/ws/reply': {
      const socket = pick(value);
      if (!socket) return json(res, 404, { error: 'no such connection' });
      socket.replies.push(value);
      settle(socket);
      return json(res, 200, {});
    }
    case '/test/requests':
      return json(res, 200, log);
    default:
      return json(res, 404, { error: 'no such test route' });
  }
}

const server = https.createServer(
  { cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) },
  (req, res) => {
    const url = new URL(req.url, 'https://local');
    if (url.pathname.startsWith('/test/')) {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => control(req, res, url, Buffer.concat(chunks).toString('utf8')));
      return;
    }
    log.push({
      method: req.method,
      path: url.pathname,
      query: url.search.startsWith('?') ? url.search.slice(1) : url.search,
      params: [...new URLSearchParams(url.search)],
      headers: req.headers,
    });
    const gate = gates.get(url.pathname);
    if (gate) {
      gate.waiting.push(() => serve(req, res, url));
      watchGate(gate);
      return;
    }
    const hold = holds.get(url.pathname);
    if (!hold) {
      serve(req, res, url);
      return;
    }
    hold.waiting.push(() => serve(req, res, url));
    if (hold.waiting.length >= hold.count) {
      holds.delete(url.pathname);
      for (const go of hold.waiting) go();
    }
  },
);
// --- The chat WebSocket ---------------------------------------------------------------------------

const now = () => process.hrtime.bigint().toString();
const wss = new WebSocketServer({ noServer: true, maxPayload: 128 * 1024 * 1024 });

function pick(value) {
  if (value?.id !== undefined) return sockets.find((s) => s.log.id === value.id);
  return sockets[sockets.length - 1];
}

// Answers the waiters and sends the replies whose condition holds.
function settle(socket) {
  const count = socket.log.messages.length;
  socket.waiters = socket.waiters.filter((w) => {
    const met = w.value.closed ? socket.log.closed !== null : count >= (w.value.messages ?? 0);
    if (met || socket.log.closed !== null) w.answer();
    return !(met || socket.log.closed !== null);
  });
  socket.replies = socket.replies.filter((r) => {
    if (count < r.after || !socket.ws) return true;
    socket.ws.send(r.text);
    return false;
  });
}

function note(socket, message) {
  socket.log.messages.push({ ...message, at: now() });
  settle(socket);
}

function wsSend(res, value) {
  const socket = pick(value);
  if (!socket || !socket.ws) return json(res, 404, { error: 'no such connection' });
  const ws = socket.ws;
  if (value.text !== undefined) ws.send(value.text);
  if (value.binary !== undefined) ws.send(Buffer.alloc(value.binary, 1));
  if (value.ping) ws.ping();
  if (value.close !== undefined) ws.close(value.close, value.reason ?? '');
  if (value.terminate) ws.terminate();
  if (value.raw !== undefined) {
    const raw = ws._socket;
    raw.write(Buffer.from(value.raw, 'hex'));
    const repeat = Buffer.from(value.repeat ?? '', 'hex');
    let left = value.times ?? 0;
    // Written as the socket drains, so a flood never fills this process's memory.
    const more = () => {
      while (left > 0 && !raw.destroyed) {
        left -= 1;
        if (!raw.write(repeat)) return raw.once('drain', more);
      }
    };
    more();
  }
  return json(res, 200, {});
}

function answerUpgrade(req, socket, script) {
  if (script.upgrade === 'status-200') {
    socket.end('HTTP/1.1 200 OK\r\ncontent-length: 0\r\nconnection: close\r\n\r\n');
    return;
  }
  if (script.upgrade === 'bad-accept') {
    const wrong = crypto.createHash('sha1').update('not the key').digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: Upgrade\r\n' +
        `sec-websocket-accept: ${wrong}\r\n\r\n`,
    );
    return;
  }
  socket.destroy();
}

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'https://local');
  if (!url.pathname.endsWith('/chat/client')) {
    socket.destroy();
    return;
  }
  const queued = scripts.get(url.pathname);
  if (queued && queued.length > 0) {
    answerUpgrade(req, socket, queued.shift());
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const entry = {
      ws,
      waiters: [],
      replies: [],
      log: {
        id: sockets.length,
        path: url.pathname,
        query: url.search.startsWith('?') ? url.search.slice(1) : url.search,
        headers: req.headers,
        messages: [],
        closed: null,
      },
    };
    sockets.push(entry);
    const ready = pending.filter((p) => pick(p.value));
    pending = pending.filter((p) => !pick(p.value));
    ws.on('message', (data, binary) => {
      if (binary) note(entry, { type: 'binary', size: data.length });
      else note(entry, { type: 'text', data: data.toString('utf8') });
    });
    ws.on('pong', () => note(entry, { type: 'pong' }));
    ws.on('error', () => {});
    ws.on('close', (code, reason) => {
      entry.log.closed = { code, reason: reason.toString('utf8') };
      entry.ws = null;
      settle(entry);
    });
    for (const p of ready) p.go();
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.on('SIGTERM', () => process.exit(0));
