#!/usr/bin/env python3
"""Generates the records, descriptor tables and exported operations of the
libtarnel messages from tarnel.decl (and, for tests, a proto2 twin)."""
import argparse
import sys

SCALAR_C = {"u32": "uint32_t", "u64": "uint64_t", "bool": "uint8_t", "fixed32": "uint32_t"}
REP_C = {"u32": "uint32_t", "u64": "uint64_t", "u8": "uint8_t", "bytes": "ondel_bytes"}
PROTO_T = {"u32": "uint32", "u64": "uint64", "bool": "bool", "fixed32": "fixed32", "u8": "uint32",
           "string": "string", "bytes": "bytes"}


class Field:
    def __init__(self, num, name, rep, typ):
        self.num, self.name, self.rep, self.typ = num, name, rep, typ

    @property
    def sub(self):
        return self.typ[4:] if self.typ.startswith("msg:") else None

    @property
    def enum(self):
        return self.typ[5:] if self.typ.startswith("enum:") else None


class Msg:
    def __init__(self, name, form):
        self.name, self.form, self.fields = name, form, []


def parse(path):
    msgs, enums, cur = {}, {}, None
    order = []
    with open(path) as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            w = line.split()
            if w[0] == "message":
                cur = Msg(w[1], w[2])
                if cur.form not in ("full", "noflags", "noalloc"):
                    sys.exit(f"{path}:{lineno}: bad form {cur.form}")
                msgs[cur.name] = cur
                order.append(cur.name)
            elif w[0] == "enum":
                cur = (w[1], [])
                enums[w[1]] = cur[1]
            elif w[0] == "end":
                cur = None
            elif isinstance(cur, tuple):
                cur[1].append((w[0], int(w[1])))
            elif isinstance(cur, Msg):
                rep = len(w) == 4 and w[2] == "rep"
                cur.fields.append(Field(int(w[0]), w[1], rep, w[-1]))
            else:
                sys.exit(f"{path}:{lineno}: unexpected line")
    return msgs, enums, order


def check(msgs, enums):
    memo = {}

    def props(m):
        if m.name in memo:
            return memo[m.name]
        ptr = byt = False
        for f in m.fields:
            if f.sub:
                if f.sub not in msgs:
                    sys.exit(f"{m.name}.{f.name}: unknown message {f.sub}")
                p, b = props(msgs[f.sub])
                ptr |= p or f.rep
                byt |= b
            elif f.enum:
                if f.enum not in enums:
                    sys.exit(f"{m.name}.{f.name}: unknown enum")
            else:
                if f.typ not in ("u32", "u64", "bool", "fixed32", "string", "bytes", "u8"):
                    sys.exit(f"{m.name}.{f.name}: unknown type {f.typ}")
                ptr |= f.rep or f.typ in ("string", "bytes")
                byt |= f.typ == "bytes"
        memo[m.name] = (ptr, byt)
        return memo[m.name]

    for m in msgs.values():
        nums = [f.num for f in m.fields]
        if len(set(nums)) != len(nums) or min(nums) < 1 or max(nums) > 127:
            sys.exit(f"{m.name}: bad field numbers")
        p, b = props(m)
        if m.form == "noalloc" and p:
            sys.exit(f"{m.name}: noalloc form but allocates")
        if m.form == "noflags" and b:
            sys.exit(f"{m.name}: noflags form but holds bytes")
        m.ptr, m.byt = p, b
        m.own_bytes = any(f.typ == "bytes" for f in m.fields)
        m.nested = any(f.sub for f in m.fields)


def topo(msgs, order):
    done, out = set(), []

    def visit(n):
        if n in done:
            return
        done.add(n)
        for f in msgs[n].fields:
            if f.sub and not f.rep:
                visit(f.sub)
        out.append(n)

    for n in order:
        visit(n)
    return out


def has_type(m):
    n = len(m.fields)
    return "uint8_t" if n <= 8 else "uint16_t" if n <= 16 else "uint32_t" if n <= 32 else "uint64_t"


def sigs(m):
    r = f"struct ondel_{m.name}"
    n = f"ondel_{m.name}"
    if m.form == "full":
        return [
            f"int32_t {n}_decode_ext({r} *rec, const void *buf, size_t len, ondel_alloc_fn alloc, void *ctx, uint32_t flags)",
            f"size_t {n}_encode_ext(const {r} *rec, void *buf, size_t len, ondel_span *segs, uint32_t *nsegs, uint32_t flags)",
            f"int32_t {n}_duplicate({r} *dst, const {r} *src, ondel_alloc_fn alloc, void *ctx)",
            f"void {n}_free_ext({r} *rec, ondel_release_fn release, void *ctx, uint32_t flags)"]
    if m.form == "noflags":
        return [
            f"int32_t {n}_decode_ext({r} *rec, const void *buf, size_t len, ondel_alloc_fn alloc, void *ctx)",
            f"size_t {n}_encode_ext(const {r} *rec, void *buf, size_t len, ondel_span *segs, uint32_t *nsegs)",
            f"int32_t {n}_duplicate({r} *dst, const {r} *src, ondel_alloc_fn alloc, void *ctx)",
            f"void {n}_free_ext({r} *rec, ondel_release_fn release, void *ctx)"]
    return [
        f"int32_t {n}_decode_ext({r} *rec, const void *buf, size_t len)",
        f"size_t {n}_encode_ext(const {r} *rec, void *buf, size_t len, ondel_span *segs, uint32_t *nsegs)",
        f"int32_t {n}_duplicate({r} *dst, const {r} *src)",
        f"void {n}_free_ext({r} *rec, ondel_release_fn release, void *ctx)"]


def bodies(m):
    d = f"&ondel_{m.name}_desc"
    if m.form == "full":
        return [f"return ondel_msg_decode({d}, rec, buf, len, alloc, ctx, flags);",
                f"return ondel_msg_encode({d}, rec, buf, len, segs, nsegs, flags);",
                f"return ondel_msg_duplicate({d}, dst, src, alloc, ctx);",
                f"ondel_msg_free({d}, rec, release, ctx, flags);"]
    if m.form == "noflags":
        return [f"return ondel_msg_decode({d}, rec, buf, len, alloc, ctx, 0);",
                f"return ondel_msg_encode({d}, rec, buf, len, segs, nsegs, 0);",
                f"return ondel_msg_duplicate({d}, dst, src, alloc, ctx);",
                f"ondel_msg_free({d}, rec, release, ctx, 0);"]
    return [f"return ondel_msg_decode({d}, rec, buf, len, nullptr, nullptr, 0);",
            f"return ondel_msg_encode({d}, rec, buf, len, segs, nsegs, 0);",
            f"return ondel_msg_duplicate({d}, dst, src, nullptr, nullptr);",
            "(void)rec;\n    (void)release;\n    (void)ctx;"]


def gen_header(msgs, enums, order):
    o = ["/* Generated by tarnel_gen.py from tarnel.decl; do not edit. */",
         "#ifndef TARNEL_ONDEL_MSGS_H", "#define TARNEL_ONDEL_MSGS_H", "",
         "#include <tarnel/ondel_codec.h>", "", "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
    for en, vals in enums.items():
        o.append(f"enum ondel_{en} {{")
        for k, v in vals:
            o.append(f"    ONDEL_{en.upper()}_{k} = {v},")
        # Both ends keep every 32-bit value in range: the wire may carry
        # values this side does not know, negative ones included.
        o.append(f"    ONDEL_{en.upper()}__MIN = -0x7fffffff - 1,")
        o.append(f"    ONDEL_{en.upper()}__MAX = 0x7fffffff")
        o.append("};")
    o.append("")
    for n in order:
        o.append(f"struct ondel_{n};")
    o.append("")
    for n in topo(msgs, order):
        m = msgs[n]
        o.append(f"struct ondel_{n} {{")
        for f in m.fields:
            if f.rep:
                ct = f"struct ondel_{f.sub}" if f.sub else REP_C[f.typ]
                o.append(f"    {ct} *{f.name};")
                o.append(f"    uint32_t n_{f.name};")
            elif f.sub:
                o.append(f"    struct ondel_{f.sub} {f.name};")
            elif f.enum:
                o.append(f"    enum ondel_{f.enum} {f.name};")
            elif f.typ == "string":
                o.append(f"    char *{f.name};")
            elif f.typ == "bytes":
                o.append(f"    ondel_bytes {f.name};")
            else:
                o.append(f"    {SCALAR_C[f.typ]} {f.name};")
        o.append(f"    {has_type(m)} has_bits;")
        o.append("};")
        o.append(f"extern const struct ondel_msg_desc ondel_{n}_desc;")
        for i, f in enumerate(m.fields):
            ht = has_type(m)
            o.append(f"static inline int ondel_{n}_has_{f.name}(const struct ondel_{n} *r) "
                     f"{{ return (int)((r->has_bits >> {i}) & 1u); }}")
            o.append(f"static inline void ondel_{n}_set_has_{f.name}(struct ondel_{n} *r, int on) "
                     f"{{ r->has_bits = on ? ({ht})(r->has_bits | (({ht})1 << {i})) "
                     f": ({ht})(r->has_bits & ~(({ht})1 << {i})); }}")
        for s in sigs(m):
            o.append(s + ";")
        o.append("")
    o += ["#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]
    return "\n".join(o)


def has_words(msgs, m, prefix=""):
    out = [(prefix + "has_bits", has_type(m))]
    for f in m.fields:
        if f.sub and not f.rep:
            out += has_words(msgs, msgs[f.sub], prefix + f.name + ".")
    return out


def field_kind(f):
    if f.rep:
        kind = "ONDEL_K_REP_MSG" if f.sub else "ONDEL_K_REP_" + f.typ.upper()
        return kind, 2 if (f.sub or f.typ == "bytes") else 0
    if f.sub:
        return "ONDEL_K_MSG", 2
    if f.enum:
        return "ONDEL_K_U32", 0
    return "ONDEL_K_" + f.typ.upper(), {"string": 2, "bytes": 2, "fixed32": 5}.get(f.typ, 0)


def fast_protos(order):
    o = []
    for n in order:
        o.append(f"static int32_t ondel_{n}_dec(void *vrec, const uint8_t *p, const uint8_t *end, "
                 f"const struct ondel_dec_ctx *c, int zeroed);")
        o.append(f"static uint8_t *ondel_{n}_wr(const void *vrec, uint8_t *o, uint8_t *end, size_t slack);")
    return o


def fast_decoder(msgs, m):
    """The message's decoder: one case per declared tag, the engine's rules."""
    n = m.name
    # Small messages (addresses, prefixes) are decoded inside their parent.
    attr = "__attribute__((always_inline)) inline " if len(m.fields) <= 4 else ""
    o = [f"static {attr}int32_t ondel_{n}_dec(void *vrec, const uint8_t *p, const uint8_t *end, "
         f"const struct ondel_dec_ctx *c, int zeroed)", "{",
         f"    auto *r = static_cast<struct ondel_{n} *>(vrec);",
         "    if (!zeroed)", "        ondel_fast::clear(r, sizeof *r);",
         "    const uint8_t *hard = c->buf_end;", "    uint64_t has = 0;", "    uint64_t v;",
         "    while (p < end) {", "        uint32_t tag;",
         "        if (__builtin_expect(*p < 0x80, 1)) {", "            tag = *p++;",
         "        } else if (end - p >= 2 && p[1] < 0x80) {",
         "            tag = (p[0] & 0x7fu) | static_cast<uint32_t>(p[1]) << 7;", "            p += 2;",
         "        } else {",
         "            if (ondel_fast::rd_varint_in(p, end, hard, v))",
         "                return ondel_fast::done(r, has, -1);", "            tag = static_cast<uint32_t>(v);", "        }", "        switch (tag) {"]
    tags = [f.num << 3 | field_kind(f)[1] for f in m.fields]

    def next_field(i):
        # The encoder writes the fields in declaration order: the next tag is
        # most often that of one of the next few fields, tested here by
        # direct branches of their own rather than the one shared dispatch.
        # Three at most: the compiler joins four such tests into a jump
        # table, and that indirect branch, one per field, was predicted well
        # only at some of the addresses the library loads at (a decode ran
        # up to a quarter slower at the others).
        out = []
        for j in range(i + 1, i + 4):
            if j < len(m.fields) and tags[j] < 0x80:
                out.append(f"            if (p < end && *p == {tags[j]}) {{")
                out.append("                p++;")
                out.append(f"                goto f{j};")
                out.append("            }")
        return out + ["            continue;"]

    for i, f in enumerate(m.fields):
        kind, wire = field_kind(f)
        bit = f"(uint64_t{{1}} << {i})"
        o.append(f"        case {f.num << 3 | wire}:")
        if i and tags[i] < 0x80:
            o.append(f"        f{i}:")
        if f.rep:
            o.append(f"            if (has & {bit}) {{")
            o.append("                return ondel_fast::done(r, has, -1);")
            o.append("            }")
            o.append("            {")
            fd = f"&ondel_{n}_fields[{i}]"
            args = f"r->{f.name}, r->n_{f.name}, p, end, hard, *c"
            if f.sub:
                call = f"ondel_fast::message_run<{f.num << 3 | wire}>({fd}, r, {args}, ondel_{f.sub}_dec)"
            elif f.typ == "bytes":
                call = f"ondel_fast::read_run({fd}, r, p, end, *c)"
            else:
                call = f"ondel_fast::number_run<{REP_C[f.typ]}, {f.num << 3 | wire}>({fd}, r, {args})"
            o.append(f"                ondel_fast::Step st = {call};")
            o.append("                p = st.p;")
            o.append("                if (int32_t rc = st.rc)")
            o.append("                    return ondel_fast::done(r, has, rc);")
            o.append("            }")
            o.append(f"            has |= {bit};")
            o += next_field(i)
            continue
        if kind in ("ONDEL_K_U32", "ONDEL_K_U64", "ONDEL_K_BOOL"):
            o.append("            if (ondel_fast::rd_varint_in(p, end, hard, v)) {")
            o.append("                return ondel_fast::done(r, has, -1);")
            o.append("            }")
            if f.enum:
                o.append("            {")
                o.append("                uint32_t e = static_cast<uint32_t>(v);")
                o.append(f"                memcpy(&r->{f.name}, &e, 4);")
                o.append("            }")
            elif kind == "ONDEL_K_U32":
                o.append(f"            r->{f.name} = static_cast<uint32_t>(v);")
            elif kind == "ONDEL_K_U64":
                o.append(f"            r->{f.name} = v;")
            else:
                o.append(f"            r->{f.name} = v != 0;")
        elif kind == "ONDEL_K_FIXED32":
            o.append("            if (end - p < 4) {")
            o.append("                return ondel_fast::done(r, has, -1);")
            o.append("            }")
            o.append(f"            r->{f.name} = ondel_fast::load_le32(p);")
            o.append("            p += 4;")
        elif kind == "ONDEL_K_STRING":
            o.append("            {")
            o.append(f"                ondel_fast::Step st = ondel_fast::read_string(r->{f.name}, has & {bit}, p, end, *c);")
            o.append("                p = st.p;")
            o.append("                if (int32_t rc = st.rc)")
            o.append("                    return ondel_fast::done(r, has, rc);")
            o.append("            }")
        elif kind == "ONDEL_K_BYTES":
            o.append("            {")
            o.append(f"                ondel_fast::Step st = ondel_fast::read_bytes_field(r->{f.name}, has & {bit}, p, end, *c);")
            o.append("                p = st.p;")
            o.append("                if (int32_t rc = st.rc)")
            o.append("                    return ondel_fast::done(r, has, rc);")
            o.append("            }")
        else:
            sub = msgs[f.sub]
            o.append("            {")
            o.append("                const uint8_t *s;")
            o.append("                if (ondel_fast::rd_slice_in(p, end, hard, s, v)) {")
            o.append("                    return ondel_fast::done(r, has, -1);")
            o.append("                }")
            o.append(f"                bool again = (has & {bit}) != 0;")
            if sub.ptr:
                o.append(f"                if (int32_t rc = again ? ondel_fast::msg_again(&ondel_{f.sub}_desc, &r->{f.name}, *c) : 0)")
                o.append("                    return ondel_fast::done(r, has, rc);")
            o.append(f"                if (int32_t rc = ondel_{f.sub}_dec(&r->{f.name}, s, s + v, c, !again))")
            o.append("                    return ondel_fast::done(r, has, rc);")
            o.append("            }")
        o.append(f"            has |= {bit};")
        o += next_field(i)
    o += ["        default: {",
          f"            ondel_fast::Step st = ondel_fast::other_field(&ondel_{n}_desc, tag, p, end);",
          "            p = st.p;", "            if (st.rc)",
          "                return ondel_fast::done(r, has, st.rc);", "            continue;", "        }", "        }", "    }",
          "    return ondel_fast::done(r, has, 0);", "}"]
    return o


def fast_writer(msgs, m):
    """The message's writer: the fields in declaration order, the engine's rules."""
    n = m.name
    o = [f"static uint8_t *ondel_{n}_wr(const void *vrec, uint8_t *o, uint8_t *end, size_t slack)", "{",
         f"    const auto *r = static_cast<const struct ondel_{n} *>(vrec);",
         "    uint64_t has = r->has_bits;", "    (void)slack;"]
    for i, f in enumerate(m.fields):
        kind, wire = field_kind(f)
        tag = f.num << 3 | wire
        bit = f"(uint64_t{{1}} << {i})"
        fail = "            return nullptr;"
        if f.rep:
            o.append(f"    if ((has & {bit}) && r->n_{f.name} && r->{f.name}) {{")
            if f.sub:
                call = (f"ondel_fast::w_rep_msg<{tag}>(o, end, r->{f.name}, r->n_{f.name}, slack, "
                        f"ondel_{f.sub}_wr)")
            elif f.typ == "bytes":
                call = f"ondel_fast::w_rep_bytes<{tag}>(o, end, r->{f.name}, r->n_{f.name}, slack)"
            else:
                call = f"ondel_fast::w_rep_varints<{tag}>(o, end, r->{f.name}, r->n_{f.name})"
            o += [f"        if (!(o = {call}))", fail.replace("            ", "            "), "    }"]
            continue
        if f.sub:
            words = [w for w, _ in has_words(msgs, msgs[f.sub], f.name + ".")]
            cond = " || ".join([f"(has & {bit})"] + [f"r->{w}" for w in words])
            o.append(f"    if ({cond}) {{")
            o.append(f"        if (!(o = ondel_fast::w_msg<{tag}>(o, end, &r->{f.name}, (has & {bit}) != 0, slack, "
                     f"ondel_{f.sub}_wr)))")
            o.append(fail)
            o.append("    }")
            continue
        if f.enum:
            val = f"ondel_fast_enum(&r->{f.name})"
        else:
            val = f"r->{f.name}"
        call = {"ONDEL_K_U32": f"ondel_fast::w_varint<{tag}>(o, end, {val})",
                "ONDEL_K_U64": f"ondel_fast::w_varint<{tag}>(o, end, {val})",
                "ONDEL_K_BOOL": f"ondel_fast::w_bool<{tag}>(o, end, {val})",
                "ONDEL_K_FIXED32": f"ondel_fast::w_fixed32<{tag}>(o, end, {val})",
                "ONDEL_K_STRING": f"ondel_fast::w_string<{tag}>(o, end, {val}, slack)",
                "ONDEL_K_BYTES": f"ondel_fast::w_payload<{tag}>(o, end, {val}.data, {val}.len, slack)"}[kind]
        o += [f"    if ((has & {bit}) && !(o = {call}))", "        return nullptr;"]
    o += ["    return o;", "}"]
    return o


def gen_source(msgs, enums, order):
    o = ["/* Generated by tarnel_gen.py from tarnel.decl; do not edit. */",
         "#include <cstddef>", "#include <cstring>", "#include <tarnel/ondel_msgs.h>", "",
         "#include \"ondel_fast.h\"", "",
         "static inline uint32_t ondel_fast_enum(const void *m)", "{", "    uint32_t v;",
         "    memcpy(&v, m, 4);", "    return v;", "}", ""]
    o += fast_protos(order)
    o.append("")
    for en in enums:
        o.append(f"static_assert(sizeof(enum ondel_{en}) == 4, \"enum members are 32-bit\");")
    for n in order:
        m = msgs[n]
        r = f"struct ondel_{n}"
        mx = max(f.num for f in m.fields)
        idx = [-1] * (mx + 1)
        for i, f in enumerate(m.fields):
            idx[f.num] = i
        o.append(f"static const int8_t ondel_{n}_idx[] = {{{', '.join(map(str, idx))}}};")
        o.append(f"static const struct ondel_field_desc ondel_{n}_fields[] = {{")
        for i, f in enumerate(m.fields):
            kind, wire = field_kind(f)
            cnt = f"offsetof({r}, n_{f.name})" if f.rep else "0"
            sub = f"&ondel_{f.sub}_desc" if f.sub else "nullptr"
            tag = f.num << 3 | wire
            tb, tl = (tag, 1) if tag < 0x80 else ((tag & 0x7f | 0x80) | (tag >> 7) << 8, 2)
            o.append(f"    {{\"{f.name}\", {f.num}, {kind}, {wire}, {i}, offsetof({r}, {f.name}), {cnt}, {sub}, "
                     f"{tb}, {tl}}},")
        o.append("};")
        kinds = [field_kind(f) for f in m.fields]
        kmask = {}
        for i, (k, _) in enumerate(kinds):
            kmask[k] = kmask.get(k, 0) | 1 << i
        tag2_mask = sum(1 << i for i, f in enumerate(m.fields) if (f.num << 3 | kinds[i][1]) >= 0x80)
        sub_words = []
        for i, f in enumerate(m.fields):
            if f.sub and not f.rep:
                sub_words += [(path, t, i) for path, t in has_words(msgs, msgs[f.sub], f.name + ".")]
        widths = ("uint8_t", "uint16_t", "uint32_t", "uint64_t")
        sub_words.sort(key=lambda w: widths.index(w[1]))
        counts = [sum(1 for w in sub_words if w[1] == t) for t in widths]
        if sub_words:
            o.append(f"static const struct ondel_sub_word ondel_{n}_sub_words[] = {{")
            for path, t, i in sub_words:
                o.append(f"    {{offsetof({r}, {path}), {i}}},")
            o.append("};")
        words = has_words(msgs, m)
        msg_mask = sum(1 << i for i, f in enumerate(m.fields) if f.sub and not f.rep)
        ptr_mask = sum(1 << i for i, f in enumerate(m.fields)
                       if f.rep or f.typ in ("string", "bytes") or (f.sub and msgs[f.sub].ptr))
        o.append(f"static const struct ondel_has_word ondel_{n}_words[] = {{")
        for path, t in words:
            o.append(f"    {{offsetof({r}, {path}), sizeof({t})}},")
        o.append("};")
        o.append(f"extern \"C\" const struct ondel_msg_desc ondel_{n}_desc = {{\"{n}\", sizeof({r}), "
                 f"{len(m.fields)}, offsetof({r}, has_bits), sizeof((({r} *)nullptr)->has_bits), "
                 f"{int(m.ptr)}, {int(m.byt)}, {int(m.own_bytes)}, {int(m.nested)}, {mx}, "
                 f"ondel_{n}_idx, ondel_{n}_fields, {len(words)}, ondel_{n}_words, {msg_mask}ull, {ptr_mask}ull, "
                 f"{kmask.get('ONDEL_K_U32', 0)}ull, {kmask.get('ONDEL_K_U64', 0)}ull, "
                 f"{kmask.get('ONDEL_K_BOOL', 0)}ull, {kmask.get('ONDEL_K_FIXED32', 0)}ull, {tag2_mask}ull, "
                 f"{f'ondel_{n}_sub_words' if sub_words else 'nullptr'}, {{{', '.join(map(str, counts))}}}, "
                 f"ondel_{n}_dec, ondel_{n}_wr}};")
        for s, b in zip(sigs(m), bodies(m)):
            o.append(f"extern \"C\" {s}\n{{\n    {b}\n}}")
        o.append("")
    o.append("extern \"C\" const struct ondel_msg_desc *const ondel_all_descs[] = {")
    for n in order:
        o.append(f"    &ondel_{n}_desc,")
    o.append("};")
    o.append(f"extern \"C\" const size_t ondel_all_descs_count = {len(order)};")
    for n in order:
        o.append("")
        o += fast_decoder(msgs, msgs[n])
        o.append("")
        o += fast_writer(msgs, msgs[n])
    return "\n".join(o) + "\n"


def gen_proto(msgs, order):
    o = ['syntax = "proto2";', "package tarnel_oracle;", ""]
    for n in order:
        o.append(f"message {n} {{")
        for f in msgs[n].fields:
            t = f.sub if f.sub else ("uint32" if f.enum else PROTO_T[f.typ])
            lab = "repeated" if f.rep else "optional"
            opt = " [packed = false]" if f.rep and not f.sub and f.typ != "bytes" else ""
            o.append(f"  {lab} {t} {f.name} = {f.num}{opt};")
        o.append("}")
    return "\n".join(o) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("decl")
    ap.add_argument("--header")
    ap.add_argument("--source")
    ap.add_argument("--proto")
    ap.add_argument("--names", help="write the exported operation names to this file")
    a = ap.parse_args()
    msgs, enums, order = parse(a.decl)
    check(msgs, enums)
    if a.header:
        open(a.header, "w").write(gen_header(msgs, enums, order))
    if a.source:
        open(a.source, "w").write(gen_source(msgs, enums, order))
    if a.proto:
        open(a.proto, "w").write(gen_proto(msgs, order))
    if a.names:
        with open(a.names, "w") as f:
            for n in order:
                for e in ("decode_ext", "encode_ext", "duplicate", "free_ext"):
                    f.write(f"ondel_{n}_{e}\n")


if __name__ == "__main__":
    main()
