#!/usr/bin/python3
"""Builds sealed channel manifests the way the service does, with Debian's python3-msgpack and
python3-cryptography, and writes beside each what it encoded.

Usage: make_manifests.py KEY_HEX_FILE OUT_DIR [SEED_DIR]
       make_manifests.py --seal KEY_HEX_FILE IN_JSON OUT_FILE

The second form seals one manifest that a test describes: IN_JSON holds {"version": N, "files":
{PATH: HASH or {"k": K, "o": O, "e": E}}}, packed as a map the way the service packs it and
written to OUT_FILE as downloaded.

For every case NAME it writes OUT_DIR/NAME.qzc, the bytes as downloaded (nonce, ciphertext, tag),
and OUT_DIR/NAME.expected, the expectation as UTF-8 lines: "error TEXT" when decoding must fail
with TEXT; else "version N", then one line a file in bytewise path order, "PATH<tab>HASH" for a
plain entry and "PATH<tab>K<tab>O<tab>E" for an encrypted one. It prints the case names, one a
line. With SEED_DIR it also writes there the plaintext of each case that opens under the key and
fits a fuzzing input (4096 bytes): the seeds of the plaintext reader's fuzz target. Cases that
msgpack's packer cannot write (a key given twice, a chosen integer width, bytes
that are not UTF-8) are built from raw MessagePack bytes.
"""

import hashlib
import os
import struct
import sys

import msgpack
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

TOO_SHORT = "Manifest too short to contain a nonce"


def seal(key, plaintext):
    nonce = os.urandom(12)
    return nonce + ChaCha20Poly1305(key).encrypt(nonce, plaintext, None)


def pack(value):
    return msgpack.packb(value, use_bin_type=True)


# Raw MessagePack pieces, for the cases the packer cannot write.
def raw_str(text):
    data = text.encode() if isinstance(text, str) else text
    assert len(data) < 256
    return (bytes([0xA0 | len(data)]) if len(data) < 32 else bytes([0xD9, len(data)])) + data


def fixmap(count):
    return bytes([0x80 | count])


def blob(i):
    return hashlib.sha1(str(i).encode()).hexdigest()


def encrypted(k, o, e):
    return {"k": k, "o": o, "e": e}


def expect(version, files):
    return {"version": version, "files": files}


def failure(text=""):
    return {"error": text}


def cases(key):
    """Yields (name, downloaded bytes, expectation)."""
    sample_files = {
        "quor.exe": blob(1),
        "Data\\UI\\menu.png": blob(2),
        "Sound/Ünï ΟΔΟΣ.wav": blob(3),
        "data/secret.pak": encrypted("key text", blob(4), blob(5)),
    }
    sample = pack({"version": 42, "files": sample_files})
    sealed = seal(key, sample)
    yield "sample", sealed, expect(42, sample_files)

    # Sizes around the nonce and the tag.
    yield "short_11", os.urandom(11), failure(TOO_SHORT)
    yield "short_12", os.urandom(12), failure()
    yield "short_27", os.urandom(27), failure()
    yield "empty_plaintext", seal(key, b""), failure()
    yield "last_byte_flipped", sealed[:-1] + bytes([sealed[-1] ^ 1]), failure()
    yield "wrong_key", seal(bytes(range(32)), sample), failure()

    # Key order, unknown keys and their values, the array form.
    files = {"a/b.txt": blob(6)}
    yield "files_before_version_nested_extra", seal(key, pack(
        {"files": files, "extra": {"nested": {"deeper": [1, {"x": b"y"}]}}, "version": 3})), \
        expect(3, files)
    yield "unknown_keys_skipped", seal(key, pack(
        {7: [1, 2], "ver": "x", b"other": {"version": 9}, "version": 1, "files": files, 2: None})), \
        expect(1, files)
    yield "array_7_empty", seal(key, pack([7, {}])), expect(7, {})
    yield "array_7", seal(key, pack([7])), failure()
    yield "array_7_empty_1", seal(key, pack([7, {}, 1])), failure()
    yield "array_files_first", seal(key, pack([{}, 7])), failure()
    yield "no_version", seal(key, pack({"files": files})), failure()
    yield "no_files", seal(key, pack({"version": 1})), failure()
    yield "version_twice", seal(key, fixmap(3) + raw_str("version") + b"\x01" +
                                raw_str("version") + b"\x02" + raw_str("files") + fixmap(0)), failure()
    yield "files_twice", seal(key, fixmap(3) + raw_str("version") + b"\x01" + raw_str("files") +
                              fixmap(0) + raw_str("files") + fixmap(0)), failure()
    yield "path_twice", seal(key, fixmap(2) + raw_str("version") + b"\x01" + raw_str("files") +
                             fixmap(3) + raw_str("a") + raw_str(blob(7)) + raw_str("b") +
                             raw_str(blob(8)) + raw_str("a") + raw_str(blob(9))), \
        expect(1, {"a": blob(9), "b": blob(8)})
    yield "trailing_bytes_ignored", seal(key, pack([5, files]) + b"\xc1 not MessagePack"), \
        expect(5, files)

    # Keys as bin and as integers.
    yield "bin_keys", seal(key, pack({b"version": 5, b"files": {b"bin/path": b"bin hash"}})), \
        expect(5, {"bin/path": "bin hash"})
    yield "int_keys", seal(key, pack({1: {"e.pak": {2: "E", 0: "K", 1: "O"}}, 0: 6})), \
        expect(6, {"e.pak": encrypted("K", "O", "E")})
    yield "int_key_2_skipped", seal(key, pack({0: 6, 1: {}, 2: "x"})), expect(6, {})

    # The version: every integer encoding of 0 to 2^32 - 1, nothing else.
    def with_version(encoded):
        return fixmap(2) + raw_str("version") + encoded + raw_str("files") + fixmap(0)

    widths = {
        "fixint": b"\x05",
        "uint8": b"\xcc\x05",
        "uint16": b"\xcd" + struct.pack(">H", 5),
        "uint32": b"\xce" + struct.pack(">I", 5),
        "uint64": b"\xcf" + struct.pack(">Q", 5),
        "int8": b"\xd0\x05",
        "int16": b"\xd1" + struct.pack(">h", 5),
        "int32": b"\xd2" + struct.pack(">i", 5),
        "int64": b"\xd3" + struct.pack(">q", 5),
    }
    for width, encoded in widths.items():
        yield f"version_{width}", seal(key, with_version(encoded)), expect(5, {})
    yield "version_max_uint32", seal(key, with_version(b"\xce\xff\xff\xff\xff")), \
        expect(4294967295, {})
    yield "version_max_int64", seal(key, with_version(b"\xd3" + struct.pack(">q", 2**32 - 1))), \
        expect(4294967295, {})
    yield "version_2_32", seal(key, pack({"version": 2**32, "files": {}})), failure()
    yield "version_minus_1", seal(key, pack({"version": -1, "files": {}})), failure()
    yield "version_int8_minus_1", seal(key, with_version(b"\xd0\xff")), failure()
    yield "version_float", seal(key, pack({"version": 1.0, "files": {}})), failure()
    yield "version_text", seal(key, pack({"version": "1", "files": {}})), failure()

    # Entries.
    yield "bin_plain_utf8", seal(key, pack([1, {"p": "ΟΔΟΣ".encode()}])), expect(1, {"p": "ΟΔΟΣ"})
    yield "bin_plain_not_utf8", seal(key, pack([1, {"p": b"\xff\xfe"}])), failure()
    yield "str_plain_not_utf8", seal(key, b"\x92\x01" + fixmap(1) + raw_str("p") + raw_str(b"\xc3\x28")), \
        failure()
    yield "str_path_not_utf8", seal(key, b"\x92\x01" + fixmap(1) + raw_str(b"\xff") + raw_str("h")), \
        failure()
    yield "int_path", seal(key, pack([1, {5: "h"}])), failure()
    yield "encrypted_extra_key", seal(key, pack(
        [1, {"p": {"k": "K", "o": "O", "e": "E", "x": [1, {"deep": [[]]}]}}])), \
        expect(1, {"p": encrypted("K", "O", "E")})
    yield "encrypted_as_array", seal(key, pack([1, {"p": ["K", "O", "E"]}])), failure()
    yield "encrypted_missing_e", seal(key, pack([1, {"p": {"k": "K", "o": "O"}}])), failure()
    yield "encrypted_k_twice", seal(key, b"\x92\x01" + fixmap(1) + raw_str("p") + fixmap(4) +
                                    raw_str("k") + raw_str("K") + raw_str("k") + raw_str("K") +
                                    raw_str("o") + raw_str("O") + raw_str("e") + raw_str("E")), failure()
    yield "encrypted_number_value", seal(key, pack([1, {"p": {"k": 1, "o": "O", "e": "E"}}])), \
        failure()
    yield "entry_number", seal(key, pack([1, {"p": 5}])), failure()
    yield "entry_nil", seal(key, pack([1, {"p": None}])), failure()
    yield "files_array", seal(key, pack({"version": 1, "files": [["p", "h"]]})), failure()

    # Other top-level values.
    for name, value in [("top_text", "manifest"), ("top_bin", b"x"), ("top_int", 3),
                        ("top_nil", None), ("top_bool", True)]:
        yield name, seal(key, pack(value)), failure()

    # A large manifest: 200,000 files, one in ten encrypted.
    large = {}
    for i in range(200_000):
        path = f"Data/Set{i % 97}/file_{i:06d}.bin"
        large[path] = encrypted(f"k{i}", blob(i), blob(-i)) if i % 10 == 0 else blob(i)
    yield "large", seal(key, pack({"version": 7, "files": large})), expect(7, large)


def listing(expectation):
    if "error" in expectation:
        return f"error {expectation['error']}\n"
    lines = [f"version {expectation['version']}"]
    # Python orders text by code point, which is the bytewise order of its UTF-8.
    for path, entry in sorted(expectation["files"].items()):
        fields = [entry] if isinstance(entry, str) else [entry["k"], entry["o"], entry["e"]]
        lines.append("\t".join([path] + fields))
    return "\n".join(lines) + "\n"


def plaintext(key, data):
    """The plaintext of `data` sealed under `key`, None when it does not open."""
    try:
        return ChaCha20Poly1305(key).decrypt(data[:12], data[12:], None)
    except Exception:
        return None


def seal_one(key_file, in_json, out_file):
    import json
    with open(key_file) as f:
        key = bytes.fromhex(f.read().strip())
    with open(in_json, encoding="utf-8") as f:
        described = json.load(f)
    with open(out_file, "wb") as f:
        f.write(seal(key, pack({"version": described["version"], "files": described["files"]})))


def main():
    if sys.argv[1] == "--seal":
        return seal_one(sys.argv[2], sys.argv[3], sys.argv[4])
    key_file, out_dir = sys.argv[1], sys.argv[2]
    seed_dir = sys.argv[3] if len(sys.argv) > 3 else None
    with open(key_file) as f:
        key = bytes.fromhex(f.read().strip())
    os.makedirs(out_dir, exist_ok=True)
    names = []
    for name, data, expectation in cases(key):
        with open(os.path.join(out_dir, name + ".qzc"), "wb") as f:
            f.write(data)
        with open(os.path.join(out_dir, name + ".expected"), "w", encoding="utf-8") as f:
            f.write(listing(expectation))
        seed = plaintext(key, data) if seed_dir and len(data) >= 28 else None
        if seed is not None and len(seed) <= 4096:
            with open(os.path.join(seed_dir, name), "wb") as f:
                f.write(seed)
        names.append(name)
    print("\n".join(names))


if __name__ == "__main__":
    main()
