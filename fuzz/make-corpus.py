#!/usr/bin/env python3
"""Builds the working corpora and the dictionary of a fuzz run.

usage: make-corpus.py <repo> <out>

<out>/corpus/<target>/ starts as fuzz/seeds/<target>/ plus, for the targets that read device
documents, pieces of the real documents under tests/fixtures/devices/: each subtree the views
read, kept under its full path, minified, at most 16 KiB (libFuzzer works best on small
inputs). Corpora left by earlier runs are kept and grow. <out>/acsgate.dict is
fuzz/acsgate.dict plus every dotted TR-069 name found in string literals under src/.
"""
import glob
import json
import os
import re
import shutil
import sys

repo, out = sys.argv[1], sys.argv[2]
MAX = 16 * 1024

def write(target, name, data):
    d = os.path.join(out, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)

for target_dir in glob.glob(os.path.join(repo, "fuzz", "seeds", "*")):
    target = os.path.basename(target_dir)
    for f in glob.glob(os.path.join(target_dir, "*")):
        with open(f, "rb") as fh:
            write(target, "seed-" + os.path.basename(f), fh.read())

# Subtrees the views, the WAN engine and the hosts read, by their path below the root.
PATHS = [
    ["InternetGatewayDevice", "WANDevice", "*", "WANConnectionDevice", "*"],
    ["InternetGatewayDevice", "LANDevice", "1", "WLANConfiguration", "*"],
    ["InternetGatewayDevice", "LANDevice", "1", "Hosts"],
    ["InternetGatewayDevice", "LANDevice", "1", "LANEthernetInterfaceConfig"],
    ["InternetGatewayDevice", "X_FH_ACL"],
    ["InternetGatewayDevice", "IPPingDiagnostics"],
    ["InternetGatewayDevice", "DownloadDiagnostics"],
    ["InternetGatewayDevice", "UploadDiagnostics"],
    ["InternetGatewayDevice", "DeviceInfo"],
    ["Device", "WiFi", "SSID", "*"],
    ["Device", "WiFi", "AccessPoint", "*"],
    ["Device", "Hosts"],
    ["Device", "PPP", "Interface", "*"],
]

def pieces(node, path, prefix):
    if not path:
        yield prefix, node
        return
    if not isinstance(node, dict):
        return
    keys = [k for k in node if not k.startswith("_")] if path[0] == "*" else [path[0]]
    for k in keys:
        if k in node:
            yield from pieces(node[k], path[1:], prefix + [k])

def wrap(prefix, node, meta):
    doc = node
    for k in reversed(prefix):
        doc = {k: doc}
    doc.update(meta)
    return doc

for f in sorted(glob.glob(os.path.join(repo, "tests", "fixtures", "devices", "*.json"))):
    base = os.path.splitext(os.path.basename(f))[0]
    with open(f) as fh:
        doc = json.load(fh)
    meta = {k: v for k, v in doc.items() if k.startswith("_")}
    n = 0
    for path in PATHS:
        for prefix, node in pieces(doc, path, []):
            data = json.dumps(wrap(prefix, node, meta), separators=(",", ":")).encode()
            if len(data) > MAX:
                continue
            write("device_views", f"{base}-{n}", data)
            # device_tape reads its first byte as the form: odd for the NBI's list.
            write("device_tape", f"{base}-{n}", b"\x01" + data)
            n += 1
    # The same documents as the NBI lists them: an array around the object.
    write("task_wait", f"{base}-meta", json.dumps([meta], separators=(",", ":")).encode())

names = set()
for src in glob.glob(os.path.join(repo, "src", "**", "*.[ch]pp"), recursive=True):
    with open(src, encoding="utf-8", errors="replace") as fh:
        for lit in re.findall(r'"([A-Za-z_][A-Za-z0-9_.\-]*)"', fh.read()):
            if "." in lit or lit.startswith("X_"):
                for seg in lit.split("."):
                    if seg and not seg.isdigit():
                        names.add(seg)
shutil.copyfile(os.path.join(repo, "fuzz", "acsgate.dict"), os.path.join(out, "acsgate.dict"))
with open(os.path.join(out, "acsgate.dict"), "a") as fh:
    fh.write("\n# TR-069 names read by the sources\n")
    for n in sorted(names):
        fh.write(f'"{n}"\n')
print(f"make-corpus: {len(names)} names in the dictionary")
