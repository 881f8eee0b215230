#!/usr/bin/python3
"""Writes crash-info blocks the way the game's shim keeps them, for the launcher's tests.

Usage: scramble_crash_info.py KEY_HEX < BLOCKS_JSON

BLOCKS_JSON is a list of objects, one a block, with any of the fields version, bound (the
uint32 at offset 20), flags, launch_unix, hook_bitmask (numbers) and shim_version, shim_git,
build_id, game_sha1, shim_sha1, last_debug_string, last_assert, extra (text slots, each a string
of hex digits giving the slot's bytes; a slot shorter than its size is padded with NUL bytes).
Prints each block's 716 bytes in hex, one block a line: the magic in clear, bytes 16 to 715
XORed with the key's byte (offset - 16) mod 32.
"""

import json
import struct
import sys

MAGIC = b"QUOR_CRASH_INFO1"
SLOTS = {
    "shim_version": (32, 32),
    "shim_git": (64, 48),
    "build_id": (112, 48),
    "game_sha1": (160, 48),
    "shim_sha1": (208, 48),
    "last_debug_string": (264, 160),
    "last_assert": (424, 160),
    "extra": (588, 128),
}


def block(spec):
    out = bytearray(716)
    out[0:16] = MAGIC
    struct.pack_into("<IIIIQ", out, 16, spec.get("version", 1), spec.get("bound", 0),
                     spec.get("flags", 0), 0, 0)
    struct.pack_into("<Q", out, 256, spec.get("launch_unix", 0))
    struct.pack_into("<I", out, 584, spec.get("hook_bitmask", 0))
    for name, (offset, size) in SLOTS.items():
        data = bytes.fromhex(spec.get(name, ""))
        if len(data) > size:
            raise SystemExit(f"{name}: {len(data)} bytes do not fit in {size}")
        out[offset:offset + len(data)] = data
    return out


def scramble(data, key):
    for i in range(16, len(data)):
        data[i] ^= key[(i - 16) % 32]
    return data


def main():
    key = bytes.fromhex(sys.argv[1])
    if len(key) != 32:
        raise SystemExit("the key must be 32 bytes")
    for spec in json.load(sys.stdin):
        print(scramble(block(spec), key).hex())


main()
