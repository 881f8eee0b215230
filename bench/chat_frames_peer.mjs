// The Node side of the chat frames benchmark: a `ws` client on the stand-in service's chat socket
// that JSON-parses each text frame and lower-cases its body, as the launcher's frame handler
// does. Prints {"ready": true} once connected, then, after `count` frames,
// {"frames": count, "ms": elapsed} measured from the first frame.
//
//   node chat_frames_peer.mjs URL CA_FILE COUNT
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../tests/peers/online/package.json'));
const WebSocket = require('ws');

const [url, caFile, countText] = process.argv.slice(2);
const count = Number(countText);
const socket = new WebSocket(url, { ca: fs.readFileSync(caFile) });
let seen = 0;
let started = 0;
let lowered = 0;
socket.on('open', () => process.stdout.write(JSON.stringify({ ready: true }) + '\n'));
socket.on('message', (data, binary) => {
  if (binary) return;
  if (seen === 0) started = performance.now();
  const frame = JSON.parse(data.toString('utf8'));
  if (typeof frame.body === 'string') lowered += frame.body.toLowerCase().length;
  seen += 1;
  if (seen === count) {
    const ms = performance.now() - started;
    process.stdout.write(JSON.stringify({ frames: seen, ms, lowered }) + '\n');
    socket.terminate();
  }
});
