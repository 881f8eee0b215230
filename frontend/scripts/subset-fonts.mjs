// Cuts the pages' font families down to the characters the pages can show, before the page build.
// Each family's faces come from its fontsource package (one file per script range); the kept
// characters are printable ASCII and Latin-1, for names, versions and texts that come from the
// servers, plus every other character written in the pages' sources. Each face keeps only the
// kept characters inside its own range, as woff2, and a face left with none is dropped, so the
// build ships a few small files instead of a face per script and format. The faces are declared
// in generated/fonts/fonts.css with font-display: swap and a unicode-range of exactly what the
// file holds; nothing is preloaded, so a face loads when the first text set in it is laid out.
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import subsetFont from 'subset-font';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const OUT = join(ROOT, 'generated', 'fonts');

/** The families of the pages: the fontsource style sheet each one's faces are read from. */
const FAMILIES = [
  '@fontsource-variable/nunito-sans/index.css',
  '@fontsource/fira-mono/400.css',
  '@fontsource-variable/orbitron/index.css',
  '@fontsource-variable/oxanium/index.css',
];

/**
 * Source files whose characters the pages show (tests and test support excluded).
 * @param {string} dir
 * @returns {Generator<string>}
 */
function* sourceFiles(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== 'testing') yield* sourceFiles(path);
    } else if (/\.(svelte|ts|js|css|html)$/.test(name) && !name.endsWith('.test.ts')) {
      yield path;
    }
  }
}

/** The code points to keep: printable ASCII, Latin-1 and every character of the sources. */
function keptCodePoints() {
  /** @type {Set<number>} */
  const kept = new Set();
  for (let c = 0x20; c <= 0x7e; c++) kept.add(c);
  for (let c = 0xa0; c <= 0xff; c++) kept.add(c);
  for (const file of sourceFiles(join(ROOT, 'src'))) {
    for (const ch of readFileSync(file, 'utf8')) {
      const c = /** @type {number} */ (ch.codePointAt(0));
      if (c >= 0x20) kept.add(c);
    }
  }
  return kept;
}

/**
 * A unicode-range value as a test of a code point.
 * @param {string} value e.g. "U+0000-00FF,U+0131"
 */
function rangeTest(value) {
  const spans = value.split(',').map((part) => {
    const [from, to] = part.trim().replace(/^U\+/i, '').split('-');
    return [parseInt(from, 16), parseInt(to ?? from, 16)];
  });
  return (/** @type {number} */ c) => spans.some(([from, to]) => c >= from && c <= to);
}

/**
 * Code points as a unicode-range value, consecutive ones joined into spans.
 * @param {number[]} points sorted
 */
function rangeValue(points) {
  /** @type {string[]} */
  const parts = [];
  const hex = (/** @type {number} */ c) => c.toString(16).toUpperCase().padStart(4, '0');
  for (let i = 0; i < points.length;) {
    let j = i;
    while (j + 1 < points.length && points[j + 1] === points[j] + 1) j++;
    parts.push(i === j ? `U+${hex(points[i])}` : `U+${hex(points[i])}-${hex(points[j])}`);
    i = j + 1;
  }
  return parts.join(',');
}

/**
 * The @font-face rules of a fontsource style sheet.
 * @param {string} css
 */
function faces(css) {
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => {
    const prop = (/** @type {string} */ name) =>
      new RegExp(`${name}:\\s*([^;]+);`).exec(body)?.[1].trim() ?? '';
    const src = /url\(([^)]+\.woff2)\)\s*format\(([^)]+)\)/.exec(prop('src'));
    if (!src) throw new Error(`a face without a woff2 source: ${body}`);
    return {
      family: prop('font-family'),
      style: prop('font-style'),
      weight: prop('font-weight'),
      file: src[1],
      format: src[2],
      range: prop('unicode-range'),
    };
  });
}

async function main() {
  const kept = keptCodePoints();
  rmSync(OUT, { recursive: true, force: true });
  mkdirSync(OUT, { recursive: true });
  /** @type {string[]} */
  const rules = [];
  let before = 0;
  let after = 0;
  for (const sheet of FAMILIES) {
    const sheetPath = join(ROOT, 'node_modules', sheet);
    const sheetFaces = faces(readFileSync(sheetPath, 'utf8'));
    // Where ranges overlap, the face declared last wins; give it its characters first.
    /** @type {Set<number>} */
    const taken = new Set();
    /** @type {string[]} */
    const familyRules = [];
    for (const face of sheetFaces.reverse()) {
      const inRange = rangeTest(face.range);
      const points = [...kept].filter((c) => inRange(c) && !taken.has(c)).sort((a, b) => a - b);
      if (points.length === 0) continue;
      points.forEach((c) => taken.add(c));
      const source = readFileSync(join(dirname(sheetPath), face.file));
      const subset = await subsetFont(source, String.fromCodePoint(...points), {
        targetFormat: 'woff2',
      });
      const name = face.file.replace(/^.*\//, '');
      writeFileSync(join(OUT, name), subset);
      before += source.length;
      after += subset.length;
      familyRules.unshift(
        [
          '@font-face {',
          `  font-family: ${face.family};`,
          `  font-style: ${face.style};`,
          '  font-display: swap;',
          `  font-weight: ${face.weight};`,
          `  src: url('./${name}') format(${face.format});`,
          `  unicode-range: ${rangeValue(points)};`,
          '}',
        ].join('\n'),
      );
    }
    rules.push(...familyRules);
  }
  writeFileSync(
    join(OUT, 'fonts.css'),
    `/* Written by scripts/subset-fonts.mjs before each page build. */\n${rules.join('\n')}\n`,
  );
  console.log(
    `fonts: ${rules.length} faces, ${after} bytes from ${before} (${relative(ROOT, OUT)})`,
  );
}

await main();
