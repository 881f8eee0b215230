// Opens one sealed store value with @noble/ciphers, independently of the launcher's own code.
// Usage: node open_sealed.mjs <salt text> <client id, hex> <sealed value, hex>
// Derives the store key as SHA-256(salt || client id), splits the value into nonce (12 bytes),
// ciphertext and tag (16 bytes), and prints the plaintext as hex; exits 1 when it does not open.
import { createHash } from 'node:crypto';
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';

const [salt, clientIdHex, sealedHex] = process.argv.slice(2);
if (sealedHex === undefined) {
  console.error('usage: node open_sealed.mjs <salt> <client id hex> <sealed value hex>');
  process.exit(2);
}
const key = createHash('sha256')
  .update(Buffer.from(salt, 'latin1'))
  .update(Buffer.from(clientIdHex, 'hex'))
  .digest();
const sealed = Buffer.from(sealedHex, 'hex');
try {
  const plaintext = chacha20poly1305(key, sealed.subarray(0, 12)).decrypt(sealed.subarray(12));
  process.stdout.write(Buffer.from(plaintext).toString('hex'));
} catch (error) {
  console.error(`cannot open: ${error.message}`);
  process.exit(1);
}
