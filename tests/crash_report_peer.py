#!/usr/bin/python3
"""Reads crash reports the way the service does, with Python's own gzip, json, hashlib, base64 and
zlib, and checks every rule of the format: the gzip header bytes, a deflate body equal to zlib's
own at level 6 over the same text, `gzip -t`, compact JSON with the exact escapes, the member order
of every object, no key twice, nulls and empty arrays written, the report id and every Base64
value. Prints "ok <file>" for each report; the first fault ends it with status 1."""
import base64
import gzip
import hashlib
import json
import struct
import subprocess
import sys
import zlib

HEAD = ["schema", "report_id", "client", "dump", "system", "process", "exception", "crash",
        "breadcrumbs", "modules", "unloaded_modules", "threads", "memory_map", "memory",
        "memory_truncated"]
ORDERS = {
    "client": ["launcher_version", "generated_at"],
    "dump": ["file_name", "size", "written_at", "header_time", "dump_type", "wow64"],
    "system": ["architecture", "cpu", "os", "os_version", "processor_count", "processor_level",
               "processor_revision", "product_type", "platform_id", "suite_mask", "csd_version"],
    "process": ["process_id", "create_time"],
    "exception": ["thread_id", "code", "name", "flags", "record_address", "address",
                  "parameters", "context"],
    "crash": ["thread_id", "ip", "location", "context_source"],
    "breadcrumb": ["address", "found_in", "version", "flags", "shim_version", "shim_git",
                   "build_id", "game_sha1", "shim_sha1", "launch_unix", "last_debug_string",
                   "last_assert", "hook_bitmask", "extra"],
    "module": ["path", "base", "size", "time_date_stamp", "checksum", "version", "debug_file",
               "debug_id"],
    "unloaded": ["name", "base", "size", "time_date_stamp"],
    "thread": ["id", "name", "crashed", "suspend_count", "priority_class", "priority", "teb",
               "stack_memory", "contexts", "analysis_context", "ip_location", "strings"],
    "thread_context": ["source", "arch", "raw"],
    "found_string": ["address", "slot", "via", "encoding", "text"],
    "location": ["module", "offset"],
    "context": ["arch", "raw"],
    "snippet": ["base", "reason", "data"],
}


class Fault(Exception):
    pass


def pairs_hook(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise Fault("a key given twice: %r" % keys)
    return Obj(pairs)


class Obj(dict):
    """An object that remembers its member order."""

    def __init__(self, pairs):
        super().__init__(pairs)
        self.order = [k for k, _ in pairs]


def expect(cond, what):
    if not cond:
        raise Fault(what)


def obj(value, kind):
    expect(isinstance(value, Obj), "%s is not an object" % kind)
    expect(value.order == ORDERS[kind], "%s members %r" % (kind, value.order))
    return value


def opt_obj(value, kind):
    return None if value is None else obj(value, kind)


def uint(value, what):
    expect(isinstance(value, int) and not isinstance(value, bool) and value >= 0,
           "%s is not an unsigned number: %r" % (what, value))
    return value


def b64(text, what):
    expect(isinstance(text, str), what)
    try:
        data = base64.b64decode(text, validate=True)
    except Exception as e:
        raise Fault("%s: %s" % (what, e))
    expect(base64.b64encode(data).decode() == text, "%s is not canonical Base64" % what)
    return data


def check_context(c, kind):
    obj(c, kind)
    expect(c["arch"] in ("amd64", "x86"), "arch %r" % c["arch"])
    b64(c["raw"], "raw")


def check_report(path):
    raw = open(path, "rb").read()
    expect(raw[:10] == bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF]),
           "gzip header %s" % raw[:10].hex())
    text_bytes = gzip.decompress(raw)
    z = zlib.compressobj(6, zlib.DEFLATED, 31)
    ours = z.compress(text_bytes) + z.flush()
    expect(ours[10:] == raw[10:], "the deflate body differs from zlib's at level 6")
    subprocess.run(["gzip", "-t", path], check=True)
    text = text_bytes.decode("utf-8")
    doc = json.loads(text, object_pairs_hook=pairs_hook)
    expect(isinstance(doc, Obj) and doc.order == HEAD, "top-level members %r" % getattr(doc, "order", None))
    expect(json.dumps(doc, ensure_ascii=False, separators=(",", ":")) == text,
           "not compact JSON with the standard escapes")
    expect(doc["schema"] == 2, "schema")
    obj(doc["client"], "client")
    uint(doc["client"]["generated_at"], "generated_at")
    dump = obj(doc["dump"], "dump")
    for k in ("size", "written_at", "header_time", "dump_type"):
        uint(dump[k], k)
    expect(isinstance(dump["wow64"], bool), "wow64")
    opt_obj(doc["system"], "system")
    process = opt_obj(doc["process"], "process")
    exception = opt_obj(doc["exception"], "exception")
    if exception is not None:
        expect(isinstance(exception["parameters"], list) and len(exception["parameters"]) <= 15,
               "parameters")
        for p in exception["parameters"]:
            uint(p, "parameter")
        if exception["context"] is not None:
            check_context(exception["context"], "context")
    crash = opt_obj(doc["crash"], "crash")
    if crash is not None:
        opt_obj(crash["location"], "location")
    for b in doc["breadcrumbs"]:
        obj(b, "breadcrumb")
        for k, v in b.items():
            expect(v is not None, "breadcrumb %s is null" % k)
    for m in doc["modules"]:
        obj(m, "module")
    for m in doc["unloaded_modules"]:
        obj(m, "unloaded")
    for t in doc["threads"]:
        obj(t, "thread")
        expect(len(t["stack_memory"]) == 2, "stack_memory")
        for c in t["contexts"]:
            check_context(c, "thread_context")
        opt_obj(t["ip_location"], "location")
        for s in t["strings"]:
            obj(s, "found_string")
    for row in doc["memory_map"]:
        expect(isinstance(row, list) and len(row) == 7, "memory_map row %r" % (row,))
        for n in row:
            uint(n, "memory_map")
        expect(row[4] != 0x10000, "a MEM_FREE row")
    for s in doc["memory"]:
        obj(s, "snippet")
        b64(s["data"], "data")
    expect(isinstance(doc["memory_truncated"], bool), "memory_truncated")

    message = struct.pack("<IQ", (process or {}).get("process_id") or 0,
                          (process or {}).get("create_time") or 0)
    if exception is not None:
        message += struct.pack("<IQ", exception["thread_id"], exception["address"])
    else:
        message += struct.pack("<I", dump["header_time"])
    expect(hashlib.sha256(message).hexdigest() == doc["report_id"], "report_id")


def main():
    for path in sys.argv[1:]:
        try:
            check_report(path)
        except (Fault, ValueError, OSError, KeyError, subprocess.CalledProcessError) as e:
            print("FAULT %s: %s" % (path, e))
            return 1
        print("ok %s" % path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
