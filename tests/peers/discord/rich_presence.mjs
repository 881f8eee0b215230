// A Discord rich-presence client of its own (@xhayper/discord-rpc) against whatever listens at
// discord-ipc-N in $XDG_RUNTIME_DIR: logs in, sets one activity, sends the close frame through the
// client's own transport (its destroy() only drops the socket), then destroys the client.
// Usage: node rich_presence.mjs <client id>
// Prints one line a step: "ready <user name>", "activity <the reply's data as JSON>", "closed".
import { Client } from '@xhayper/discord-rpc';

const [clientId] = process.argv.slice(2);
const client = new Client({ clientId });
try {
  await client.login();
  console.log(`ready ${client.user?.username}`);
  const set = await client.user.setActivity(
    { state: 'Browsing Lobby', largeImageKey: 'logo_1', partySize: 3, partyMax: 8 },
    4242,
  );
  console.log(`activity ${JSON.stringify(set)}`);
  client.transport.send({}, 2);
  await client.destroy();
  console.log('closed');
  process.exit(0);
} catch (error) {
  console.log(`failed ${error?.message ?? error}`);
  process.exit(1);
}
