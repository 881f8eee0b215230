// A stand-in for the player's browser in the whole-launcher sign-in test. Registered as the
// desktop's handler of https addresses (in the test's own XDG folders), it is started with the
// provider's sign-in page, goes through the provider's pages as a browser would (cookies kept,
// each redirect followed in turn; the test provider signs in and consents at once), and hands the
// address the provider sends it back to, the launcher's deep link, to the desktop with
// `gio open`. An address that ends in a page is only fetched.
//
//   node sign_in_browser.mjs --log FILE URL
//
// Appends to FILE a line for the address it was started with ("opened URL"), then either
// "answered STATUS" or "back to ADDRESS" (the deep link without its query, which holds the code).
// Trusts the CA named by NODE_EXTRA_CA_CERTS.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const args = process.argv.slice(2);
const logFile = args[args.indexOf('--log') + 1];
const start = args[args.length - 1];
const note = (line) => fs.appendFileSync(logFile, `${line}\n`);

note(`opened ${start}`);
const cookies = new Map();
let url = start;
try {
  for (let hop = 0; hop < 20; hop += 1) {
    const headers = {};
    if (cookies.size > 0) {
      headers.cookie = [...cookies].map(([name, value]) => `${name}=${value}`).join('; ');
    }
    const response = await fetch(url, { redirect: 'manual', headers });
    await response.arrayBuffer();
    for (const cookie of response.headers.getSetCookie()) {
      const pair = cookie.split(';')[0];
      const at = pair.indexOf('=');
      const name = pair.slice(0, at).trim();
      if (/expires=Thu, 01 Jan 1970/i.test(cookie)) cookies.delete(name);
      else cookies.set(name, pair.slice(at + 1));
    }
    const location = response.headers.get('location');
    if (response.status < 300 || response.status > 399 || location === null) {
      note(`answered ${response.status}`);
      process.exit(0);
    }
    const next = new URL(location, url);
    if (next.protocol !== 'http:' && next.protocol !== 'https:') {
      note(`back to ${location.split('?')[0]}`);
      execFileSync('gio', ['open', location], { stdio: 'inherit' });
      process.exit(0);
    }
    url = next.href;
  }
  note('too many redirects');
} catch (error) {
  note(`failed: ${error}`);
}
process.exit(1);
