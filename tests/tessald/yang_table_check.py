"""An independent reading of the front end's schema table
(platform/yfe/schema/leaves.txt) that checks a JSON_IETF answer as RFC 7951
encodes the models' types: JSON kinds, ranges, enumerations, identities
qualified by their defining module, unions, address, prefix and
domain-name patterns, string lengths, list entries with their keys (one
entry per key), members of another module named with it, and no member
the table does not know (the front end cannot type it)."""

import ipaddress
import os
import re

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "yfe", "schema", "leaves.txt")


class Node:
    def __init__(self, module):
        self.kind, self.module, self.type, self.keys, self.kids, self.config = "container", module, None, [], {}, True


def load(path=TABLE):
    tops = {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w or w[0].startswith("#"):
                continue
            parts = w[0].split("/")[1:]
            module = parts[0].split(":")[0]
            top = tops.setdefault(parts[0], Node(module))
            n, config = top, True
            for p in parts[1:]:
                if ":" in p:
                    module = p.split(":")[0]
                local = p.split(":")[-1]
                n = n.kids.setdefault(local, Node(module))
                if local == "state":
                    config = False
                n.config = config
            if w[1] == "list":
                n.kind, n.keys = "list", [] if w[2] == "-" else w[2].split(",")
            elif w[1] in ("config", "state"):
                n.kind, n.type, n.config = "leaf", w[2], config and w[1] == "config"
            elif w[1] in ("config-list", "state-list"):
                n.kind, n.type, n.config = "leaf-list", w[2], config and w[1] == "config-list"
    return tops


DOMAIN = re.compile(r"^(((([a-zA-Z0-9_]([a-zA-Z0-9\-_]){0,61})?[a-zA-Z0-9]\.)*"
                    r"([a-zA-Z0-9_]([a-zA-Z0-9\-_]){0,61})?[a-zA-Z0-9]\.?)|\.)$")


DATE_TIME = re.compile(r"[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])[Tt]([01][0-9]|2[0-3]):[0-5][0-9]:"
                       r"([0-5][0-9]|60)(\.[0-9]+)?([Zz]|[+-]([01][0-9]|2[0-3]):[0-5][0-9])")


def bounds(base):
    m = re.fullmatch(r"(u?)int(8|16|32|64)", base)
    bits = int(m.group(2))
    return (0, 2 ** bits - 1) if m.group(1) else (-2 ** (bits - 1), 2 ** (bits - 1) - 1)


def ranges(text, lo, hi):
    out = []
    for part in text.split("|"):
        a, _, b = part.partition("..")
        conv = lambda x: lo if x == "min" else hi if x == "max" else int(x)
        out.append((conv(a), conv(b) if b else conv(a)))
    return out


def addr(v, family):
    try:
        a = ipaddress.ip_address(v.split("%")[0])
    except ValueError:
        return False
    return family == 0 or a.version == family


def prefix(v, family):
    try:
        p = ipaddress.ip_network(v, strict=False)
    except ValueError:
        return False
    return "/" in v and (family == 0 or p.version == family)


def split_outside(text, sep):
    """text split at sep outside braces (a pattern may hold sep)."""
    out, depth = [""], 0
    for c in text:
        if c == sep and depth == 0:
            out.append("")
            continue
        depth += 1 if c == "{" else -1 if c == "}" and depth else 0
        out[-1] += c
    return out


def xsd(p):
    return re.compile(p.replace(r"\p{N}", "0-9").replace(r"\p{L}", "a-zA-Z"))


def why_not(t, v, leaf_module):
    """None when v is a value of type t, else why not."""
    if t.startswith("leafref{"):
        depth = 0
        for i, c in enumerate(t):
            depth += 1 if c == "{" else -1 if c == "}" else 0
            if depth == 0 and c == "}":
                return why_not(t[i + 2:], v, leaf_module)
    if t.startswith("union:"):
        whys = [why_not(m, v, leaf_module) for m in split_outside(t[6:], "+")]
        return None if None in whys else "no type of the union takes %r (%s)" % (v, "; ".join(whys))
    base, facet = (t[:t.index("{")], t[t.index("{") + 1:-1]) if "{" in t else (t, "")
    if re.fullmatch(r"u?int(8|16|32|64)", base):
        lo, hi = bounds(base)
        if base.endswith("64"):
            if not isinstance(v, str) or not re.fullmatch(r"-?\d+", v):
                return "%r: a 64-bit integer is a JSON string of digits" % (v,)
            n = int(v)
        else:
            if isinstance(v, bool) or not isinstance(v, int):
                return "%r: an integer of up to 32 bits is a JSON number" % (v,)
            n = v
        if not any(a <= n <= b for a, b in (ranges(facet, lo, hi) if facet else [(lo, hi)])):
            return "%r out of range %s" % (v, facet or "%d..%d" % (lo, hi))
        return None
    if base == "boolean":
        return None if isinstance(v, bool) else "%r is not a JSON boolean" % (v,)
    if base == "empty":
        return None if v == [None] else "%r is not [null]" % (v,)
    if not isinstance(v, str):
        return "%r is not a JSON string" % (v,)
    if base in ("string", "hex"):
        if base == "hex" and not re.fullmatch(r"[0-9a-fA-F]*", v):
            return "%r is not hexadecimal digits" % v
        for f in re.split(r";(?=len=|pattern=)", facet) if facet else []:
            if f.startswith("len="):
                lo, _, hi = f[4:].partition("..")
                if not int(lo) <= len(v) <= (int(hi) if hi and hi != "max" else int(lo) if not hi else 1 << 62):
                    return "%r: length outside %s" % (v, f[4:])
            elif f.startswith("pattern=") and not xsd(f[8:]).fullmatch(v):
                return "%r does not match the pattern %s" % (v, f[8:])
        return None
    if base == "decimal64":
        digits = int(facet.split(";")[0])
        m = re.fullmatch(r"[-+]?\d+(\.(\d+))?", v)
        if not m or len((m.group(2) or "").rstrip("0")) > digits:
            return "%r is not a decimal64 of %d fraction digits" % (v, digits)
        return None
    if base.startswith("enum:"):
        return None if v in base[5:].split("|") else "%r is not one of %s" % (v, base[5:])
    if base.startswith("identity:"):
        module, _, names = base[9:].partition("=")
        mod, _, name = v.rpartition(":")
        if mod != module:
            return "%r: an identity of %s is named with its module" % (v, module)
        return None if not names or name in names.split(",") else "%r is not an identity of %s" % (v, module)
    checks = {"ip": lambda: addr(v, 0), "ipv4": lambda: addr(v, 4), "ipv6": lambda: addr(v, 6),
              "ip-prefix": lambda: prefix(v, 0), "ipv4-prefix": lambda: prefix(v, 4),
              "ipv6-prefix": lambda: prefix(v, 6), "domain": lambda: len(v) <= 253 and bool(DOMAIN.match(v)),
              "host": lambda: addr(v, 0) or (len(v) <= 253 and bool(DOMAIN.match(v))),
              "mac": lambda: re.fullmatch(r"([0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}", v) is not None,
              "date-time": lambda: DATE_TIME.fullmatch(v) is not None}
    if base not in checks:
        return "unknown type %s" % t
    return None if checks[base]() else "%r is not of type %s" % (v, base)


def check(node, v, at, faults, entry=False):
    """Appends to faults every way v (the value of node at path text at)
    is not what the table says."""
    if node.kind == "leaf":
        w = why_not(node.type, v, node.module)
        if w:
            faults.append("%s: %s" % (at, w))
        return
    if node.kind == "leaf-list":
        if not isinstance(v, list):
            faults.append("%s: a leaf-list is a JSON array, not %r" % (at, v))
            return
        for x in v:
            check(_leaf(node), x, at, faults)
        return
    if node.kind == "list" and not entry:
        if not isinstance(v, list):
            faults.append("%s: a list is a JSON array of entries, not %r" % (at, v))
            return
        seen = []
        for e in v:
            check(node, e, at, faults, entry=True)
            key = [e.get(k) for k in node.keys] if isinstance(e, dict) else None
            if node.keys and key in seen:
                faults.append("%s: two entries of key %s" % (at, key))
            seen.append(key)
        return
    if not isinstance(v, dict):
        faults.append("%s: %s is a JSON object, not %r" % (at, "an entry" if entry else "a container", v))
        return
    if entry:
        for k in node.keys:
            if k not in v:
                faults.append("%s: entry without its key %s: %s" % (at, k, v))
    for k, x in v.items():
        mod, _, local = k.rpartition(":")
        c = node.kids.get(local)
        if c is None:
            # Every node the walkers write is in the table, or it is not typed.
            faults.append("%s/%s: a member the table does not know" % (at, k))
            continue
        if c.module != node.module and mod != c.module:
            faults.append("%s/%s: a member of %s is named with its module" % (at, k, c.module))
        check(c, x, "%s/%s" % (at, local), faults)


def _leaf(node):
    n = Node(node.module)
    n.kind, n.type = "leaf", node.type
    return n


def node_at(tops, elems):
    """The table's node of a path's element names ("module:top", ...)."""
    n = tops.get(elems[0])
    for e in elems[1:]:
        n = n.kids.get(e.split(":")[-1]) if n else None
    return n
