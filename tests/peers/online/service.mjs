// A stand-in of the game service's web API on 127.0.0.1 for the online services' tests: real tRPC
// procedures (@trpc/server's standalone handler) under /trpc/ and /ptr-trpc/, the REST path
// /rest/features/frontend, and test routes that set its answers, script faults and read its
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
//
// Test routes (POST with a JSON body, except /test/requests):
//   /test/reset      forgets the configuration, scripts, holds and the request log
//   /test/config     {"tokens": [..], "data": {procedure: value}, "emblems": {name: value},
//                    "flags": text}, each optional, merged into the configuration
//   /test/script     {"path", "status", "body", "headers", "fill": {"byte", "size"}, "fault"}: the
//                    next request to that path (no query) gets this answer instead: the body's
//                    text, or `size` copies of `byte`; "fault" "cut" closes the connection before
//                    any answer, "headers-only" sends a head announcing 100 bytes, then closes
//   /test/hold       {"path", "count"}: requests to the path wait until `count` of them wait,
//                    then all go on
//   /test/requests   every request so far, other than the test routes:
//                    [{"method", "path", "query", "params": [[name, value]..], "headers"}]
import fs from 'node:fs';
import https from 'node:https';
import { initTRPC, TRPCError } from '@trpc/server';
import { createHTTPHandler } from '@trpc/server/adapters/standalone';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const flagKey = option('--flag-key');

let config;
let scripts;
let holds;
let log;
function reset() {
  config = { tokens: [], data: {}, emblems: {}, flags: '{"toggles":[]}' };
  scripts = new Map();
  holds = new Map();
  log = [];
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
      for (const key of ['tokens', 'flags']) if (key in value) config[key] = value[key];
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
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.on('SIGTERM', () => process.exit(0));
