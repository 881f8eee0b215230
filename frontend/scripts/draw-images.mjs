// Draws the shell's two images: the 32 x 32 arrow pointer (dark outline, light fill, tip at the
// top-left pixel) that the layout sets as the cursor, and the page icon. Run with node when either
// drawing changes; the PNG files it writes are committed.
import { writeFileSync } from 'node:fs';
import { deflateSync, crc32 } from 'node:zlib';

const SIZE = 32;

// The pointer: X outline, . fill, blank transparent.
const ARROW = [
  'X',
  'XX',
  'X.X',
  'X..X',
  'X...X',
  'X....X',
  'X.....X',
  'X......X',
  'X.......X',
  'X........X',
  'X.........X',
  'X..........X',
  'X...........X',
  'X............X',
  'X.............X',
  'X..............X',
  'X.........XXXXXXX',
  'X.....X...X',
  'X....XX...X',
  'X...X  X...X',
  'X..X   X...X',
  'X.X     X...X',
  'XX      X...X',
  'X        X...X',
  '         X...X',
  '          XXX',
];

/** @param {string} type @param {Buffer} data */
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/**
 * Encodes SIZE x SIZE RGBA pixels as PNG.
 * @param {(x: number, y: number) => number[]} pixel the [r, g, b, a] of one pixel
 */
function png(pixel) {
  const rows = [];
  for (let y = 0; y < SIZE; y++) {
    const row = Buffer.alloc(1 + SIZE * 4);
    for (let x = 0; x < SIZE; x++) Buffer.from(pixel(x, y)).copy(row, 1 + x * 4);
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const cursor = png((x, y) => {
  const c = ARROW[y]?.[x];
  if (c === 'X') return [0x00, 0x16, 0x26, 0xff];
  if (c === '.') return [0xff, 0xff, 0xff, 0xff];
  return [0, 0, 0, 0];
});

// The icon: a ring in the theme's main blue with a slanted stroke through its lower right,
// edges smoothed by 4 x 4 sampling.
/** @param {number} px @param {number} py */
function inIcon(px, py) {
  const dx = px - 16;
  const dy = py - 15;
  const r = Math.hypot(dx, dy);
  const ring = r >= 8.5 && r <= 13.5;
  const along = (dx + dy) / Math.SQRT2;
  const across = (dx - dy) / Math.SQRT2;
  const stroke = along >= 6 && along <= 20 && Math.abs(across) <= 2.5;
  return ring || stroke;
}

const icon = png((x, y) => {
  let hits = 0;
  for (let sy = 0; sy < 4; sy++)
    for (let sx = 0; sx < 4; sx++) if (inIcon(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) hits++;
  return [0x43, 0xae, 0xff, Math.round((hits / 16) * 255)];
});

const here = new URL('..', import.meta.url);
writeFileSync(new URL('src/lib/shell/cursor.png', here), cursor);
writeFileSync(new URL('static/favicon.png', here), icon);
