#!/usr/bin/env bash
# Every test of the pages: install from the lock, type check, unit tests of the page logic, build,
# then the browser tests against the build (Debian's Chromium; CHROMIUM overrides its path).
set -euo pipefail
cd "$(dirname "$0")"
node -e 'const [a, b] = process.versions.node.split(".").map(Number);
  if (a < 20 || (a === 20 && b < 19)) { console.error(`Node ${process.version}: the pages need 20.19 or newer`); process.exit(1); }'
npm ci --no-audit --no-fund
npm run check
npm test
npm run build
npm run test:browser
