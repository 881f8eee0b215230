#!/usr/bin/python3
"""The game's end of the game link in Python, with python3-cryptography's ChaCha20Poly1305: a
third party the launcher's tests check both ends against. Driven line by line; bytes as hex.

  mask <64 hex>               the key mask (no built-in one here)              -> ok
  key <64 hex>                the session key, as the key variable carries it  -> ok
  open_hex <sealed text>      a sealed environment value                       -> plain <hex> | fail
  read <hex>                  bytes of the launcher's stream: one line a frame (message tick |
                              message global <hex> | message token <hex> | message other <id> |
                              discard), then error <why> | done
  end                         the launcher's stream ended                      -> done | error <why>
  seal <hex>                  a frame of this plaintext, random nonce          -> frame <hex>
  seal_nonce <24 hex> <hex>   the same with this nonce                         -> frame <hex>
  connect <path>              connect to the link's Unix socket                -> ok | error <why>
  send <hex>                  seal this plaintext and write the frame          -> sent <frame hex>
  send_raw <hex>              write these bytes as they are                    -> sent
  recv                        read one frame from the socket                   -> a frame's line |
                                                                                  eof | error <why>
  close                       close the socket                                 -> ok
"""

import os
import socket
import struct
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

MAX_BODY = 8388608


class Peer:
    def __init__(self):
        self.mask = None
        self.aead = None
        self.pending = b""
        self.sock = None

    def describe(self, body):
        if len(body) < 12:
            return "discard"
        try:
            plain = self.aead.decrypt(body[:12], body[12:], None)
        except InvalidTag:
            return "discard"
        if len(plain) < 2:
            return "discard"
        (msg_id,) = struct.unpack_from("<H", plain, 0)
        if msg_id == 0x103:
            return "message tick"
        if msg_id in (0x102, 0x106):
            if len(plain) < 10:
                return "discard"
            (n,) = struct.unpack_from("<Q", plain, 2)
            text = plain[10:10 + n]
            if len(text) != n:
                return "discard"
            try:
                text.decode("utf-8")
            except UnicodeDecodeError:
                return "discard"
            kind = "global" if msg_id == 0x102 else "token"
            return f"message {kind} {text.hex()}"
        return f"message other {msg_id}"

    def frame(self, nonce, plain):
        body = nonce + self.aead.encrypt(nonce, plain, None)
        return struct.pack(">I", len(body)) + body

    def read(self, data):
        lines = []
        self.pending += data
        while len(self.pending) >= 4:
            (n,) = struct.unpack_from(">I", self.pending, 0)
            if n > MAX_BODY:
                lines.append(f"error frame length {n} above the limit")
                return "\n".join(lines)
            if len(self.pending) < 4 + n:
                break
            lines.append(self.describe(self.pending[4:4 + n]))
            self.pending = self.pending[4 + n:]
        lines.append("done")
        return "\n".join(lines)

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def recv(self):
        header = self.recv_exact(4)
        if header is None:
            return "eof"
        (n,) = struct.unpack(">I", header)
        if n > MAX_BODY:
            return f"error frame length {n} above the limit"
        body = self.recv_exact(n)
        if body is None:
            return "error stream ended inside a frame"
        return self.describe(body)

    def run(self, words):
        cmd, args = words[0], words[1:]
        if cmd == "mask" and len(args) == 1:
            self.mask = bytes.fromhex(args[0])
            return "ok"
        if cmd == "key" and len(args) == 1:
            session = bytes.fromhex(args[0])
            if self.mask is None or len(session) != 32 or len(self.mask) != 32:
                return "error mask and key must be 32 bytes"
            self.aead = ChaCha20Poly1305(bytes(a ^ b for a, b in zip(session, self.mask)))
            return "ok"
        if self.aead is None:
            return "error no key yet"
        if cmd == "open_hex" and len(args) == 1:
            nonce_hex, sep, sealed_hex = args[0].partition(":")
            if sep != ":" or len(nonce_hex) != 24:
                return "fail"
            try:
                plain = self.aead.decrypt(bytes.fromhex(nonce_hex), bytes.fromhex(sealed_hex), None)
            except (InvalidTag, ValueError):
                return "fail"
            return f"plain {plain.hex()}"
        if cmd == "read" and len(args) == 1:
            return self.read(bytes.fromhex(args[0]))
        if cmd == "end":
            return "error stream ended inside a frame" if self.pending else "done"
        if cmd == "seal" and len(args) == 1:
            return "frame " + self.frame(os.urandom(12), bytes.fromhex(args[0])).hex()
        if cmd == "seal_nonce" and len(args) == 2:
            return "frame " + self.frame(bytes.fromhex(args[0]), bytes.fromhex(args[1])).hex()
        if cmd == "connect" and len(args) == 1:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(args[0])
            except OSError as e:
                return f"error {e}"
            return "ok"
        if cmd == "send" and len(args) == 1:
            frame = self.frame(os.urandom(12), bytes.fromhex(args[0]))
            self.sock.sendall(frame)
            return "sent " + frame.hex()
        if cmd == "send_raw" and len(args) == 1:
            self.sock.sendall(bytes.fromhex(args[0]))
            return "sent"
        if cmd == "recv":
            return self.recv()
        if cmd == "close":
            self.sock.close()
            self.sock = None
            return "ok"
        return f"error unknown command {cmd}"


def main():
    peer = Peer()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        print(peer.run(words), flush=True)


if __name__ == "__main__":
    main()
