#!/usr/bin/env python3
"""Generates record descriptions from a compact declaration file.

Declaration file (one item per line, "#" starts a comment):

    set <set> <major> <minor> <description library> [types]
    record <name> <number> [list] [nested]
      <field> <type in the named form>      ("-" for a record's one unnamed element)
      ...

Types are written as in the named description: D d I H h C c b N s 40s 16x%s
y v [enum]e $<k> p(T) a(T) <n>A(T) ?(<disc,enum>,0:{name}T,...,?:v) and an
optional leading P. Records of a set refer to each other by number. A
"nested" record only appears inside others: it gets a structure but no
description of its own.

Output: a header with the native structures (natural alignment, the layout
the record library computes) and the descriptors' declarations, and a C file
with each description (named and unnamed forms), its layout block (sizes and
offsets taken from the structures), the descriptor, `<name>_bag_getfn`,
`bag_fetch_<name>_<major>_<minor>` and `bag_register_all_<set>_bags`, which
registers the set's records in declaration order. A set marked "types"
gives each layout block the whole type table: after the top record, one
(number, size, offsets) triple per nested record in ascending number; a
record of one unnamed text, opaque or pointer element has no offsets.

    bag_gen.py DECL OUT.h OUT.c

With --rename OLD=NEW --base BASE.h the same file gives a set whose set
and record names beginning with OLD begin with NEW instead (one family's
records under the other family's names): only the renamed records get
descriptors of their own, with the same strings and layout blocks, over
the structures of the base output (BASE.h, generated without the option)
under typedefs of the new names; the others are the base output's.

    bag_gen.py --rename coprin6_edm=coprin4_edm --base coprin6_edm_bag.h DECL OUT.h OUT.c
"""
import re
import sys

C_KEYWORDS = {
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum",
    "extern", "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return",
    "short", "signed", "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void",
    "volatile", "while", "bool", "class", "new", "delete", "template", "this", "operator", "private",
    "public", "protected", "namespace", "try", "catch", "throw", "virtual", "friend", "true", "false",
}

SCALARS = {"C": "uint8_t", "c": "char", "I": "uint16_t", "D": "uint32_t", "d": "int32_t", "b": "uint32_t",
           "N": "uint32_t", "e": "uint32_t", "H": "uint64_t", "h": "int64_t"}


def fail(msg):
    sys.stderr.write("bag_gen: %s\n" % msg)
    sys.exit(1)


def unnamed(named):
    """The four rewrites: tags, enumeration names, names before "$k", other names."""
    out = []
    i = 0
    while i < len(named):
        c = named[i]
        if c in "<[":
            j = named.index(">" if c == "<" else "]", i)
            i = j + 1
        elif c == "{":
            j = named.index("}", i)
            i = j + 1
            if i < len(named) and named[i] == "$":
                k = i + 1
                while k < len(named) and named[k].isdigit():
                    k += 1
                out.append(named[i:k] + ".")
                i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Parser:
    """Parses one type of the named form into a tree."""

    def __init__(self, text):
        self.t = text
        self.i = 0

    def peek(self):
        return self.t[self.i] if self.i < len(self.t) else ""

    def eat(self, c):
        if self.peek() == c:
            self.i += 1
            return True
        return False

    def num(self):
        m = re.match(r"-?\d+", self.t[self.i:])
        if not m:
            fail("number expected in %r" % self.t)
        self.i += len(m.group(0))
        return int(m.group(0))

    def hint(self):
        if self.t[self.i:self.i + 2] in ("%h", "%X", "%s", "%S"):
            self.i += 2

    def type(self):
        enum = None
        if self.eat("["):
            j = self.t.index("]", self.i)
            enum = self.t[self.i:j]
            self.i = j + 1
        n = None
        if self.peek().isdigit():
            n = self.num()
        c = self.peek()
        self.i += 1
        if c == "s":
            self.hint()
            return {"k": "s", "n": n}
        if c == "x":
            self.hint()
            return {"k": "x", "n": n}
        if c in "pa":
            if not self.eat("("):
                fail("( expected")
            inner = self.type()
            self.eat(")")
            return {"k": c, "inner": inner}
        if c == "A":
            self.eat("(")
            inner = self.type()
            self.eat(")")
            return {"k": "A", "n": n, "inner": inner}
        if c == "$":
            return {"k": "$", "rec": self.num()}
        if c == "?":
            self.eat("(")
            if self.eat("<"):
                j = self.t.index(">", self.i)
                self.i = j + 1
            self.eat(",")
            arms = []
            while True:
                key = "?" if self.eat("?") else self.num()
                self.eat(":")
                name = None
                if self.eat("{"):
                    j = self.t.index("}", self.i)
                    name = self.t[self.i:j]
                    self.i = j + 1
                if self.eat("v"):
                    arms.append((key, name, None))
                else:
                    self.eat("P")
                    arms.append((key, name, self.type()))
                if self.eat(")"):
                    break
                self.eat(",")
            return {"k": "?", "arms": arms}
        if c in SCALARS or c in "yv":
            self.hint()
            return {"k": c, "enum": enum}
        fail("unknown type %r in %r" % (c, self.t))


def cname(name):
    n = re.sub(r"\W", "_", name)
    if n[0].isdigit():
        n = "f_" + n
    return n + "_" if n in C_KEYWORDS else n


class Gen:
    def __init__(self, decl):
        self.sets = []
        self.records = {}  # number -> record, per set (numbers are unique per set)
        cur_set = None
        cur = None
        for lineno, raw in enumerate(open(decl), 1):
            line = raw.split("#", 1)[0].rstrip() if not raw.lstrip().startswith("#") else ""
            if not line.strip():
                continue
            parts = line.split()
            if parts[0] == "set":
                cur_set = {"name": parts[1], "major": int(parts[2]), "minor": int(parts[3]), "lib": parts[4],
                           "types": "types" in parts[5:], "records": []}
                self.sets.append(cur_set)
                self.records[cur_set["name"]] = {}
            elif parts[0] == "record":
                if not cur_set:
                    fail("%s:%d: record before set" % (decl, lineno))
                cur = {"name": parts[1], "num": int(parts[2]), "list": "list" in parts[3:],
                       "nested": "nested" in parts[3:], "fields": [],
                       "set": cur_set}
                cur_set["records"].append(cur)
                self.records[cur_set["name"]][cur["num"]] = cur
            else:
                if not cur:
                    fail("%s:%d: field before record" % (decl, lineno))
                if len(parts) != 2:
                    fail("%s:%d: a field is a name and a type" % (decl, lineno))
                cur["fields"].append((parts[0], parts[1]))

    def body(self, rec):
        out = "L" if rec["list"] else ""
        for name, t in rec["fields"]:
            out += t if name == "-" else "{%s}%s" % (name, t)
        return "$%d=%s;" % (rec["num"], out)

    def refs(self, rec):
        # Joined apart: "$88" then "22A($88)" must not read as "$8822".
        return [int(m) for m in re.findall(r"\$(\d+)", " ".join(t for _, t in rec["fields"]))]

    def reach(self, rec):
        recs = self.records[rec["set"]["name"]]
        seen, todo = set(), [rec["num"]]
        while todo:
            r = todo.pop()
            if r not in recs:
                fail("record %d names record %d, which the set lacks" % (rec["num"], r))
            for k in self.refs(recs[r]):
                if k != rec["num"] and k not in seen:
                    seen.add(k)
                    todo.append(k)
        return sorted(seen)

    def named(self, rec):
        recs = self.records[rec["set"]["name"]]
        return self.body(rec) + "".join(self.body(recs[k]) for k in self.reach(rec))

    def sname(self, setname, num):
        return "%s_%d_s" % (setname, num)

    def ctype(self, setname, t, name, arrays=""):
        """A declaration of name with type t."""
        k = t["k"]
        if k in SCALARS:
            return "%s %s%s;" % (SCALARS[k], name, arrays)
        if k == "s":
            return "char *%s%s;" % (name, arrays)
        if k == "x":
            if name.startswith("*"):
                return "uint8_t (%s%s)[%d];" % (name, arrays, t["n"])
            align = " __attribute__((aligned(8)))" if t["n"] == 16 else ""
            return "uint8_t %s%s[%d]%s;" % (name, arrays, t["n"], align)
        if k == "y":
            return "struct { uint32_t len; uint8_t *data; } %s%s;" % (name, arrays)
        if k == "v":
            return "uint8_t %s%s[0];" % (name, arrays)
        if k == "$":
            return "struct %s %s%s;" % (self.sname(setname, t["rec"]), name, arrays)
        if k == "p":
            inner = self.ctype(setname, t["inner"], "*" + name + arrays if t["inner"]["k"] != "A" else "(*%s%s)" % (name, arrays))
            return inner
        if k == "a":
            inner = self.ctype(setname, t["inner"], "*data")
            return "struct { uint32_t count; %s } %s%s;" % (inner, name, arrays)
        if k == "A":
            return self.ctype(setname, t["inner"], name, arrays + "[%d]" % t["n"])
        if k == "?":
            members = []
            for i, (key, aname, at) in enumerate(t["arms"]):
                if at is None:
                    continue
                members.append(self.ctype(setname, at, cname(aname) if aname else "arm%d" % i))
            if not members:
                members = ["uint8_t none_;"]
            return "struct { uint32_t disc; union { %s } u; } %s%s;" % (" ".join(members), name, arrays)
        fail("no C type for %r" % k)

    def struct(self, rec):
        setname = rec["set"]["name"]
        lines = ["struct %s {" % self.sname(setname, rec["num"])]
        for name, t in rec["fields"]:
            ty = t[1:] if t.startswith("P") else t
            lines.append("    " + self.ctype(setname, Parser(ty).type(), cname("value" if name == "-" else name)))
        if not rec["fields"]:
            lines.append("    uint8_t empty_;")
        lines.append("};")
        lines.append("typedef struct %s %s_t;" % (self.sname(setname, rec["num"]), rec["name"]))
        return "\n".join(lines)

    def offsets(self, rec):
        st = "struct " + self.sname(rec["set"]["name"], rec["num"])
        out = []
        for name, t in rec["fields"]:
            ty = t[1:] if t.startswith("P") else t
            parsed = Parser(ty).type()
            f = cname("value" if name == "-" else name)
            out.append("offsetof(%s, %s)" % (st, f))
            if parsed["k"] in ("a",):
                out.append("offsetof(%s, %s.data)" % (st, f))
            elif parsed["k"] == "y":
                out.append("offsetof(%s, %s.data)" % (st, f))
            elif parsed["k"] == "?":
                out.append("offsetof(%s, %s.u)" % (st, f))
        return out

    def order(self, setname):
        """Records in an order where embedded records come first."""
        recs = self.records[setname]
        done, out = set(), []

        def visit(n, stack):
            if n in done:
                return
            if n in stack:
                fail("record %d embeds itself" % n)
            for _, t in recs[n]["fields"]:
                for m in re.finditer(r"\$(\d+)", t):
                    k = int(m.group(1))
                    if k != n and not self.inside_pointer(t, m.start()):
                        visit(k, stack | {n})
            done.add(n)
            out.append(n)

        for n in sorted(recs):
            visit(n, set())
        return out

    @staticmethod
    def inside_pointer(t, pos):
        """True when position pos of a type text lies inside p(...) or a(...)."""
        depth_stack = []
        i = 0
        while i < pos:
            if t[i] == "(":
                depth_stack.append(i > 0 and t[i - 1] in "pa")
            elif t[i] == ")":
                if depth_stack:
                    depth_stack.pop()
            i += 1
        return any(depth_stack)

    def emit(self, out_h, out_c):
        guard = "BAG_GEN_" + re.sub(r"\W", "_", out_h.split("/")[-1]).upper()
        h = ["/* Generated by bag_gen.py; do not edit. */", "#ifndef " + guard, "#define " + guard, "",
             "#include <stdint.h>", "", '#include "bag.h"', "", "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
        c = ["/* Generated by bag_gen.py; do not edit. */", "#include <stddef.h>", "",
             '#include "%s"' % out_h.split("/")[-1], ""]
        for s in self.sets:
            setname = s["name"]
            recs = self.records[setname]
            for n in sorted(recs):
                h.append("struct %s;" % self.sname(setname, n))
            for n in self.order(setname):
                h.append(self.struct(recs[n]))
                h.append("")
            for rec in s["records"]:
                if rec["nested"]:
                    continue
                nm = rec["name"]
                named = self.named(rec)
                offs = self.offsets(rec)
                h.append("extern const bag_desc_t %s_bag;" % nm)
                h.append("const bag_desc_t *%s_bag_getfn(void);" % nm)
                h.append("const bag_desc_t *bag_fetch_%s_%d_%d(void);" % (nm, s["major"], s["minor"]))
                c.append("static const uint64_t %s_offsets[] = {%s};" % (nm, ", ".join(offs) if offs else "0"))
                top = "{%d, sizeof(struct %s), %s}" % (len(self.reach(rec)), self.sname(setname, rec["num"]),
                                                        "%s_offsets" % nm if offs else "NULL")
                if s["types"] and self.reach(rec):
                    triples = []
                    for k in self.reach(rec):
                        sub = recs[k]
                        so = self.offsets(sub)
                        one = len(sub["fields"]) == 1 and sub["fields"][0][0] == "-" and \
                            Parser(sub["fields"][0][1].lstrip("P")).type()["k"] in ("s", "x", "p")
                        arr = "NULL"
                        if so and not one:
                            arr = "%s_offsets_%d" % (nm, k)
                            c.append("static const uint64_t %s[] = {%s};" % (arr, ", ".join(so)))
                        triples.append("{%d, sizeof(struct %s), %s}" % (k, self.sname(setname, k), arr))
                    c.append("static const struct { bag_layout_t top; struct { uint64_t type; uint64_t size; "
                             "const uint64_t *offsets; } nested[%d]; } %s_types = {%s, {%s}};" % (
                                 len(triples), nm, top, ", ".join(triples)))
                    layout = "&%s_types.top" % nm
                else:
                    c.append("static const bag_layout_t %s_layout = %s;" % (nm, top))
                    layout = "&%s_layout" % nm
                c.append("const bag_desc_t %s_bag = {1, 0, \"%s\", %d, %d, \"%s\", %s,\n    \"%s\",\n    \"%s\"};" % (
                    nm, nm, s["major"], s["minor"], s["lib"], layout, named, unnamed(named)))
                c.append("const bag_desc_t *%s_bag_getfn(void) { return &%s_bag; }" % (nm, nm))
                c.append("const bag_desc_t *bag_fetch_%s_%d_%d(void) { return &%s_bag; }" % (
                    nm, s["major"], s["minor"], nm))
                c.append("")
            h.append("zumet bag_register_all_%s_bags(void);" % setname)
            h.append("")
            c.append("zumet bag_register_all_%s_bags(void)" % setname)
            c.append("{")
            c.append("    static const bag_desc_t *const all[] = {%s};" % ", ".join(
                "&%s_bag" % r["name"] for r in s["records"] if not r["nested"]))
            c.append("    zumet st = bag_register_start();")
            c.append("    if (st)")
            c.append("        return st;")
            c.append("    for (size_t i = 0; i < sizeof all / sizeof all[0]; i++) {")
            c.append("        st = bag_register(all[i]);")
            c.append("        if (st) {")
            c.append("            bag_register_abort();")
            c.append("            return st;")
            c.append("        }")
            c.append("    }")
            c.append("    return bag_register_end();")
            c.append("}")
            c.append("")
        h += ["#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]
        with open(out_h, "w") as f:
            f.write("\n".join(h))
        with open(out_c, "w") as f:
            f.write("\n".join(c))


    def emit_renamed(self, old, new, base_h, out_h, out_c):
        """The sets again with the names that begin with old beginning with new:
        descriptors of their own for the renamed records (over the base file's
        structures), the base file's descriptors for the others."""
        def rn(name):
            return new + name[len(old):] if name.startswith(old) else None
        guard = "BAG_GEN_" + re.sub(r"\W", "_", out_h.split("/")[-1]).upper()
        h = ["/* Generated by bag_gen.py; do not edit. */", "#ifndef " + guard, "#define " + guard, "",
             '#include "%s"' % base_h, "", "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
        c = ["/* Generated by bag_gen.py; do not edit. */", "#include <stddef.h>", "",
             '#include "%s"' % out_h.split("/")[-1], ""]
        for s in self.sets:
            setname = rn(s["name"]) or s["name"]
            for rec in s["records"]:
                nm = rn(rec["name"])
                if not nm:
                    continue
                h.append("typedef %s_t %s_t;" % (rec["name"], nm))
                if rec["nested"]:
                    continue
                h.append("extern const bag_desc_t %s_bag;" % nm)
                h.append("const bag_desc_t *%s_bag_getfn(void);" % nm)
                h.append("const bag_desc_t *bag_fetch_%s_%d_%d(void);" % (nm, s["major"], s["minor"]))
                named = self.named(rec)
                offs = self.offsets(rec)
                c.append("static const uint64_t %s_offsets[] = {%s};" % (nm, ", ".join(offs) if offs else "0"))
                c.append("static const bag_layout_t %s_layout = {%d, sizeof(struct %s), %s};" % (
                    nm, len(self.reach(rec)), self.sname(s["name"], rec["num"]), "%s_offsets" % nm if offs else "NULL"))
                c.append("const bag_desc_t %s_bag = {1, 0, \"%s\", %d, %d, \"%s\", &%s_layout,\n    \"%s\",\n    \"%s\"};" % (
                    nm, nm, s["major"], s["minor"], s["lib"], nm, named, unnamed(named)))
                c.append("const bag_desc_t *%s_bag_getfn(void) { return &%s_bag; }" % (nm, nm))
                c.append("const bag_desc_t *bag_fetch_%s_%d_%d(void) { return &%s_bag; }" % (
                    nm, s["major"], s["minor"], nm))
                c.append("")
            h.append("zumet bag_register_all_%s_bags(void);" % setname)
            h.append("")
            c.append("zumet bag_register_all_%s_bags(void)" % setname)
            c.append("{")
            c.append("    static const bag_desc_t *const all[] = {%s};" % ", ".join(
                "&%s_bag" % (rn(r["name"]) or r["name"]) for r in s["records"] if not r["nested"]))
            c += ["    zumet st = bag_register_start();", "    if (st)", "        return st;",
                  "    for (size_t i = 0; i < sizeof all / sizeof all[0]; i++) {", "        st = bag_register(all[i]);",
                  "        if (st) {", "            bag_register_abort();", "            return st;", "        }",
                  "    }", "    return bag_register_end();", "}", ""]
        h += ["#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]
        with open(out_h, "w") as f:
            f.write("\n".join(h))
        with open(out_c, "w") as f:
            f.write("\n".join(c))


def main():
    args = sys.argv[1:]
    rename = base = None
    while args and args[0].startswith("--"):
        if args[0] == "--rename" and len(args) > 1 and "=" in args[1]:
            rename = args[1].split("=", 1)
        elif args[0] == "--base" and len(args) > 1:
            base = args[1]
        else:
            fail("unknown option %s" % args[0])
        args = args[2:]
    if len(args) != 3 or bool(rename) != bool(base):
        fail("usage: bag_gen.py [--rename OLD=NEW --base BASE.h] DECL OUT.h OUT.c")
    if rename:
        Gen(args[0]).emit_renamed(rename[0], rename[1], base, args[1], args[2])
    else:
        Gen(args[0]).emit(args[1], args[2])


if __name__ == "__main__":
    main()
