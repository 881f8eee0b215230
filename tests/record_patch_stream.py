#!/usr/bin/python3
"""Records the progress messages of a real patch run, for the page's replay test.

Usage: record_patch_stream.py PATCH_DRIVER KEY_HEX OUT_JSON

Serves a small game (a few dozen files, some large enough to be shown downloading) from the
content service's stand-in, its manifest sealed by the manifest peer with the key KEY_HEX (the
build's QZ_MANIFEST_KEY), runs one patch run with the test driver (tests/patch_driver.cpp) into
a fresh base directory, and writes OUT_JSON: {"messages": [...]}, every message in the order the
page got it. Fails unless the run ended with "ok".
"""

import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    driver, key_hex, out_json = sys.argv[1], sys.argv[2], sys.argv[3]
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as tmp:
        served = os.path.join(tmp, "served")
        control = os.path.join(tmp, "control")
        base = os.path.join(tmp, "base")
        for folder in ("manifests", "game", "single"):
            os.makedirs(os.path.join(served, folder))
        os.makedirs(control)
        os.makedirs(base)
        files = {"bin/game.exe": rng.randbytes(300_000), "settings/settings.toml": b"volume = 3\n"}
        for i in range(40):
            files[f"data/pack{i:02}.pak"] = rng.randbytes(rng.choice([2_000, 40_000, 250_000]))
        manifest = {"version": 1, "files": {}}
        for path, content in files.items():
            blob = hashlib.sha1(content).hexdigest()
            manifest["files"][path] = blob
            for folder in ("game", "single"):
                with open(os.path.join(served, folder, blob), "wb") as f:
                    f.write(content)
        with open(os.path.join(tmp, "manifest.json"), "w") as f:
            json.dump(manifest, f)
        with open(os.path.join(tmp, "key.hex"), "w") as f:
            f.write(key_hex)
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "peers/manifest/make_manifests.py"),
                        "--seal", os.path.join(tmp, "key.hex"), os.path.join(tmp, "manifest.json"),
                        os.path.join(served, "manifests", "manifest.qzc")], check=True)
        # Slow enough that the page is shown files downloading.
        with open(os.path.join(control, "faults.json"), "w") as f:
            json.dump({"*": {"rate": 4_000_000}}, f)
        server = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "peers/content/content_server.py"),
             "--root", served, "--control", control], stdout=subprocess.PIPE, text=True)
        try:
            port = json.loads(server.stdout.readline())["port"]
            run = subprocess.run([driver, base, "manifest.qzc", "Public",
                                  f"http://127.0.0.1:{port}"], capture_output=True, text=True,
                                 timeout=300)
        finally:
            server.terminate()
            server.wait()
        lines = run.stdout.splitlines()
        if run.returncode != 0 or not lines or lines[-1] != "ok":
            sys.exit(f"the patch run failed: {run.stdout[-2000:]}{run.stderr[-2000:]}")
        messages = [json.loads(line) for line in lines[:-1]]
    with open(out_json, "w") as f:
        json.dump({"messages": messages}, f, indent=None, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
