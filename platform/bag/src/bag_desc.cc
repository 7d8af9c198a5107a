// Descriptions: parsing, native layout, registration and the shared
// registry of descriptions under the runtime root.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bag_internal.h"
#include "plat_cursor.h"
#include "plat_io.h"
#include "plat_root.h"

namespace bag_internal {

namespace {

// Bounds how deeply types may nest, so a long run of opening brackets in the text can't recurse
// until the stack is exhausted.
constexpr int kMaxDepth = 32;

// Recursive-descent reader over the bytes from p up to end. Methods return false on bad input and
// may leave p part way through it, so the caller has to give up on the whole text and not retry
// from there.
struct Parser {
    const char *p;
    const char *end;
    int depth = 0;

    bool eat(char c)
    {
        if (p < end && *p == c) {
            p++;
            return true;
        }
        return false;
    }
    bool num(uint64_t *v)
    {
        if (p >= end || *p < '0' || *p > '9')
            return false;
        uint64_t x = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            x = x * 10 + static_cast<uint64_t>(*p++ - '0');
            // Checking after each digit keeps x small enough that the next multiplication can't
            // overflow. 16777216 is still accepted and 16777217 is not.
            if (x > (1u << 24))
                return false;
        }
        *v = x;
        return true;
    }
    // Skips an optional two-character suffix such as "%h". It is accepted but not stored, so it
    // has no effect on the layout.
    void hint()
    {
        if (p + 1 < end && *p == '%' && strchr("hXsS", p[1]))
            p += 2;
    }
    bool type(Type *t)
    {
        // A failure here leaves depth raised, which is harmless because parse stops at the first
        // false. On success depth is back to its old value, so one Parser can serve all records.
        if (++depth > kMaxDepth)
            return false;
        bool ok = type1(t);
        depth--;
        return ok;
    }
    bool type1(Type *t)
    {
        if (p >= end)
            return false;
        uint64_t n = 0;
        bool has_n = false;
        // A leading number is a count and belongs to the letter after it. In "16x" it gives n =
        // 16, while letters that take no count reject it through has_n.
        if (*p >= '0' && *p <= '9') {
            if (!num(&n))
                return false;
            has_n = true;
        }
        if (p >= end)
            return false;
        char c = *p++;
        t->k = c;
        t->n = n;
        switch (c) {
        case 's':
            hint();
            return true;
        case 'x':
            if (!has_n || n == 0)
                return false;
            hint();
            return true;
        case 'A':
            if (!has_n || n == 0 || !eat('('))
                return false;
            t->inner = std::make_unique<Type>();
            return type(t->inner.get()) && eat(')');
        case 'p':
        case 'a':
            if (has_n || !eat('('))
                return false;
            t->inner = std::make_unique<Type>();
            return type(t->inner.get()) && eat(')');
        case '$': {
            uint64_t r;
            if (has_n || !num(&r))
                return false;
            t->rec = static_cast<int>(r);
            // The dot is optional and ends the record number. Without it "$2.16x" would run
            // together and be read as a reference to record 216.
            eat('.');
            return true;
        }
        case '?':
            // Union arms are "key:type" separated by commas, after an opening "(,". For example
            // "?(,1:D,?:v)" gives key 1 holding a D, and a default arm with no data.
            if (has_n || !eat('(') || !eat(','))
                return false;
            for (;;) {
                Arm a;
                if (eat('?')) {
                    a.dflt = true;
                } else {
                    bool neg = eat('-');
                    uint64_t k;
                    if (!num(&k))
                        return false;
                    a.key = neg ? -static_cast<int64_t>(k) : static_cast<int64_t>(k);
                }
                if (!eat(':'))
                    return false;
                // An arm written as v keeps a null type, which lay skips when it sizes the union.
                if (!eat('v')) {
                    eat('P');
                    a.t = std::make_unique<Type>();
                    if (!type(a.t.get()))
                        return false;
                }
                t->arms.push_back(std::move(a));
                if (eat(')'))
                    return true;
                if (!eat(','))
                    return false;
            }
        case 'C': case 'c': case 'I': case 'D': case 'd': case 'b': case 'N': case 'e':
        case 'H': case 'h': case 'y': case 'v':
            if (has_n)
                return false;
            hint();
            return true;
        default:
            return false;
        }
    }
};

// Rounds v up to a multiple of a, which must not be zero: up(5, 8) is 8 and up(8, 8) stays 8.
uint64_t up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

bool lay_rec(Desc *d, Rec &r, int depth);

// Fills in size and align for a type and whatever it contains. It recurses with lay_rec, since a
// type may embed a record and a record is made of types.
bool lay(Desc *d, Type &t, int depth)
{
    switch (t.k) {
    case 'C': case 'c': t.size = 1; t.align = 1; return true;
    case 'I': t.size = 2; t.align = 2; return true;
    case 'D': case 'd': case 'b': case 'N': case 'e': t.size = 4; t.align = 4; return true;
    case 'H': case 'h': case 's': t.size = 8; t.align = 8; return true;
    case 'v': t.size = 0; t.align = 1; return true;
    case 'x': t.size = t.n; t.align = t.n == 16 ? 8 : 1; return true;
    case 'y': t.size = 16; t.align = 8; return true;
    case 'p': case 'a':
        // The target's layout is needed to walk it, not to place the pointer.
        t.size = t.k == 'p' ? 8 : 16;
        t.align = 8;
        // A pointer straight back to a record still being laid out is fine, because only the
        // pointer's own size matters. That lets "$1=Dp($1);" work, with D at 0 and the pointer at
        // 8. The count test comes first because indexing recs with an unknown number would insert
        // an empty record.
        if (t.inner->k == '$')
            return d->recs.count(t.inner->rec) && (d->recs[t.inner->rec].state == 1 || lay(d, *t.inner, depth + 1));
        return lay(d, *t.inner, depth + 1);
    case 'A':
        if (!lay(d, *t.inner, depth + 1))
            return false;
        t.align = t.inner->align;
        t.size = t.inner->size * t.n;
        // Testing the limit at each array level stops nested counts from multiplying up unchecked.
        return t.size <= BAG_RECORD_MAX;
    case '$': {
        auto it = d->recs.find(t.rec);
        if (it == d->recs.end() || !lay_rec(d, it->second, depth + 1))
            return false;
        t.size = it->second.size;
        t.align = it->second.align;
        return true;
    }
    case '?': {
        // The union starts with a 4-byte slot, followed by the arms, which all share one offset.
        // With arms D and H the alignment is 8, so arm_off is 8 and the size 16. With only a D
        // they are 4 and 8, and with no data at all the size is 4.
        uint64_t a = 4, s = 0;
        for (auto &arm : t.arms) {
            if (!arm.t)
                continue;
            if (!lay(d, *arm.t, depth + 1))
                return false;
            a = std::max(a, arm.t->align);
            s = std::max(s, arm.t->size);
        }
        t.arm_off = up(4, a);
        t.align = a;
        t.size = up(t.arm_off + s, a);
        return true;
    }
    }
    return false;
}

// Places the fields in order, each at the next multiple of its alignment. State goes from 0 to 1
// while the record is in progress and to 2 when done, so a record reached by several paths is
// computed once. Fields D, H, C land at 0, 8 and 16, and the end at 17 is rounded up to a size of
// 24.
bool lay_rec(Desc *d, Rec &r, int depth)
{
    if (r.state == 2)
        return true;
    if (r.state == 1 || depth > 64)
        return false;  // a record embedded in itself
    r.state = 1;
    uint64_t off = 0, align = 1;
    r.off.clear();
    for (auto &f : r.fields) {
        if (!lay(d, f, depth))
            return false;
        off = up(off, f.align);
        r.off.push_back(off);
        off += f.size;
        align = std::max(align, f.align);
        if (off > BAG_RECORD_MAX)
            return false;
    }
    r.align = align;
    r.size = up(off, align);
    r.state = 2;
    return true;
}

}  // namespace

// Lists field offsets in order, with a second entry for the 8-byte second half of a and y and for
// the arm data of a union. The record "$1=Da(C)?(,1:H);" gives 0, 8, 16, 24, 32. The record must
// already be laid out, as r.off and arm_off are read here.
std::vector<uint64_t> offset_table(const Rec &r)
{
    std::vector<uint64_t> v;
    for (size_t i = 0; i < r.fields.size(); i++) {
        const Type &f = r.fields[i];
        v.push_back(r.off[i]);
        if (f.k == 'a' || f.k == 'y')
            v.push_back(r.off[i] + 8);
        else if (f.k == '?')
            v.push_back(r.off[i] + f.arm_off);
    }
    return v;
}

// Reads records of the form "$1=...;" and then lays them all out. The first record in the text
// becomes the top one. On an error out may be partly filled and should be dropped, as get does.
zumet parse(const char *text, Desc *out)
{
    if (!text)
        return BAG_ERR_BAD_DESC;
    // The scan is capped, so a text of 1 MiB or more is refused without looking for its end.
    size_t len = strnlen(text, 1u << 20);
    if (len >= (1u << 20))
        return BAG_ERR_BAD_DESC;
    Parser ps{text, text + len};
    bool first = true;
    while (ps.p < ps.end) {
        uint64_t num;
        if (!ps.eat('$') || !ps.num(&num) || !ps.eat('='))
            return BAG_ERR_BAD_DESC;
        Rec r;
        r.num = static_cast<int>(num);
        r.list = ps.eat('L');
        while (!ps.eat(';')) {
            ps.eat('P');
            Type t;
            if (!ps.type(&t))
                return BAG_ERR_BAD_DESC;
            r.fields.push_back(std::move(t));
            if (r.fields.size() > 4096)
                return BAG_ERR_BAD_DESC;
        }
        // A second definition of the same number is an error, so that it can't silently replace
        // the first.
        if (out->recs.count(r.num))
            return BAG_ERR_BAD_DESC;
        if (first)
            out->top = r.num;
        first = false;
        out->recs[r.num] = std::move(r);
    }
    // Text with no records leaves top unset, so it is refused here.
    if (first)
        return BAG_ERR_BAD_DESC;
    // Layout waits until all records are read, because a field may refer to a record defined
    // further on.
    for (auto &kv : out->recs)
        if (!lay_rec(out, kv.second, 0))
            return BAG_ERR_BAD_DESC;
    return 0;
}

namespace {
// Guards both g_parsed and g_reg. It is not recursive, so code holding it must not call get.
std::mutex g_mu;
std::map<std::string, std::unique_ptr<Desc>> *g_parsed = new std::map<std::string, std::unique_ptr<Desc>>();
}  // namespace

// Returns the parsed form of a description, keyed by its type text, so descriptions with equal
// text share one Desc. Entries are not removed, so the pointer stays valid after the lock is
// released. A failed parse is not stored and will be tried again on the next call.
const Desc *get(const bag_desc_t *d, zumet *st)
{
    if (!d || !d->desc_types || !d->name) {
        *st = BAG_ERR_BAD_DESC;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_parsed->find(d->desc_types);
    if (it != g_parsed->end()) {
        *st = 0;
        return it->second.get();
    }
    auto p = std::make_unique<Desc>();
    *st = parse(d->desc_types, p.get());
    if (*st)
        return nullptr;
    // Taken before the move, which empties p but leaves the Desc at the same address.
    const Desc *r = p.get();
    (*g_parsed)[d->desc_types] = std::move(p);
    return r;
}

}  // namespace bag_internal

using namespace bag_internal;

// ---- The unnamed form ----

extern "C" zumet bag_desc_unnamed(const char *named, char **out)
{
    if (!named || !out)
        return BAG_ERR_BAD_DESC;
    std::string s = named, r;
    // 1: union tags "<...>"; 2: enumeration names "[...]"; 3: a "{name}"
    // right before "$<k>" goes and the number gets a "."; 4: other names.
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '<' || c == '[') {
            size_t j = s.find(c == '<' ? '>' : ']', i);
            if (j == std::string::npos)
                return BAG_ERR_BAD_DESC;
            i = j + 1;
        } else if (c == '{') {
            size_t j = s.find('}', i);
            if (j == std::string::npos)
                return BAG_ERR_BAD_DESC;
            i = j + 1;
            // Only a name directly before "$" marks a reference, so only then is the dot added. A
            // name after the number, as in a definition, just disappears and leaves "$1=" in the
            // form parse expects.
            if (i < s.size() && s[i] == '$') {
                size_t k = i + 1;
                while (k < s.size() && s[k] >= '0' && s[k] <= '9')
                    k++;
                r += s.substr(i, k - i);
                r += '.';
                i = k;
            }
        } else {
            r += c;
            i++;
        }
    }
    *out = strdup(r.c_str());
    return *out ? 0 : BAG_ERR_NO_MEMORY;
}

// ---- Registration ----

namespace {

// The name becomes part of a file name in registry_file. Refusing slashes and a leading dot keeps
// it to a single path component, and refusing "@" keeps the major number separable.
bool valid_name(const char *n)
{
    if (!n || !*n || strlen(n) >= BAG_NAME_MAX)
        return false;
    // The cast matters because isalnum is undefined for negative char values.
    for (const char *p = n; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-' && *p != '.')
            return false;
    return n[0] != '.';
}

// Backs a description read from disk. The pointers in d refer to the strings beside it, so the
// object must not be moved or copied once they are set: short strings may be stored inside the
// object itself.
struct Owned {
    std::string name, lib, named, types;
    bag_desc_t d{};
};

// The batch belongs to one thread, so start, register and end or abort must all be called from the
// same one.
thread_local bool t_batch = false;
thread_local std::vector<const bag_desc_t *> t_pending;
// Registered descriptions: (name, major) -> description; values live for
// the process.
std::map<std::pair<std::string, uint32_t>, const bag_desc_t *> *g_reg =
    new std::map<std::pair<std::string, uint32_t>, const bag_desc_t *>();

// Gives the path of an entry under the runtime root, such as "/var/lib/bag/demo@2" before mapping,
// or an empty string if the mapping fails.
std::string registry_file(const std::string &name, uint32_t major)
{
    char buf[PLAT_PATH_MAX];
    std::string p = "/var/lib/bag/" + name + "@" + std::to_string(major);
    if (plat_path(p.c_str(), buf, sizeof buf) != 0)
        return "";
    return buf;
}

// Appends a 4-byte length and then the bytes without a terminator. A null string is written as
// length 0, so it reads back as an empty one.
void put_str(std::string &b, const char *s)
{
    std::string v = s ? s : "";
    uint32_t n = static_cast<uint32_t>(v.size());
    b.append(reinterpret_cast<const char *>(&n), 4);
    b += v;
}

// Writes one registry entry. The order of the fields here has to match the order in which load
// reads them.
bool publish(const bag_desc_t *d)
{
    std::string file = registry_file(d->name, d->major);
    if (file.empty() || plat_mkdirs_for(file.c_str()) != 0)
        return false;
    std::string b = "BAGDESC1";
    b.append(reinterpret_cast<const char *>(&d->major), 4);
    b.append(reinterpret_cast<const char *>(&d->minor), 4);
    put_str(b, d->name);
    put_str(b, d->desc_lib);
    put_str(b, d->desc);
    put_str(b, d->desc_types);
    return plat_replace_file(file.c_str(), b.data(), b.size(), 0644, 0) == 0;
}

}  // namespace

extern "C" zumet bag_register_start(void)
{
    if (t_batch)
        return BAG_ERR_STATE;
    t_batch = true;
    t_pending.clear();
    return 0;
}

// Checks a description and queues it; nothing is visible to others until bag_register_end. The
// pointer itself is kept, so the description and its strings must outlive the process's use of the
// registry.
extern "C" zumet bag_register(const bag_desc_t *d)
{
    if (!t_batch)
        return BAG_ERR_STATE;
    if (!d || d->format != 1 || !valid_name(d->name) || !d->desc_types)
        return BAG_ERR_BAD_DESC;
    zumet st;
    const Desc *p = get(d, &st);
    if (!p)
        return st;
    if (d->desc) {
        char *u = nullptr;
        st = bag_desc_unnamed(d->desc, &u);
        // If stripping failed, u is still null: the comparison is then skipped and free does
        // nothing.
        bool same = st == 0 && strcmp(u, d->desc_types) == 0;
        free(u);
        if (!same)
            return BAG_ERR_BAD_DESC;
    }
    if (d->layout) {
        const Rec &top = p->recs.at(p->top);
        // nested counts the records other than the top one, hence the minus one.
        if (d->layout->nested != p->recs.size() - 1 || d->layout->size != top.size)
            return BAG_ERR_BAD_DESC;
        if (d->layout->offsets) {
            // The loop runs over the computed table, so the caller's array must hold at least that
            // many entries, including the extra ones for a, y and unions.
            auto offs = offset_table(top);
            for (size_t i = 0; i < offs.size(); i++)
                if (d->layout->offsets[i] != offs[i])
                    return BAG_ERR_BAD_DESC;
        }
    }
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_reg->find({d->name, d->major});
        // Registering the same name and major again is allowed when the type text is equal.
        // Different text would give one key two layouts.
        if (it != g_reg->end() && it->second != d && strcmp(it->second->desc_types, d->desc_types) != 0)
            return BAG_ERR_MISMATCH;
    }
    t_pending.push_back(d);
    return 0;
}

extern "C" zumet bag_register_end(void)
{
    if (!t_batch)
        return BAG_ERR_STATE;
    // The batch is closed and emptied before any writing, so after an I/O error the thread can
    // start a new one.
    t_batch = false;
    std::vector<const bag_desc_t *> pending;
    pending.swap(t_pending);
    // All files are written before the lock is taken, which keeps file access out of g_mu. If one
    // fails, none of the batch enters g_reg.
    for (auto *d : pending)
        if (!publish(d))
            return BAG_ERR_IO;
    std::lock_guard<std::mutex> g(g_mu);
    for (auto *d : pending)
        (*g_reg)[{d->name, d->major}] = d;
    return 0;
}

extern "C" zumet bag_register_abort(void)
{
    if (!t_batch)
        return BAG_ERR_STATE;
    t_batch = false;
    t_pending.clear();
    return 0;
}

// ---- Lookup by name ----

namespace {

bool get_str(plat_cursor *c, std::string *s)
{
    uint32_t n;
    const uint8_t *p;
    if (cursor_get_u32_le(c, &n) || n > (1u << 20) || cursor_get_span(c, &p, n))
        return false;
    s->assign(reinterpret_cast<const char *>(p), n);
    // An embedded zero byte is refused because these strings are later used through c_str, where
    // it would cut them short.
    return s->find('\0') == std::string::npos;
}

const bag_desc_t *load(const std::string &name, uint32_t major)
{
    std::string file = registry_file(name, major);
    // An empty path from registry_file simply fails to open. O_NOFOLLOW refuses an entry whose
    // last path component is a symbolic link.
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string data;
    char buf[65536];
    ssize_t n;
    // Reading stops once 4 MiB have been gathered, which bounds the memory used for an oversized
    // file.
    while ((n = read(fd, buf, sizeof buf)) > 0 && data.size() < (4u << 20))
        data.append(buf, static_cast<size_t>(n));
    close(fd);
    plat_cursor c;
    cursor_init(&c, data.data(), data.size());
    const uint8_t *magic;
    auto o = std::make_unique<Owned>();
    uint32_t maj, min;
    // The stored name and major must match the ones asked for, so a renamed or copied file isn't
    // served under another key. Each check relies on the ones before it, as the cursor moves
    // forward through the data.
    if (cursor_get_span(&c, &magic, 8) || memcmp(magic, "BAGDESC1", 8) || cursor_get_u32_le(&c, &maj) ||
        cursor_get_u32_le(&c, &min) || !get_str(&c, &o->name) || !get_str(&c, &o->lib) || !get_str(&c, &o->named) ||
        !get_str(&c, &o->types) || cursor_end(&c) || maj != major || o->name != name)
        return nullptr;
    o->d.format = 1;
    o->d.name = o->name.c_str();
    o->d.major = maj;
    o->d.minor = min;
    o->d.desc_lib = o->lib.c_str();
    o->d.desc = o->named.c_str();
    o->d.desc_types = o->types.c_str();
    zumet st;
    // Parses the types now, so that a description that can't be laid out isn't returned.
    if (!get(&o->d, &st))
        return nullptr;
    return &o.release()->d;  // kept for the life of the process
}

}  // namespace

// Looks in memory first and then in the registry files. A miss is not remembered, so an entry
// published later can still be found.
extern "C" const bag_desc_t *bag_lookup(const char *name, uint32_t major)
{
    if (!valid_name(name))
        return nullptr;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_reg->find({name, major});
        if (it != g_reg->end())
            return it->second;
    }
    // Must run without the lock, because load calls get, which takes g_mu.
    const bag_desc_t *d = load(name, major);
    if (!d)
        return nullptr;
    std::lock_guard<std::mutex> g(g_mu);
    auto &slot = (*g_reg)[{name, major}];
    // Another thread may have filled the slot during the load. The first one stays, so all callers
    // receive the same pointer.
    if (!slot)
        slot = d;
    return slot;
}

extern "C" zumet bag_record_layout(const bag_desc_t *d, uint32_t rec, uint64_t *size, uint64_t *align,
                                   uint64_t *offsets, uint32_t max, uint32_t *noffsets)
{
    zumet st;
    const Desc *p = get(d, &st);
    if (!p)
        return st;
    // Record 0 stands for the top record, so that number can't be used to ask for a record defined
    // as "$0".
    auto it = p->recs.find(rec ? static_cast<int>(rec) : p->top);
    if (it == p->recs.end())
        return BAG_ERR_NOT_REGISTERED;
    if (size)
        *size = it->second.size;
    if (align)
        *align = it->second.align;
    auto offs = offset_table(it->second);
    // Reports the full count even when max is smaller, so a caller can ask with null offsets first
    // and then size its array.
    if (noffsets)
        *noffsets = static_cast<uint32_t>(offs.size());
    for (size_t i = 0; offsets && i < offs.size() && i < max; i++)
        offsets[i] = offs[i];
    return 0;
}
