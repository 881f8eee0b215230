// A local stand-in web server for the HTTP client's, the self-update's and the accounts' tests and
// the download benchmark.
// Serves a directory over HTTPS (HTTP/2 and HTTP/1.1 through ALPN) and plain HTTP on 127.0.0.1,
// plus a few routes that misbehave on purpose.
//
//   node https_server.mjs --root DIR --cert CERT.pem --key KEY.pem [--http1-only]
//
// Prints one line once both ports listen: {"https": PORT, "http": PORT}. Ends on SIGTERM.
//
// Routes (any method):
//   /echo                 the request as JSON: method, url, httpVersion, headers, body
//   /token-echo           a token answer whose access_token is the request's body, byte for byte
//   /stats                {"tls_connections": N}: TLS connections accepted so far
//   /status/CODE[/...]    answers CODE with the body "status CODE", or with the bytes that the
//                         query's "hex" spells
//   /redirect/N           N more redirects (302) down to /redirect/0, which answers "redirected"
//   /redirect-to?code=C&to=URL   answers C with Location URL
//   /stall-headers        never answers
//   /stall-body/PATH      the file's headers and first KiB, then nothing more
//   /chunked/PATH         the file without a Content-Length, in 64 KiB pieces
//   /endless              zero bytes without a Content-Length, for as long as the client reads
//   /rest/crash/upload    the crash upload: the Nth request logged gets the Nth word of the root's
//                         upload-answers.txt (a status, "stall": never answers, "big": 200 with
//                         10 MiB), 200 past its end; each request is appended to the root's
//                         uploads.jsonl as {status, headers (raw list, in order), body (the
//                         gunzipped text, or null), report (its JSON, or null)}
//   /PATH                 the file under the root, with its Content-Length; 404 if missing
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import path from 'node:path';
import zlib from 'node:zlib';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const root = path.resolve(option('--root'));
const http1Only = args.includes('--http1-only');

let tlsConnections = 0;

function crashUpload(req, res, body) {
  let answers = [];
  try {
    answers = fs.readFileSync(path.join(root, 'upload-answers.txt'), 'utf8').split(/\s+/).filter(Boolean);
  } catch {}
  let posted = 0;
  try {
    posted = fs.readFileSync(path.join(root, 'uploads.jsonl'), 'utf8').split('\n').length - 1;
  } catch {}
  const answer = answers[posted] ?? '200';
  let text = null;
  let report = null;
  try {
    text = zlib.gunzipSync(body).toString('utf8');
    report = JSON.parse(text);
  } catch {}
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2)
    headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  fs.appendFileSync(
    path.join(root, 'uploads.jsonl'),
    JSON.stringify({ answer, method: req.method, headers, body: text, report }) + '\n',
  );
  if (answer === 'stall') return;
  if (answer === 'big') {
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    res.end(Buffer.alloc(10 * 1024 * 1024));
    return;
  }
  const code = Number(answer);
  res.writeHead(code, code >= 300 && code < 400 ? { location: '/status/200' } : {});
  res.end(`status ${code}`);
}

// The file under the root that a request path names, or null when it would leave the root.
function fileFor(requestPath) {
  const decoded = decodeURIComponent(requestPath);
  const full = path.resolve(root, '.' + decoded);
  return full.startsWith(root + path.sep) ? full : null;
}

function sendFile(res, file, { chunked = false, stall = false } = {}) {
  let stat;
  try {
    stat = file && fs.statSync(file);
  } catch {
    stat = null;
  }
  if (!stat || !stat.isFile()) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
    return;
  }
  const headers = { 'content-type': 'application/octet-stream' };
  if (!chunked) headers['content-length'] = String(stat.size);
  res.writeHead(200, headers);
  if (stall) {
    const fd = fs.openSync(file, 'r');
    const first = Buffer.alloc(Math.min(1024, stat.size));
    fs.readSync(fd, first, 0, first.length, 0);
    fs.closeSync(fd);
    res.write(first);
    return;  // and never more
  }
  const stream = fs.createReadStream(file, { highWaterMark: chunked ? 64 * 1024 : 1024 * 1024 });
  stream.pipe(res);
}

function handle(req, res) {
  const url = new URL(req.url, 'http://local');
  const p = url.pathname;
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    if (p === '/rest/crash/upload') {
      crashUpload(req, res, Buffer.concat(chunks));
    } else if (p === '/echo') {
      const body = JSON.stringify({
        method: req.method,
        url: req.url,
        httpVersion: req.httpVersion,
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(body);
    } else if (p === '/token-echo') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ access_token: Buffer.concat(chunks).toString('utf8') }));
    } else if (p === '/stats') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ tls_connections: tlsConnections }));
    } else if (p.startsWith('/status/')) {
      const code = Number(p.slice('/status/'.length).split('/')[0]);
      const hex = url.searchParams.get('hex');
      res.writeHead(code, { 'content-type': 'text/plain' });
      res.end(hex === null ? `status ${code}` : Buffer.from(hex, 'hex'));
    } else if (p.startsWith('/redirect/')) {
      const n = Number(p.slice('/redirect/'.length));
      if (n > 0) {
        res.writeHead(302, { location: `/redirect/${n - 1}` });
        res.end('moved');
      } else {
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.end('redirected');
      }
    } else if (p === '/redirect-to') {
      res.writeHead(Number(url.searchParams.get('code') || 302), {
        location: url.searchParams.get('to'),
      });
      res.end('moved');
    } else if (p === '/stall-headers') {
      // never answers
    } else if (p.startsWith('/stall-body/')) {
      sendFile(res, fileFor(p.slice('/stall-body'.length)), { stall: true });
    } else if (p === '/endless') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      const piece = Buffer.alloc(64 * 1024);
      const pump = () => {
        while (!res.destroyed && res.write(piece));
        if (!res.destroyed) res.once('drain', pump);
      };
      res.on('close', () => res.removeAllListeners('drain'));
      pump();
    } else if (p.startsWith('/chunked/')) {
      sendFile(res, fileFor(p.slice('/chunked'.length)), { chunked: true });
    } else {
      sendFile(res, fileFor(p));
    }
  });
}

const tlsOptions = {
  key: fs.readFileSync(option('--key')),
  cert: fs.readFileSync(option('--cert')),
};
const secure = http1Only
  ? (await import('node:https')).createServer(tlsOptions, handle)
  : http2.createSecureServer({ ...tlsOptions, allowHTTP1: true }, handle);
secure.on('secureConnection', () => tlsConnections++);
const plain = http.createServer(handle);

const listen = (server) =>
  new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
const ports = { https: await listen(secure), http: await listen(plain) };
process.stdout.write(JSON.stringify(ports) + '\n');
process.on('SIGTERM', () => process.exit(0));
