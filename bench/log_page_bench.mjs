// The built log page in Debian's Chromium with 200,000 kept lines: the time from a filter keystroke
// to the redrawn list, and from a 20,000-line answer of the log query to its last line on screen,
// beside `grep -c -i -F` counting the same word in the same lines written to a file. The log query
// is the pages' mock backend answering as the launcher's query does (lines from the cursor on, at
// most 20,000 an answer), in the page. Not a test: prints figures.
// Usage: (cd frontend && npm ci && npm run build) && node bench/log_page_bench.mjs [rounds]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";

const FRONTEND = fileURLToPath(new URL("../frontend/", import.meta.url));
const BUILD = join(FRONTEND, "build");
const require = createRequire(join(FRONTEND, "package.json"));
const { chromium } = require("playwright-core");
const { build } = require("esbuild");

const ROUNDS = Number(process.argv[2] ?? 15);
const KEPT = 200_000;
const BATCH = 20_000;
const WORD = "timeout";
const LEVELS = ["TRACE", "DEBUG", "INFO", "WARN", "ERROR"];

/** Line `seq` of the log: every 37th mentions the word. */
function lineOf(seq) {
  const msg =
    seq % 37 === 0
      ? `request ${seq} Timeout after 5000 ms`
      : `frame ${seq} took 16 ms`;
  return {
    seq,
    time: "12:34:56.789",
    pid: 4242,
    level: LEVELS[seq % 5],
    loc: "net.session",
    msg,
  };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
};
const server = createServer((request, response) => {
  const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
  let file = join(BUILD, path);
  let body;
  try {
    body = readFileSync(file);
  } catch {
    file = join(BUILD, "index.html");
    body = readFileSync(file);
  }
  response.writeHead(200, {
    "content-type": TYPES[extname(file)] ?? "application/octet-stream",
  });
  response.end(body);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const mock = await build({
  entryPoints: [join(FRONTEND, "src/lib/testing/mock-backend.ts")],
  bundle: true,
  format: "iife",
  globalName: "QzMockBackend",
  write: false,
});
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
  ],
});
const page = await browser.newPage({ viewport: { width: 1200, height: 720 } });
await page.addInitScript({
  content: `${mock.outputFiles[0].text}
window.__mock = new QzMockBackend.MockBackend(document, { label: 'log_view' });
window.__log = [];
window.__answered = [];
window.__mock.handle('log_since', (args) => {
  const from = args.session === 1 ? Number(args.cursor) : 0;
  const lines = window.__log.slice(from, from + ${BATCH});
  if (lines.length) window.__answered.push({ at: performance.now(), last: lines[lines.length - 1].seq });
  return { value: { session: 1, game_pid: 4242, running: true, source: 'quor_shim.log',
                    next: from + lines.length, gap: false, lines } };
});`,
});
await page.goto(`${origin}/log`);
await page.locator(".status .state").waitFor();
await page.evaluate(
  ([count, src]) => {
    const lineOf = new Function(`return ${src}`)();
    for (let i = 0; i < count; i++) window.__log.push(lineOf(i));
  },
  [
    KEPT,
    `${lineOf}`
      .replace(/^function lineOf/, "function")
      .replace("LEVELS", JSON.stringify(LEVELS)),
  ],
);
await page.waitForFunction(
  (text) => document.querySelector(".status .state")?.textContent === text,
  `Live · ${KEPT.toLocaleString("en-US")} / ${KEPT.toLocaleString("en-US")} lines`,
  { timeout: 300_000 },
);

// A keystroke: the filter field changes by one character, then the list is drawn.
const keystrokes = [];
for (let round = 0; round < ROUNDS; round++) {
  const text = round % 2 === 0 ? WORD : WORD.slice(0, -1);
  keystrokes.push(
    await page.evaluate(async (value) => {
      const field = document.getElementById("log-filter");
      const start = performance.now();
      field.value = value;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await new Promise((resolve) =>
        requestAnimationFrame(() => setTimeout(resolve, 0)),
      );
      return performance.now() - start;
    }, text),
  );
}
const shown = await page.locator(".status .state").textContent();

// A 20,000-line answer while 200,000 are kept: from the answer to its last line on screen.
await page.evaluate(() => {
  const field = document.getElementById("log-filter");
  field.value = "";
  field.dispatchEvent(new Event("input", { bubbles: true }));
});
const appends = [];
for (let round = 0; round < ROUNDS; round++) {
  appends.push(
    await page.evaluate(
      async ([batch, src]) => {
        const lineOf = new Function(`return ${src}`)();
        const first = window.__log.length;
        for (let i = 0; i < batch; i++) window.__log.push(lineOf(first + i));
        const last = lineOf(first + batch - 1).msg;
        while (!window.__answered.some((a) => a.last === first + batch - 1))
          await new Promise((resolve) => setTimeout(resolve, 1));
        const start = window.__answered.find(
          (a) => a.last === first + batch - 1,
        ).at;
        while (
          document.querySelector(".rows .row:last-child .msg")?.textContent !==
          last
        )
          await new Promise((resolve) => requestAnimationFrame(resolve));
        await new Promise((resolve) => requestAnimationFrame(resolve));
        return performance.now() - start;
      },
      [
        BATCH,
        `${lineOf}`
          .replace(/^function lineOf/, "function")
          .replace("LEVELS", JSON.stringify(LEVELS)),
      ],
    ),
  );
}
await browser.close();
server.close();

// The peer: the same lines as the page copies them, counted by grep.
const dir = mkdtempSync(join(tmpdir(), "log-bench-"));
const file = join(dir, "lines.log");
const text = [];
for (let i = 0; i < KEPT; i++) {
  const l = lineOf(i);
  text.push(`${l.time} [${l.pid}] ${l.level} ${l.loc} ${l.msg}`);
}
writeFileSync(file, text.join("\n") + "\n");
const greps = [];
let count = "";
for (let round = 0; round < ROUNDS; round++) {
  const start = process.hrtime.bigint();
  count = execFileSync("grep", ["-c", "-i", "-F", WORD, file], {
    encoding: "utf8",
  }).trim();
  greps.push(Number(process.hrtime.bigint() - start) / 1e6);
}
rmSync(dir, { recursive: true, force: true });

const key = median(keystrokes);
const grep = median(greps);
console.log(
  "log page against the pages' mock log query (the launcher has no log query yet)",
);
console.log(
  `kept lines: ${KEPT}; shown after the filter "${WORD}": ${shown}; grep count: ${count}`,
);
console.log(
  `filter keystroke to redrawn list: median ${key.toFixed(1)} ms (target <= 50 ms)`,
);
console.log(
  `20,000-line answer to its last line on screen: median ${median(appends).toFixed(1)} ms (target <= 100 ms)`,
);
console.log(
  `grep -c -i -F on the same lines: median ${grep.toFixed(1)} ms (process start included)`,
);
console.log(`filter / grep: ${(key / grep).toFixed(2)}x (target <= 3x)`);
