#!/usr/bin/env python3
"""Derives facts.txt: the published type of every leaf of leaves.txt that a
published module holds, written in the table's type grammar (yfed_types.h).

    derive_facts.py MODELS_DIR [PATH_PREFIX=OLDER_MODELS_DIR ...] > facts.txt

MODELS_DIR is a checkout of the published OpenConfig models (its release/
and third_party/ folders); the leaves whose paths start with a
PATH_PREFIX are taken from the older checkout named with it, where the
plug-ins map a published form the models have since changed. facts.txt was
derived from the models' public repository at its commit 94f58962, the
MACsec key chains from its commit 70607a3d^ (the last before they moved to
a module of their own):

    derive_facts.py NEW /openconfig-macsec:macsec/mka/key-chains/=OLD \
        /openconfig-macsec:macsec/interfaces/interface/mka/config/key-chain=OLD \
        /openconfig-macsec:macsec/interfaces/interface/mka/state/key-chain=OLD

The modules are compiled by yanglint (Debian
libyang2-tools), which resolves groupings, typedefs, augments and
identities; each leaf's compiled type is put in the table's words. Only
facts are written (types, facets, identity names), no text of the models.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

def named_type(pats):
    """The table's named type of a string type's published patterns (the
    inet and yang types it checks itself), or None."""
    if not pats:
        return None
    text = " ".join(pats)
    if "25[0-5]" in text and "{1,4}" not in text:
        return "ipv4-prefix" if "/(" in text else "ipv4"
    if "[0-9a-fA-F]{1,4}" in text:
        return "ipv6-prefix" if "/(" in text else "ipv6"
    if len(pats) == 1 and pats[0] == "[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}":
        return "mac"
    if len(pats) == 1 and pats[0].startswith("[0-9]{4}\\-(0[1-9]|1[0-2])"):
        return "date-time"
    if len(pats) == 1 and pats[0].startswith("(((([a-zA-Z0-9_]([a-zA-Z0-9\\-_]){0,61})?"):
        return "domain"
    if len(pats) == 1 and pats[0] in ("[0-9a-fA-F]*", "([0-9a-fA-F])*"):
        return "hex"
    return None


def tokens(text):
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif c in "{};":
            yield c
            i += 1
        elif c == "'":
            j = text.index("'", i + 1)
            yield text[i + 1:j]
            i = j + 1
        elif c == "/" and text[i:i + 2] == "//":
            i = text.index("\n", i)
        elif c == "/" and text[i:i + 2] == "/*":
            i = text.index("*/", i) + 2
        elif c == '"':
            j, out = i + 1, []
            while text[j] != '"':
                if text[j] == "\\":
                    out.append({"n": "\n", "t": "\t", '"': '"', "\\": "\\"}.get(text[j + 1], "\\" + text[j + 1]))
                    j += 2
                else:
                    out.append(text[j])
                    j += 1
            yield "".join(out)
            i = j + 1
        else:
            j = i
            while j < n and not text[j].isspace() and text[j] not in "{};":
                j += 1
            yield text[i:j]
            i = j


def statements(toks):
    """[(keyword, argument, [children])] of a token stream."""
    out = []
    while True:
        kw = next(toks, None)
        if kw is None or kw == "}":
            return out
        arg, t = None, next(toks)
        if t not in ("{", ";"):
            arg, t = t, next(toks)
        kids = statements(toks) if t == "{" else []
        out.append((kw, arg, kids))


def sub(st, kw):
    return [s for s in st[2] if s[0] == kw]


def one(st, kw):
    s = sub(st, kw)
    return s[0][1] if s else None


def source_statements(path):
    """The statements of a YANG source file ('+' joins quoted strings)."""
    toks, last = [], None
    for t in tokens(open(path, encoding="utf-8").read()):
        if last == "+" and toks:
            toks.pop()
            toks[-1] += t
        else:
            toks.append(t)
        last = t
    return statements(iter(toks))


class Facts:
    def __init__(self, mods, files):
        self.mods = mods  # name -> compiled statement
        self.prefix = {one(m, "prefix"): name for name, m in mods.items()}
        # (module, identity) -> [(module, base)], from the sources, whose
        # bases name their modules by prefix
        self.bases = {}
        for path in files:
            for st in source_statements(path):
                if st[0] not in ("module", "submodule"):
                    continue
                owner = sub(st, "belongs-to")[0] if st[0] == "submodule" else None
                mod = owner[1] if owner else st[1]
                own = one(owner, "prefix") if owner else one(st, "prefix")
                pfx = {own: mod}
                for imp in sub(st, "import"):
                    pfx[one(imp, "prefix")] = imp[1]
                for i in sub(st, "identity"):
                    bs = []
                    for b in sub(i, "base"):
                        p, _, n = b[1].rpartition(":")
                        bs.append((pfx.get(p, mod) if p else mod, n))
                    self.bases[(mod, i[1])] = bs

    def derived(self, base):
        """(module, name) of every identity derived from base, at any depth."""
        out = []
        for ident, bs in self.bases.items():
            todo, seen = list(bs), set()
            while todo:
                b = todo.pop()
                if b == base:
                    out.append(ident)
                    break
                if b not in seen:
                    seen.add(b)
                    todo.extend(self.bases.get(b, []))
        return out

    def base_of(self, context_module, name):
        """(module, name) of an identityref's base printed without its module."""
        p, _, n = name.rpartition(":")
        if p:
            return (self.prefix.get(p, p), n)
        if (context_module, n) in self.bases:
            return (context_module, n)
        found = [k for k in self.bases if k[1] == n]
        return found[0] if len(found) == 1 else (context_module, n)

    def decimal(self, raw, fd):
        v = int(raw)
        if v == 2**63 - 1:
            return "max"
        if v == -(2**63):
            return "min"
        s = str(abs(v)).rjust(fd + 1, "0")
        return ("-" if v < 0 else "") + s[:-fd] + "." + s[-fd:]

    def ranges(self, text, conv=lambda x: x):
        parts = []
        for p in text.split("|"):
            p = p.strip()
            if ".." in p:
                lo, hi = (x.strip() for x in p.split(".."))
                parts.append(conv(lo) + ".." + conv(hi))
            else:
                parts.append(conv(p))
        return "|".join(parts)

    def path(self, text):
        # prefixes to modules, named where the module changes
        out, last = [], None
        for step in text.split("/"):
            if ":" in step:
                pfx, name = step.split(":", 1)
                mod = self.prefix.get(pfx, pfx)
                out.append(name if mod == last else mod + ":" + name)
                last = mod
            else:
                out.append(step)
        return "/".join(out)

    def type_text(self, t):
        base = t[1]
        if base == "union":
            members = [self.type_text(m) for m in sub(t, "type")]
            # the table's ip and host: the address unions of the inet types
            if members[:2] == ["ipv4", "ipv6"]:
                members[:2] = ["ip"]
                if members[1:2] == ["domain"]:
                    members[:2] = ["host"]
            return members[0] if len(members) == 1 else "union:" + "+".join(members)
        if base == "leafref":
            return "leafref{" + self.path(one(t, "path")) + "}:" + self.type_text(sub(t, "type")[0])
        if base == "enumeration":
            return "enum:" + "|".join(e[1] for e in sub(t, "enum"))
        if base == "identityref":
            found = self.derived(self.base_of(self.module, one(t, "base")))
            mods = sorted({m for m, _ in found})
            return "identity:" + "|".join(mods) + "=" + ",".join(sorted(n for _, n in found))
        if base == "decimal64":
            fd = int(one(t, "fraction-digits"))
            r = one(t, "range")
            return "decimal64{" + str(fd) + (";" + self.ranges(r, lambda x: self.decimal(x, fd)) if r else "") + "}"
        if base in ("string", "binary"):
            pats = [p[1] for p in sub(t, "pattern")]
            length = one(t, "length")
            named = named_type(pats)
            if named:
                # the named types hold their own lengths
                if named == "hex" and length:
                    return "hex{len=" + self.ranges(length) + "}"
                return named
            facets = []
            if length:
                facets.append("len=" + self.ranges(length))
            for p in pats:
                facets.append("pattern=" + p)
            name = "binary" if base == "binary" else "string"
            return name + ("{" + ";".join(facets) + "}" if facets else "")
        r = one(t, "range")
        if re.fullmatch(r"u?int(8|16|32|64)", base):
            return base + ("{" + self.ranges(r) + "}" if r else "")
        return base

    def find(self, path):
        steps = path.strip("/").split("/")
        top_mod, first = steps[0].split(":", 1)
        m = self.mods.get(top_mod)
        if m is None:
            return None
        node = m
        for i, s in enumerate([first] + steps[1:]):
            name = s.split(":")[-1]
            nxt = None
            for kid in self.data_kids(node):
                if kid[1] == name:
                    nxt = kid
                    break
            if nxt is None:
                return None
            node = nxt
        return node

    def data_kids(self, node):
        for k in node[2]:
            if k[0] in ("container", "list", "leaf", "leaf-list"):
                yield k
            elif k[0] in ("choice", "case"):
                yield from self.data_kids(k)


def load_facts(models, only=None):
    files = {}
    for root, _, names in os.walk(models):
        for n in names:
            if n.endswith(".yang"):
                files.setdefault(n[:-5].split("@")[0], os.path.join(root, n))
    served = []
    for line in open(os.path.join(HERE, "modules.txt")):
        if line.strip() and not line.startswith("#"):
            name = line.split()[0]
            if name in files and (only is None or name == only):
                served.append(name)
    dirs = sorted({os.path.dirname(p) for p in files.values()})
    extra = ["openconfig-aaa-types", "openconfig-transport-types", "openconfig-policy-types", "iana-if-type",
             "openconfig-platform-types", "openconfig-types", "openconfig-packet-match-types"]
    load = [files[n] for n in served + [e for e in extra if e in files and only is None]]
    cmd = ["yanglint", "-Q", "-i", "-f", "info"] + sum((["-p", d] for d in dirs), []) + load
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    mods = {}
    for st in statements(tokens(out)):
        if st[0] == "module":
            mods[st[1]] = st
    return Facts(mods, sorted(files.values()))


def main():
    facts = load_facts(sys.argv[1])
    older = []
    for arg in sys.argv[2:]:
        prefix, _, models = arg.partition("=")
        older.append((prefix, load_facts(models, prefix.strip("/").split(":")[0])))
    print("# The published type of each leaf of leaves.txt that a published module")
    print("# holds, in the table's type grammar: derived by derive_facts.py from the")
    print("# published models compiled by yanglint. Do not edit; derive again.")
    for line in open(os.path.join(HERE, "leaves.txt")):
        cols = line.split()
        if not cols or line.startswith("#") or cols[1] not in ("config", "state", "config-list", "state-list"):
            continue
        f = next((o for p, o in older if cols[0].startswith(p)), facts)
        f.module = cols[0].strip("/").split(":")[0]
        node = f.find(cols[0])
        if node is None:
            continue
        print(cols[0], f.type_text(sub(node, "type")[0]))


main()
