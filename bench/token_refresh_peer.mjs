// The peer of bench/token_refresh_bench: chains refresh grants at a token endpoint with Node's
// own fetch, each grant sending the refresh token the one before received, and prints the
// milliseconds of each grant as one JSON line: {"ms": [...]}. The first grant warms the
// connection up and is not counted. Trusts the CA that NODE_EXTRA_CA_CERTS names.
//
//   NODE_EXTRA_CA_CERTS=CA.pem node token_refresh_peer.mjs ENDPOINT CLIENT_ID RESOURCE TOKEN COUNT
const [endpoint, clientId, resource, firstToken, countText] = process.argv.slice(2);
const count = Number(countText);

let refreshToken = firstToken;
async function grant() {
  const body = new URLSearchParams({
    grant_type: 'refresh_token',
    refresh_token: refreshToken,
    resource,
    client_id: clientId,
  });
  const answer = await fetch(endpoint, { method: 'POST', body, redirect: 'manual' });
  const tokens = await answer.json();
  if (!answer.ok || typeof tokens.access_token !== 'string') {
    throw new Error(`grant refused: ${answer.status} ${JSON.stringify(tokens)}`);
  }
  if (tokens.refresh_token) refreshToken = tokens.refresh_token;
}

await grant();
const ms = [];
for (let i = 0; i < count; i++) {
  const start = performance.now();
  await grant();
  ms.push(performance.now() - start);
}
process.stdout.write(JSON.stringify({ ms }) + '\n');
