#!/usr/bin/env python3
"""Generates a message catalogue's records, rate-limit records and accessors.

Declaration file, one statement a line ('#' starts a comment):
    facility <FACILITY> <SUBFACILITY> [prefix <accessor prefix>]
    msg <id> <NAME> <severity 0-7> <limit seconds | -> "<format text>"
A msg belongs to the last facility line. For each message it emits
    kelvo_msg_rec_<prefix>_<name>          the record (constant)
    kelvo_msg_limit_<prefix>_<name>        its rate-limit record (when limit is not -)
and accessors of the same names followed by _getfn. The prefix defaults to
the facility in lower case.

usage: kelvo_catalog.py <declaration> <out.c> <out.h>
"""
import re
import shlex
import sys

CONV = re.compile(r"%(?:%|[-+ #0']*(?:\*|\d+)?(?:\.(?:\*|\d+))?(?:hh|h|ll|l|L|q|j|z|t)?([a-zA-Z]))")
GOOD_CONV = set("diouxXcspfFeEgGaA")


def fail(path, lineno, msg):
    sys.exit(f"{path}:{lineno}: {msg}")


def c_string(text):
    out = []
    for ch in text.encode("utf-8"):
        c = chr(ch)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= ch < 127 and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % ch)
    return '"' + "".join(out) + '"'


def parse(path):
    msgs = []
    fac = None
    seen = set()
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            try:
                words = shlex.split(line, posix=True)
            except ValueError as e:
                fail(path, lineno, f"cannot split line: {e}")
            if words[0] == "facility":
                if len(words) not in (3, 5) or (len(words) == 5 and words[3] != "prefix"):
                    fail(path, lineno, "expected: facility <FACILITY> <SUBFACILITY> [prefix <p>]")
                prefix = words[4] if len(words) == 5 else words[1].lower()
                if not re.fullmatch(r"[a-z0-9_]+", prefix):
                    fail(path, lineno, f"bad accessor prefix {prefix!r}")
                fac = (words[1], words[2], prefix)
            elif words[0] == "msg":
                if fac is None:
                    fail(path, lineno, "msg before any facility line")
                if len(words) != 6:
                    fail(path, lineno, 'expected: msg <id> <NAME> <severity> <limit|-> "<text>"')
                _, ident, name, sev, limit, text = words
                try:
                    ident_v = int(ident, 0)
                    sev_v = int(sev)
                    limit_v = None if limit == "-" else int(limit, 0)
                except ValueError:
                    fail(path, lineno, "id, severity and limit must be numbers")
                if not 0 <= ident_v <= 0xFFFFFFFF or not 0 <= sev_v <= 7 or (limit_v is not None and limit_v < 0):
                    fail(path, lineno, "id, severity or limit out of range")
                if not re.fullmatch(r"[A-Z0-9_]+", name):
                    fail(path, lineno, f"bad message name {name!r}")
                for m in CONV.finditer(text):
                    if m.group(1) and m.group(1) not in GOOD_CONV:
                        fail(path, lineno, f"conversion %{m.group(1)} is not allowed in a catalogue text")
                key = (fac[2], name.lower())
                if key in seen:
                    fail(path, lineno, f"message {name} declared twice for {fac[0]}")
                seen.add(key)
                msgs.append(dict(fac=fac, id=ident_v, name=name, sev=sev_v, limit=limit_v, text=text))
            else:
                fail(path, lineno, f"unknown statement {words[0]!r}")
    return msgs


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    decl, out_c, out_h = sys.argv[1:]
    msgs = parse(decl)
    guard = re.sub(r"[^A-Za-z0-9]", "_", out_h.rsplit("/", 1)[-1]).upper()
    h = [f"/* Generated from {decl.rsplit('/', 1)[-1]}; do not edit. */",
         f"#ifndef {guard}", f"#define {guard}", "", '#include "kelvo.h"', "",
         "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
    c = [f"/* Generated from {decl.rsplit('/', 1)[-1]}; do not edit. */",
         f'#include "{out_h.rsplit("/", 1)[-1]}"', "",
         "#define KELVO_EXPORT __attribute__((visibility(\"default\")))", ""]
    for m in msgs:
        fac, sub, prefix = m["fac"]
        base = f"{prefix}_{m['name'].lower()}"
        rec, lim = f"kelvo_msg_rec_{base}", f"kelvo_msg_limit_{base}"
        h.append(f"extern const kelvo_msg_rec {rec};")
        h.append(f"const kelvo_msg_rec *{rec}_getfn(void);")
        limit_ref = "0"
        if m["limit"] is not None:
            h.append(f"extern kelvo_msg_limit {lim};")
            h.append(f"kelvo_msg_limit *{lim}_getfn(void);")
            c.append(f"KELVO_EXPORT kelvo_msg_limit {lim} = {{{m['limit']}u, {{0, 0, 0}}}};")
            c.append(f"KELVO_EXPORT kelvo_msg_limit *{lim}_getfn(void) {{ return &{lim}; }}")
            limit_ref = f"&{lim}"
        c.append(f"KELVO_EXPORT const kelvo_msg_rec {rec} = {{0, {c_string(m['text'])}, {limit_ref}, "
                 f"{c_string(fac)}, {c_string(sub)}, {c_string(m['name'])}, 0, {m['sev']}, 0, 0, "
                 f"0x{m['id']:08x}u, 0}};")
        c.append(f"KELVO_EXPORT const kelvo_msg_rec *{rec}_getfn(void) {{ return &{rec}; }}")
        c.append("")
    h += ["", "#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]
    with open(out_h, "w", encoding="utf-8") as f:
        f.write("\n".join(h))
    with open(out_c, "w", encoding="utf-8") as f:
        f.write("\n".join(c) + "\n")


if __name__ == "__main__":
    main()
