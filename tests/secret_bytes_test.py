#!/usr/bin/python3
"""Checks that a key kept scrambled (cmake/scrambled.cmake) stands in no built file: neither its
bytes nor its hex digits in either case.

Usage: secret_bytes_test.py KEY_HEX FILE CONTROL_TEXT [FILE CONTROL_TEXT]...
CONTROL_TEXT is a text FILE is known to hold, so that a search finding nothing is seen to work.
"""

import sys


def main():
    key_hex = sys.argv[1]
    forms = [bytes.fromhex(key_hex), key_hex.lower().encode(), key_hex.upper().encode()]
    pairs = sys.argv[2:]
    status = 0
    for path, control in zip(pairs[0::2], pairs[1::2]):
        with open(path, "rb") as f:
            data = f.read()
        if control.encode() not in data:
            print(f"the control text {control!r} was not found in {path}")
            status = 1
        elif any(form in data for form in forms):
            print(f"the key stands in {path}")
            status = 1
        else:
            print(f"the key does not stand in {path}")
    return status


if __name__ == "__main__":
    sys.exit(main())
