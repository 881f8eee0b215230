// Reads a JSON list of version strings (file named by the first argument) and prints what npm's
// `semver` says of them: {"valid": [bool per string], "compare": [[semver.compare(a, b) for each
// valid b] for each valid a]}.
const fs = require('node:fs');
const semver = require('semver');

const versions = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const valid = versions.map((v) => semver.valid(v) !== null);
const good = versions.filter((_, i) => valid[i]);
const compare = good.map((a) => good.map((b) => semver.compare(a, b)));
process.stdout.write(JSON.stringify({ valid, compare }));
