// A real OpenID Connect provider (npm oidc-provider) on 127.0.0.1 over HTTPS, for the accounts'
// tests: discovery, authorization with PKCE, token (authorization code and refresh grants with
// rotation), userinfo, revocation and end-session, with resource indicators giving JWT access
// tokens. Tokens and grants live in memory and end with the process.
//
//   node provider.mjs --cert CERT.pem --key KEY.pem --client-id ID
//       --post-logout-redirect-uri URI [--resource URI]... [--no-revocation]
//
// Prints one line once it listens: {"port": PORT, "issuer": "https://127.0.0.1:PORT"}. Ends on
// SIGTERM.
//
// Standard input takes two commands, a line each, each answered with a line once done, so a test
// can take the provider off the network and bring it back with its grants and tokens intact:
//   stop     closes the port and every open connection: {"listening": false}
//   listen   opens the same port again: {"listening": true}
//
// The one client is public and native: the given id, no secret, redirect "daziruda://callback",
// the authorization-code and refresh grants, the given post-logout redirect. Scopes "openid",
// "offline_access" and "profile" (claims name, username, custom_data); each --resource is a
// resource server whose access tokens are JWTs with the scope "access" and the resource as
// audience. Refresh tokens rotate on every use; a used one presented again is refused and ends
// its grant.
//
// Interactions (/interaction/UID) sign in as the current account and consent to everything at
// once, or deny, as /test/interactions says. No page is shown.
//
// Test-only routes (JSON bodies; never logged):
//   GET  /test/requests       every other request so far, in order: [{method, url, body}]
//   POST /test/account        {sub, name?, username?, custom_data?}: adds or replaces the account
//                             and makes it the one interactions sign in as
//   POST /test/interactions   {answer: "consent" | "deny"}
//   POST /test/refresh-token  {sub?, scope?, resources?}: a refresh token of a new grant, as a
//                             sign-in would have given: {"refresh_token": VALUE}. Defaults: the
//                             current account, "openid offline_access profile", every resource.
//   POST /test/access-token   {sub?, resource?}: an access token of a new grant, a JWT for the
//                             resource or an opaque userinfo token without one:
//                             {"access_token": VALUE}
//
// Beside the provider, a stand-in of the game service's three Steam endpoints, which take a POST of
// a JSON object (Content-Type "application/json", else 415; a body that is no JSON object, 400).
// The first --resource is the game's.
//   /steam/auth    {"ticket": HEX}: HEX must be the fake Steam library's ticket (else 401
//                  {"error": "invalid ticket"}); answers {"userinfo": {access_token, expires_in},
//                  "resources": {NAME: {access_token, expires_in}, ...}} with tokens this provider
//                  minted for the current account: an opaque userinfo token, a JWT for each
//                  resource
//   /steam/link    {"ticket": HEX, "token": JWT}: the ticket as above, the token an unexpired
//                  access token this provider signed for the game (else 403 {"error": "invalid
//                  token"}); answers 204
//   /steam/check   {"steam_id": DECIMAL as a string} (else 400): 200 with the check table's
//                  answer for the id, {"exists": false} for one it lacks
// Its test routes:
//   POST /test/steam/config    replaces the stand-in's settings: {ticket?: HEX (default the fake's
//                              own ticket, the bytes 0x00 to 0x0f), expires_in?: a number for every
//                              token or {userinfo?, NAME?: number} (default 3600), resources?:
//                              [NAME] minted for (default every --resource), check?: {ID: answer}}
//   POST /test/steam/script    {endpoint: "auth" | "link" | "check", status, body_hex?,
//                              headers?}: the endpoint's next request is answered so instead (the
//                              body's bytes in hex); scripts queue up
//   GET  /test/steam/requests  every request to the three endpoints so far, in order:
//                              [{method, url, headers, body}]
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import readline from 'node:readline';

import Provider from 'oidc-provider';

// Standard output carries only the lines above; the library's own notices go to standard error.
console.log = console.error;
console.info = console.error;

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const repeated = (name) => args.flatMap((arg, i) => (arg === name ? [args[i + 1]] : []));
const required = (name) => {
  const value = option(name);
  if (value === undefined) {
    console.error(`missing ${name}`);
    process.exit(2);
  }
  return value;
};

const clientId = required('--client-id');
const postLogoutRedirectUri = required('--post-logout-redirect-uri');
const resources = repeated('--resource');
const revocation = !args.includes('--no-revocation');
const tls = { key: fs.readFileSync(required('--key')), cert: fs.readFileSync(required('--cert')) };

const RESOURCE_SCOPE = 'access';
const OIDC_SCOPE = 'openid offline_access profile';

const accounts = new Map();
let currentSub = 'player-1';
accounts.set(currentSub, {
  sub: currentSub,
  name: 'Player One',
  username: 'player1',
  custom_data: { patcher: { channels: [] } },
});
let interactionAnswer = 'consent';
const requests = [];

const signingKey = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey;
const jwk = { ...signingKey.export({ format: 'jwk' }), alg: 'ES256', use: 'sig', kid: 'test-es256' };

let provider;

function configuration() {
  return {
    clients: [
      {
        client_id: clientId,
        application_type: 'native',
        token_endpoint_auth_method: 'none',
        redirect_uris: ['daziruda://callback'],
        post_logout_redirect_uris: [postLogoutRedirectUri],
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
        id_token_signed_response_alg: 'ES256',
      },
    ],
    clientDefaults: { id_token_signed_response_alg: 'ES256' },
    jwks: { keys: [jwk] },
    cookies: { keys: [crypto.randomBytes(32).toString('hex')] },
    scopes: ['openid', 'offline_access', 'profile'],
    claims: { openid: ['sub'], profile: ['name', 'username', 'custom_data'] },
    async findAccount(_ctx, sub) {
      const account = accounts.get(sub);
      if (!account) return undefined;
      return { accountId: sub, claims: async () => ({ ...account }) };
    },
    interactions: { url: (_ctx, interaction) => `/interaction/${interaction.uid}` },
    features: {
      devInteractions: { enabled: false },
      revocation: { enabled: revocation },
      rpInitiatedLogout: { enabled: true },
      resourceIndicators: {
        enabled: true,
        defaultResource: async (_ctx, _client, oneOf) => oneOf,
        useGrantedResource: async () => false,
        getResourceServerInfo: async (_ctx, resource) => {
          if (!resources.includes(resource)) throw new Provider.errors.InvalidTarget();
          return {
            scope: RESOURCE_SCOPE,
            audience: resource,
            accessTokenFormat: 'jwt',
            accessTokenTTL: 600,
            jwt: { sign: { alg: 'ES256' } },
          };
        },
      },
    },
    rotateRefreshToken: true,
    ttl: {
      AccessToken: 600,
      AuthorizationCode: 600,
      Grant: 86400,
      IdToken: 600,
      Interaction: 600,
      RefreshToken: 86400,
      Session: 86400,
    },
  };
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks);
}

function sendJson(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
}

async function newGrant(sub, oidcScope, grantedResources) {
  const grant = new provider.Grant({ accountId: sub, clientId });
  grant.addOIDCScope(oidcScope);
  for (const resource of grantedResources) grant.addResourceScope(resource, RESOURCE_SCOPE);
  return grant.save();
}

async function mintRefreshToken({ sub = currentSub, scope = OIDC_SCOPE, resources: wanted = resources }) {
  const client = await provider.Client.find(clientId);
  const grantId = await newGrant(sub, scope, wanted);
  const token = new provider.RefreshToken({
    client,
    accountId: sub,
    grantId,
    gty: 'authorization_code',
    scope: wanted.length > 0 ? `${scope} ${RESOURCE_SCOPE}` : scope,
    resource: wanted,
    authTime: Math.floor(Date.now() / 1000),
    expiresWithSession: false,
  });
  return token.save();
}

async function mintAccessToken({ sub = currentSub, resource }) {
  const client = await provider.Client.find(clientId);
  const grantId = await newGrant(sub, OIDC_SCOPE, resource ? [resource] : []);
  const token = new provider.AccessToken({ client, accountId: sub, grantId, gty: 'test' });
  if (resource) {
    const info = await configuration().features.resourceIndicators.getResourceServerInfo(
      undefined,
      resource,
    );
    token.resourceServer = new provider.ResourceServer(resource, info);
    token.scope = RESOURCE_SCOPE;
  } else {
    token.scope = OIDC_SCOPE;
  }
  return token.save();
}

async function testRoute(req, res, path) {
  const body = await readBody(req);
  const input = body.length > 0 ? JSON.parse(body.toString('utf8')) : {};
  switch (path) {
    case '/test/requests':
      return sendJson(res, 200, requests);
    case '/test/account':
      accounts.set(input.sub, {
        sub: input.sub,
        name: input.name ?? null,
        username: input.username ?? null,
        custom_data: input.custom_data ?? null,
      });
      currentSub = input.sub;
      return sendJson(res, 200, {});
    case '/test/interactions':
      interactionAnswer = input.answer;
      return sendJson(res, 200, {});
    case '/test/refresh-token':
      return sendJson(res, 200, { refresh_token: await mintRefreshToken(input) });
    case '/test/access-token':
      return sendJson(res, 200, { access_token: await mintAccessToken(input) });
    default:
      return sendJson(res, 404, { error: 'no such test route' });
  }
}

// Signs in as the current account, or consents to every scope and resource asked for, or denies.
async function interaction(req, res) {
  if (interactionAnswer === 'deny') {
    return provider.interactionFinished(req, res, {
      error: 'access_denied',
      error_description: 'End-User aborted interaction',
    });
  }
  const details = await provider.interactionDetails(req, res);
  const { prompt, params, session } = details;
  if (prompt.name === 'login') {
    return provider.interactionFinished(
      req,
      res,
      { login: { accountId: currentSub } },
      { mergeWithLastSubmission: false },
    );
  }
  const grant = details.grantId
    ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
  if (prompt.details.missingOIDCScope) grant.addOIDCScope(prompt.details.missingOIDCScope.join(' '));
  if (prompt.details.missingOIDCClaims) grant.addOIDCClaims(prompt.details.missingOIDCClaims);
  for (const [resource, scopes] of Object.entries(prompt.details.missingResourceScopes ?? {})) {
    grant.addResourceScope(resource, scopes.join(' '));
  }
  const grantId = await grant.save();
  return provider.interactionFinished(
    req,
    res,
    { consent: details.grantId ? {} : { grantId } },
    { mergeWithLastSubmission: true },
  );
}

async function handle(req, res) {
  const path = new URL(req.url, 'https://local').pathname;
  try {
    if (path.startsWith('/steam/') || path.startsWith('/test/steam/'))
      return await steamRoute(req, res, path);
    if (path.startsWith('/test/')) return await testRoute(req, res, path);
    // The provider reads a body that was read already from req.body.
    const body = await readBody(req);
    req.body = body;
    requests.push({ method: req.method, url: req.url, body: body.toString('utf8') });
    if (path.startsWith('/interaction/')) return await interaction(req, res);
    return providerCallback(req, res);
  } catch (error) {
    console.error(error);
    if (!res.headersSent) sendJson(res, 500, { error: String(error) });
    else res.end();
  }
}

// The stand-in of the game service's Steam endpoints (see the head of this file).

const FAKE_STEAM_TICKET = Buffer.from([...Array(16).keys()]).toString('hex');
const steamDefaults = () => ({ ticket: FAKE_STEAM_TICKET, expires_in: 3600, resources, check: {} });
let steam = steamDefaults();
const steamScripts = { auth: [], link: [], check: [] };
const steamRequests = [];

function steamLifetime(name) {
  const lifetimes = steam.expires_in;
  return typeof lifetimes === 'number' ? lifetimes : (lifetimes[name] ?? 3600);
}

// Whether `token` is a JWT this provider signed for the game's resource that has not expired.
function isGameToken(token) {
  const parts = typeof token === 'string' ? token.split('.') : [];
  if (parts.length !== 3) return false;
  const signed = crypto.verify(
    'sha256',
    Buffer.from(`${parts[0]}.${parts[1]}`),
    { key: crypto.createPublicKey(signingKey), dsaEncoding: 'ieee-p1363' },
    Buffer.from(parts[2], 'base64url'),
  );
  if (!signed) return false;
  const claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  const audiences = [claims.aud].flat();
  return audiences.includes(resources[0]) && claims.exp > Date.now() / 1000;
}

async function steamSignIn(res, input) {
  if (input.ticket !== steam.ticket) return sendJson(res, 401, { error: 'invalid ticket' });
  const minted = async (resource) => ({
    access_token: await mintAccessToken({ resource }),
    expires_in: steamLifetime(resource ?? 'userinfo'),
  });
  const answer = { userinfo: await minted(undefined), resources: {} };
  for (const name of steam.resources) answer.resources[name] = await minted(name);
  return sendJson(res, 200, answer);
}

async function steamEndpoint(req, res, endpoint) {
  const body = await readBody(req);
  steamRequests.push({
    method: req.method,
    url: req.url,
    headers: req.headers,
    body: body.toString('utf8'),
  });
  const scripted = steamScripts[endpoint].shift();
  if (scripted) {
    res.writeHead(scripted.status, { 'content-type': 'application/json', ...scripted.headers });
    return res.end(Buffer.from(scripted.body_hex ?? '', 'hex'));
  }
  if (req.method !== 'POST') return sendJson(res, 405, { error: 'POST only' });
  if (req.headers['content-type'] !== 'application/json')
    return sendJson(res, 415, { error: 'JSON only' });
  let input;
  try {
    input = JSON.parse(body.toString('utf8'));
  } catch {
    input = null;
  }
  if (input === null || typeof input !== 'object' || Array.isArray(input))
    return sendJson(res, 400, { error: 'not a JSON object' });
  switch (endpoint) {
    case 'auth':
      return steamSignIn(res, input);
    case 'link':
      if (input.ticket !== steam.ticket) return sendJson(res, 401, { error: 'invalid ticket' });
      if (!isGameToken(input.token)) return sendJson(res, 403, { error: 'invalid token' });
      res.writeHead(204);
      return res.end();
    default:
      if (typeof input.steam_id !== 'string' || !/^[0-9]{1,20}$/.test(input.steam_id))
        return sendJson(res, 400, { error: 'steam_id must be a string of digits' });
      return sendJson(res, 200, steam.check[input.steam_id] ?? { exists: false });
  }
}

async function steamRoute(req, res, path) {
  const endpoint = /^\/steam\/(auth|link|check)$/.exec(path);
  if (endpoint) return steamEndpoint(req, res, endpoint[1]);
  const body = await readBody(req);
  const input = body.length > 0 ? JSON.parse(body.toString('utf8')) : {};
  switch (path) {
    case '/test/steam/config':
      steam = { ...steamDefaults(), ...input };
      return sendJson(res, 200, {});
    case '/test/steam/script':
      steamScripts[input.endpoint].push(input);
      return sendJson(res, 200, {});
    case '/test/steam/requests':
      return sendJson(res, 200, steamRequests);
    default:
      return sendJson(res, 404, { error: 'no such route' });
  }
}

let providerCallback;
const server = https.createServer(tls, handle);
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const issuer = `https://127.0.0.1:${server.address().port}`;
provider = new Provider(issuer, configuration());
provider.on('server_error', (_ctx, error) => console.error(error));
providerCallback = provider.callback();
const port = server.address().port;
process.stdout.write(JSON.stringify({ port, issuer }) + '\n');
process.on('SIGTERM', () => process.exit(0));

const answer = (listening) => process.stdout.write(JSON.stringify({ listening }) + '\n');
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line === 'stop') {
    server.close(() => answer(false));
    server.closeAllConnections();
  } else if (line === 'listen') {
    server.listen(port, '127.0.0.1', () => answer(true));
  }
});
