#!/usr/bin/env python3
"""The include order of the RIB server's folders (ip/rib/server/README.md).

A file of a folder may include the headers of its own folder, and of another
folder only the headers that folder's public header (rib_<folder>_api.h)
lists, and only of a folder at its own level or below. The files directly in
src/ (the program and its wiring) sit above every folder. Prints each wrong
include and exits 1 when there is one.

Usage: rib_include_order_test.py <ip/rib/server/src>
"""
import os
import re
import sys

# Bottom first; folders of one level may use each other.
LEVELS = {"core": 0, "db": 0, "nh": 1, "redist": 1, "cfg": 2, "show": 2}
TOP = 3
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def main(src):
    owner = {}  # header name -> folder
    files = []  # (folder or None, path)
    errors = []
    for folder in LEVELS:
        d = os.path.join(src, folder)
        if not os.path.isdir(d):
            errors.append(f"{folder}/: missing")
            continue
        for name in sorted(os.listdir(d)):
            path = os.path.join(d, name)
            if name.endswith((".h", ".def")):
                if name in owner:
                    errors.append(f"{folder}/{name}: also in {owner[name]}/")
                owner[name] = folder
            if name.endswith((".h", ".cc", ".def")):
                files.append((folder, path))
    for name in sorted(os.listdir(src)):
        if name.endswith((".h", ".cc")):
            files.append((None, os.path.join(src, name)))

    public = {}
    for folder in LEVELS:
        api = os.path.join(src, folder, f"rib_{folder}_api.h")
        if not os.path.isfile(api):
            errors.append(f"{folder}/rib_{folder}_api.h: missing")
            public[folder] = set()
            continue
        public[folder] = {h for h in includes(api) if owner.get(h) == folder} | {f"rib_{folder}_api.h"}

    for folder, path in files:
        rel = os.path.relpath(path, src)
        level = LEVELS[folder] if folder else TOP
        for h in includes(path):
            target = owner.get(h)
            if target is None or target == folder:
                continue
            if LEVELS[target] > level:
                errors.append(f"{rel}: includes {target}/{h}, a folder above {folder}/")
            elif h not in public[target]:
                errors.append(f"{rel}: includes {target}/{h}, which rib_{target}_api.h does not list")

    for e in errors:
        print(e)
    print(f"{len(files)} files checked, {len(errors)} wrong")
    return 1 if errors else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
