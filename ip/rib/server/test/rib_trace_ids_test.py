#!/usr/bin/env python3
"""Each trace point id of the RIB server names one point.

A trace record is read back by its id alone, so two points sharing one make
either unreadable. Every `constexpr uint64_t NAME = RIB_TP(0xNNN)` is a
point; the same name may repeat the id (one point written from two places),
another name may not. Prints each shared id and exits 1 when there is one.

Usage: rib_trace_ids_test.py <ip/rib/server/src>
"""
import os
import re
import sys

POINT = re.compile(r'constexpr\s+uint64_t\s+(\w+)\s*=\s*RIB_TP\((0x[0-9a-fA-F]+|\d+)\)')


def main(src):
    names = {}  # id -> {name: first place}
    for root, _, files in os.walk(src):
        for f in sorted(files):
            if not f.endswith((".cc", ".h")):
                continue
            path = os.path.join(root, f)
            with open(path, encoding="utf-8", errors="replace") as fh:
                for no, line in enumerate(fh, 1):
                    for name, num in POINT.findall(line):
                        names.setdefault(int(num, 0), {}).setdefault(name, "%s:%d" % (os.path.relpath(path, src), no))
    bad = 0
    for tp, users in sorted(names.items()):
        if len(users) > 1:
            bad += 1
            print("trace point 0x%x used by %s" % (tp, ", ".join("%s (%s)" % kv for kv in sorted(users.items()))))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
