#!/usr/bin/env python3
"""The stand-in of the game's content service for tests: plain HTTP/1.1 on 127.0.0.1.

Serves the files under --root by their path, so the service's four address prefixes are folders
there: /manifests/<path> (channel manifests), /skip-manifests/<path> (the developer channels'
skip manifests), /game/<blob> (bulk game files) and /single/<blob> (single game files). Answers
"Range: bytes=N-" with 206 and Content-Range; keeps connections open between requests.

Faults come from <control>/faults.json, read again whenever it changes (which also starts every
count afresh): an object from a request path, or "*" for every path, to a fault:
  "statuses": [500, 429]   the first requests get these statuses, one each, then the file
  "body": "nope"           the text of those answers (else "fault <status>")
  "times": n               the body faults below hit only the first n answers with a body
  "close_after": n         send n bytes of the body, then close the connection
  "stall_after": n         send n bytes of the body, then nothing more
  "wrong_bytes": true      the body with its bytes changed (same length)
  "chunked": true          chunked transfer coding, no Content-Length
  "content_length": n      announce this length whatever is sent, then close the connection
  "rate": n                send at most n bytes a second
  "no_range": true         ignore Range: always 200 with the whole file
  "endless": true          a chunked body that never ends
Each request is logged as one JSON line in <control>/requests.jsonl: {"path", "range"}.
Prints {"port": N} once it listens.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {"text": None, "faults": {}, "counts": {}}


def current_faults(control):
    try:
        with open(os.path.join(control, "faults.json"), encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        text = "{}"
    with LOCK:
        if text != STATE["text"]:
            STATE["text"] = text
            STATE["faults"] = json.loads(text) if text.strip() else {}
            STATE["counts"] = {}
        return STATE["faults"]


def take_count(key):
    with LOCK:
        n = STATE["counts"].get(key, 0)
        STATE["counts"][key] = n + 1
        return n


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "content-stand-in"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        control = self.server.control
        # Percent-escapes name the bytes they stand for, as a file server reads them.
        path = urllib.parse.unquote(self.path.split("?", 1)[0])
        with LOCK:
            with open(os.path.join(control, "requests.jsonl"), "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": path, "range": self.headers.get("Range")}) + "\n")
        faults = current_faults(control)
        fault = faults.get(path, faults.get("*", {}))

        statuses = fault.get("statuses", [])
        n = take_count(("status", path))
        if n < len(statuses):
            text = fault.get("body", f"fault {statuses[n]}")
            return self.answer_plain(statuses[n], text.encode())

        if fault.get("endless"):
            return self.send_endless(fault)

        file = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        if not file.startswith(self.server.root + os.sep) or not os.path.isfile(file):
            return self.answer_plain(404, b"no such file")
        with open(file, "rb") as f:
            data = f.read()

        body_fault = take_count(("body", path)) < fault.get("times", 1 << 62)
        if body_fault and fault.get("wrong_bytes") and data:
            data = bytes([data[0] ^ 0xFF]) + data[1:]

        status, start = 200, 0
        wanted = self.headers.get("Range")
        if wanted and not fault.get("no_range") and wanted.startswith("bytes=") and wanted.endswith("-"):
            start = int(wanted[len("bytes="):-1])
            if start >= len(data):
                return self.answer_plain(416, b"range not satisfiable")
            status = 206
        body = data[start:]

        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        chunked = body_fault and fault.get("chunked")
        announced = len(body)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            announced = fault.get("content_length", len(body)) if body_fault else len(body)
            self.send_header("Content-Length", str(announced))
        self.end_headers()

        limit = len(body)
        if body_fault and "close_after" in fault:
            limit = min(limit, fault["close_after"])
        if body_fault and "stall_after" in fault:
            limit = min(limit, fault["stall_after"])
        rate = fault.get("rate") if body_fault else None
        self.send_body(body[:limit], chunked, rate)
        if limit < len(body):
            if "stall_after" in fault:
                self.stall()
            self.drop()
        elif chunked:
            self.wfile.write(b"0\r\n\r\n")
        elif announced != len(body):
            self.drop()  # the connection cannot carry another answer after a wrong length

    def answer_plain(self, status, text):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)

    def send_body(self, body, chunked, rate):
        piece = 64 * 1024 if rate is None else max(1, rate // 10)
        for at in range(0, len(body), piece):
            part = body[at:at + piece]
            if chunked:
                self.wfile.write(f"{len(part):x}\r\n".encode() + part + b"\r\n")
            else:
                self.wfile.write(part)
            if rate is not None:
                self.wfile.flush()
                time.sleep(len(part) / rate)
        self.wfile.flush()

    def send_endless(self, fault):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        part = bytes(64 * 1024)
        try:
            while True:
                self.wfile.write(f"{len(part):x}\r\n".encode() + part + b"\r\n")
        except OSError:
            self.close_connection = True

    def stall(self):
        # Until the client gives up and closes.
        self.connection.settimeout(None)
        try:
            while self.connection.recv(1024):
                pass
        except OSError:
            pass

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--control", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = os.path.realpath(args.root)
    server.control = args.control
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
