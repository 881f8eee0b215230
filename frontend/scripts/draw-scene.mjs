// Draws the launcher's backdrop scene in its three looks (day, night, Halloween): sky, clouds,
// mountain ranges, a city skyline and the ground, one drawing coloured by three palettes. The
// shapes come from a seeded generator, so every run writes the same files. Run with node when the
// drawing changes; the SVG files it writes are committed.
import { writeFileSync } from 'node:fs';

const W = 1600;
const H = 1000;

/** A small seeded generator (mulberry32), so the scene is the same on every run. @param {number} seed */
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * A ridge line by midpoint displacement: heights above `base` across the width, `levels` deep.
 * @param {number} seed @param {number} base @param {number} amplitude @param {number} roughness
 */
function ridge(seed, base, amplitude, roughness, levels = 7) {
  const rnd = random(seed);
  let heights = [rnd() * amplitude, rnd() * amplitude];
  let spread = amplitude;
  for (let level = 0; level < levels; level++) {
    const next = [];
    for (let i = 0; i < heights.length - 1; i++) {
      next.push(heights[i], (heights[i] + heights[i + 1]) / 2 + (rnd() - 0.5) * spread);
    }
    next.push(heights[heights.length - 1]);
    heights = next;
    spread *= roughness;
  }
  const step = (W + 40) / (heights.length - 1);
  const points = heights.map((h, i) => `${Math.round(i * step - 20)},${Math.round(base - h)}`);
  return `M-20,${H} L${points.join(' ')} L${W + 20},${H}Z`;
}

/** Cloud banks: rows of overlapping ellipses. @param {number} seed */
function clouds(seed) {
  const rnd = random(seed);
  const banks = [];
  for (let b = 0; b < 7; b++) {
    const cx = ((b + rnd() * 0.8) / 7) * W;
    const cy = 90 + rnd() * 330;
    const scale = 0.6 + rnd() * 0.9;
    const puffs = [];
    for (let p = 0; p < 6; p++) {
      const x = Math.round(cx + (p - 2.5) * 48 * scale + (rnd() - 0.5) * 20);
      const y = Math.round(cy - rnd() * 22 * scale);
      const rx = Math.round((50 + rnd() * 40) * scale);
      const ry = Math.round((16 + rnd() * 14) * scale);
      puffs.push(`<ellipse cx="${x}" cy="${y}" rx="${rx}" ry="${ry}"/>`);
    }
    banks.push(`<g opacity="${(0.45 + rnd() * 0.45).toFixed(2)}">${puffs.join('')}</g>`);
  }
  return banks.join('');
}

/**
 * The skyline: towers with stepped tops and masts; `lit` adds window lights.
 * @param {number} seed @param {boolean} lit
 */
function city(seed, lit) {
  const rnd = random(seed);
  const towers = [];
  const windows = [];
  let x = 880;
  const ground = 770;
  while (x < 1560) {
    const w = Math.round(26 + rnd() * 46);
    const h = Math.round(70 + rnd() * rnd() * 260);
    const top = ground - h;
    const step = rnd() < 0.5 ? Math.round(w * 0.25) : 0;
    towers.push(
      `<path d="M${x},${ground}V${top + 14}h${step}V${top}h${w - 2 * step}v14h${step}V${ground}Z"/>`,
    );
    if (rnd() < 0.35) {
      const mx = x + Math.round(w / 2);
      towers.push(`<rect x="${mx - 1}" y="${top - 30}" width="2" height="30"/>`);
    }
    if (lit) {
      for (let wy = top + 22; wy < ground - 8; wy += 12)
        for (let wx = x + 5; wx < x + w - 8; wx += 9)
          if (rnd() < 0.22) windows.push(`<rect x="${wx}" y="${wy}" width="4" height="5"/>`);
    }
    x += w + Math.round(rnd() * 10);
  }
  return { towers: towers.join(''), windows: windows.join('') };
}

/** Stars, thicker toward the top. @param {number} seed */
function stars(seed) {
  const rnd = random(seed);
  const dots = [];
  for (let i = 0; i < 160; i++) {
    const x = Math.round(rnd() * W);
    const y = Math.round(rnd() * rnd() * 620);
    const r = (0.6 + rnd() * 1.4).toFixed(1);
    dots.push(`<circle cx="${x}" cy="${y}" r="${r}" opacity="${(0.3 + rnd() * 0.7).toFixed(2)}"/>`);
  }
  return dots.join('');
}

/**
 * A bare tree: a trunk and forking branches, drawn as strokes.
 * @param {number} seed @param {number} x @param {number} y @param {number} size
 */
function tree(seed, x, y, size) {
  const rnd = random(seed);
  /** @type {string[]} */
  const lines = [];
  /** @param {number} x0 @param {number} y0 @param {number} angle @param {number} length @param {number} width @param {number} depth */
  function branch(x0, y0, angle, length, width, depth) {
    const x1 = x0 + Math.cos(angle) * length;
    const y1 = y0 - Math.sin(angle) * length;
    lines.push(
      `<path d="M${x0.toFixed(1)},${y0.toFixed(1)}L${x1.toFixed(1)},${y1.toFixed(1)}" stroke-width="${width.toFixed(1)}"/>`,
    );
    if (depth === 0) return;
    const forks = 2 + (rnd() < 0.3 ? 1 : 0);
    for (let f = 0; f < forks; f++) {
      const turn = (f - (forks - 1) / 2) * 0.6 + (rnd() - 0.5) * 0.4;
      branch(x1, y1, angle + turn, length * (0.62 + rnd() * 0.15), width * 0.62, depth - 1);
    }
  }
  branch(x, y, Math.PI / 2 + (rnd() - 0.5) * 0.2, size, size / 9, 5);
  return lines.join('');
}

/** A bat in flight. @param {number} x @param {number} y @param {number} s its scale */
function bat(x, y, s) {
  return `<path transform="translate(${x} ${y}) scale(${s})" d="M0,0c6-8 14-10 20-6c-2-4 0-8 4-9c1 3 3 4 5 4s4-1 5-4c4 1 6 5 4 9c6-4 14-2 20 6c-8-3-14-2-18 4c-3-3-7-3-11 1c-4-4-8-4-11-1c-4-6-10-7-18-4z"/>`;
}

/**
 * @typedef {{ sky: string[], haze: string, hazeOpacity: number, cloud: string, far: string[],
 *   mid: string[], city: string, near: string[], ground: string[], windows?: string,
 *   stars?: string, moon?: string, trees?: string, bats?: string }} Palette
 */

const PALETTES = {
  day: {
    sky: ['#1f6fc4', '#6fb2ee', '#d8eeff'],
    haze: '#ffffff',
    hazeOpacity: 0.55,
    cloud: '#ffffff',
    far: ['#8fb9e2', '#bcd8f2'],
    mid: ['#5d8fc2', '#8fb6dc'],
    city: '#2f5d8c',
    near: ['#1f4470', '#2b5784'],
    ground: ['#0b1d3100', '#0b1d31'],
  },
  night: {
    sky: ['#01040c', '#071a36', '#1a3a66'],
    haze: '#3a6aa8',
    hazeOpacity: 0.35,
    cloud: '#1b3152',
    far: ['#162d4e', '#1f3a60'],
    mid: ['#0f2443', '#173154'],
    city: '#0b1c33',
    windows: '#ffd27a',
    near: ['#08162a', '#0c1e36'],
    ground: ['#02070e00', '#02070e'],
    stars: '#e9f2ff',
    moon: '#f4f1dc',
  },
  halloween: {
    sky: ['#12041f', '#4a1460', '#d5622a'],
    haze: '#ff8a3d',
    hazeOpacity: 0.4,
    cloud: '#3b1552',
    far: ['#3d1759', '#5a2466'],
    mid: ['#2b0f45', '#3b1656'],
    city: '#1d0930',
    windows: '#ff9a3c',
    near: ['#14061f', '#1c0a2b'],
    ground: ['#05010a00', '#05010a'],
    stars: '#ffe6c7',
    moon: '#ffb347',
    trees: '#0b0212',
    bats: '#0b0212',
  },
};

/** A vertical gradient. @param {string} id @param {string[]} colours top and bottom */
function gradient(id, [top, bottom], y1 = 0, y2 = 1) {
  return `<linearGradient id="${id}" x1="0" y1="${y1}" x2="0" y2="${y2}"><stop offset="0" stop-color="${top}"/><stop offset="1" stop-color="${bottom}"/></linearGradient>`;
}

/** One look of the scene. @param {keyof typeof PALETTES} name */
function scene(name) {
  /** @type {Palette} */
  const p = PALETTES[name];
  const skyline = city(7, Boolean(p.windows));
  const parts = [];
  parts.push(
    `<defs>`,
    `<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${p.sky[0]}"/><stop offset="0.55" stop-color="${p.sky[1]}"/><stop offset="0.8" stop-color="${p.sky[2]}"/></linearGradient>`,
    `<radialGradient id="haze" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="${p.haze}" stop-opacity="${p.hazeOpacity}"/><stop offset="1" stop-color="${p.haze}" stop-opacity="0"/></radialGradient>`,
    gradient('far', p.far),
    gradient('mid', p.mid),
    gradient('near', p.near),
    gradient('ground', p.ground),
    `</defs>`,
    `<rect width="${W}" height="${H}" fill="url(#sky)"/>`,
    `<ellipse cx="${W / 2}" cy="640" rx="1100" ry="260" fill="url(#haze)"/>`,
  );
  if (p.stars) parts.push(`<g fill="${p.stars}">${stars(3)}</g>`);
  if (name === 'night')
    parts.push(
      `<mask id="crescent"><circle cx="1380" cy="96" r="46" fill="#fff"/><circle cx="1402" cy="84" r="42"/></mask>`,
      `<circle cx="1380" cy="96" r="46" fill="${p.moon}" mask="url(#crescent)"/>`,
    );
  if (name === 'halloween')
    parts.push(
      `<circle cx="1180" cy="250" r="150" fill="${p.moon}" opacity="0.25"/>`,
      `<circle cx="1180" cy="250" r="118" fill="${p.moon}"/>`,
      `<g fill="#e08a2e" opacity="0.6"><circle cx="1140" cy="215" r="20"/><circle cx="1215" cy="285" r="14"/><circle cx="1205" cy="205" r="9"/><circle cx="1150" cy="300" r="11"/></g>`,
    );
  parts.push(`<g fill="${p.cloud}">${clouds(11)}</g>`);
  parts.push(`<path d="${ridge(21, 600, 300, 0.62)}" fill="url(#far)"/>`);
  parts.push(`<path d="${ridge(34, 720, 200, 0.6)}" fill="url(#mid)"/>`);
  parts.push(`<g fill="${p.city}">${skyline.towers}</g>`);
  if (p.windows) parts.push(`<g fill="${p.windows}" opacity="0.8">${skyline.windows}</g>`);
  parts.push(`<path d="${ridge(55, 850, 110, 0.58)}" fill="url(#near)"/>`);
  if (p.trees)
    parts.push(
      `<g stroke="${p.trees}" stroke-linecap="round" fill="none">${tree(5, 160, 800, 90)}${tree(8, 1470, 790, 110)}${tree(13, 1330, 810, 60)}</g>`,
    );
  parts.push(`<rect y="820" width="${W}" height="${H - 820}" fill="url(#ground)"/>`);
  if (p.bats)
    parts.push(
      `<g fill="${p.bats}">${bat(980, 190, 1.2)}${bat(1060, 140, 0.8)}${bat(1360, 330, 1)}${bat(900, 300, 0.6)}</g>`,
    );
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${H}" preserveAspectRatio="xMidYMid slice">${parts.join('')}</svg>\n`;
}

const images = new URL('../src/lib/launcher/images/', import.meta.url);
for (const name of /** @type {(keyof typeof PALETTES)[]} */ (Object.keys(PALETTES)))
  writeFileSync(new URL(`scene-${name}.svg`, images), scene(name));
