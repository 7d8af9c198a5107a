// Encoding, decoding and release of records.
//
// Wire form (little-endian): "BG", version 1, name length, name, major,
// minor, then the top record's fields in order: integers at their width;
// a text as u32 length and bytes (all ones: no text); <n>x as n bytes; y and
// a() as a u32 count and the elements; p() as a presence byte and the
// target; <n>A() as n elements; a union as its u32 discriminator and the
// selected arm. The one link of a list element is a presence byte and the
// next element follows the current one, so lists are walked, not recursed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bag_internal.h"
#include "plat_cursor.h"

using namespace bag_internal;

namespace {

// Bounds the recursion of encoding, decoding and release alike. Elements of a linked list do not
// count towards it, because they are walked in a loop.
constexpr int kMaxDepth = 256;

// An arm with a matching key wins over the default wherever the default stands in the list. The
// result is null when neither exists. Callers pass the discriminator as a signed 32-bit value, so
// 0xFFFFFFFF selects the arm with key -1.
const Arm *pick(const Type &t, int64_t disc)
{
    const Arm *dflt = nullptr;
    for (auto &a : t.arms) {
        if (a.dflt)
            dflt = &a;
        else if (a.key == disc)
            return &a;
    }
    return dflt;
}

// Index of the field that links a list element to the next one, or -1.
int link_of(const Rec &r)
{
    if (!r.list)
        return -1;
    int found = -1;
    for (size_t i = 0; i < r.fields.size(); i++) {
        const Type &f = r.fields[i];
        if (f.k == 'p' && f.inner->k == '$' && f.inner->rec == r.num) {
            // With two pointers to its own type the record is not a simple chain, so neither is
            // the link and both are followed by recursion.
            if (found >= 0)
                return -1;
            found = static_cast<int>(i);
        }
    }
    return found;
}

// Copies through memcpy, so p need not be aligned for T and no object of type T has to live there.
template <typename T> T rd(const void *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void wr(void *p, T v) { memcpy(p, &v, sizeof v); }

// Size of a plain integer kind, the same in memory and on the wire. 0 means the kind is something
// else, and callers use that as their test.
uint64_t width(char k)
{
    switch (k) {
    case 'C': case 'c': return 1;
    case 'I': return 2;
    case 'D': case 'd': case 'b': case 'N': case 'e': return 4;
    case 'H': case 'h': return 8;
    }
    return 0;
}

// A reference to a record takes its size from the record table; other types carry their own. This
// is the stride between array elements.
uint64_t type_size(const Desc &d, const Type &t)
{
    return t.k == '$' ? d.recs.at(t.rec).size : t.size;
}

// ---- Encode ----

struct Enc {
    // The encoder appends to out. Its methods answer false on failure with the reason in st, and
    // the caller then abandons the whole record.
    const Desc &d;
    std::string out;
    zumet st = 0;

    void u32(uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); }
    // Tested on entry to each field and at the end of each list element. A list that loops back on
    // itself adds at least its presence byte per round, so it ends here with BAG_ERR_TOO_LONG
    // instead of running for ever.
    bool room() { return out.size() <= BAG_RECORD_MAX || (st = BAG_ERR_TOO_LONG, false); }

    bool type(const Type &t, const uint8_t *p, int depth)
    {
        // room() may have set st already; otherwise the depth was exceeded, as happens when
        // pointers outside a list link form a cycle.
        if (depth > kMaxDepth || !room())
            return st ? false : (st = BAG_ERR_MISMATCH, false);
        if (uint64_t w = width(t.k)) {
            out.append(reinterpret_cast<const char *>(p), w);
            return true;
        }
        switch (t.k) {
        case 'v': return true;
        case 'x': out.append(reinterpret_cast<const char *>(p), t.n); return true;
        case 's': {
            const char *s = rd<const char *>(p);
            if (!s) {
                u32(UINT32_MAX);
                return true;
            }
            // The scan is bounded, so a text without an ending zero is not followed beyond
            // BAG_RECORD_MAX. A bound of 0 in the type means no limit of its own, and a text of
            // exactly t.n bytes is accepted.
            size_t n = strnlen(s, BAG_RECORD_MAX);
            if ((t.n && n > t.n) || n >= BAG_RECORD_MAX)
                return st = BAG_ERR_TOO_LONG, false;
            u32(static_cast<uint32_t>(n));
            out.append(s, n);
            return true;
        }
        case 'y': {
            // The count is at the start and the pointer at +8, with padding between. A count
            // without a pointer is refused; a null pointer with count 0 is an empty value.
            uint32_t n = rd<uint32_t>(p);
            const char *b = rd<const char *>(p + 8);
            if (n && !b)
                return st = BAG_ERR_MISMATCH, false;
            u32(n);
            out.append(b ? b : "", n);
            return room();
        }
        case 'p': {
            const uint8_t *q = rd<const uint8_t *>(p);
            out.push_back(q ? 1 : 0);
            return !q || type(*t.inner, q, depth + 1);
        }
        case 'a': {
            uint32_t n = rd<uint32_t>(p);
            const uint8_t *q = rd<const uint8_t *>(p + 8);
            if (n && !q)
                return st = BAG_ERR_MISMATCH, false;
            u32(n);
            uint64_t es = type_size(d, *t.inner);
            for (uint32_t i = 0; i < n; i++)
                if (!type(*t.inner, q + i * es, depth + 1))
                    return false;
            return true;
        }
        case 'A': {
            uint64_t es = type_size(d, *t.inner);
            for (uint64_t i = 0; i < t.n; i++)
                if (!type(*t.inner, p + i * es, depth + 1))
                    return false;
            return true;
        }
        case '$': return rec(d.recs.at(t.rec), p, depth + 1);
        case '?': {
            uint32_t disc = rd<uint32_t>(p);
            const Arm *a = pick(t, static_cast<int32_t>(disc));
            if (!a)
                return st = BAG_ERR_MISMATCH, false;
            u32(disc);
            // An arm without a type adds nothing after the discriminator.
            return !a->t || type(*a->t, p + t.arm_off, depth + 1);
        }
        }
        return st = BAG_ERR_MISMATCH, false;
    }

    // Writes a record and, for a list, the elements chained behind it. The presence byte stands
    // where the link field is, but the next element follows the last field of the current one.
    // With fields D, link, D, two elements give: D, 1, D, D, 0, D.
    bool rec(const Rec &r, const uint8_t *p, int depth)
    {
        int link = link_of(r);
        while (p) {
            const uint8_t *next = nullptr;
            for (size_t i = 0; i < r.fields.size(); i++) {
                if (static_cast<int>(i) == link) {
                    next = rd<const uint8_t *>(p + r.off[i]);
                    out.push_back(next ? 1 : 0);
                } else if (!type(r.fields[i], p + r.off[i], depth)) {
                    return false;
                }
            }
            if (!room())
                return false;
            p = next;
        }
        return true;
    }
};

// ---- Free ----

void free_type(const Desc &d, const Type &t, uint8_t *p, int depth);

// owned tells whether the block at p is itself to be freed. It is false for a record inside
// another block or supplied by the caller, and becomes true from the second list element on, since
// those were allocated singly.
void free_rec(const Desc &d, const Rec &r, uint8_t *p, int depth, bool owned)
{
    int link = link_of(r);
    while (p) {
        uint8_t *next = nullptr;
        for (size_t i = 0; i < r.fields.size(); i++) {
            if (static_cast<int>(i) == link) {
                // The link is kept in next, because the element holding it may be freed before the
                // walk moves on.
                next = rd<uint8_t *>(p + r.off[i]);
                wr<void *>(p + r.off[i], nullptr);
            } else {
                free_type(d, r.fields[i], p + r.off[i], depth);
            }
        }
        if (owned)
            free(p);
        p = next;
        owned = true;
    }
}

// Pointers and counts are cleared as their memory is released, so a second release of the same
// record finds nulls and does nothing. Depth grows in the same steps as in Dec::type, so the walk
// reaches whatever decoding could have built.
void free_type(const Desc &d, const Type &t, uint8_t *p, int depth)
{
    if (depth > kMaxDepth)
        return;
    switch (t.k) {
    case 's':
        free(rd<void *>(p));
        wr<void *>(p, nullptr);
        return;
    case 'y':
        free(rd<void *>(p + 8));
        wr<void *>(p + 8, nullptr);
        wr<uint32_t>(p, 0);
        return;
    case 'p': {
        uint8_t *q = rd<uint8_t *>(p);
        wr<void *>(p, nullptr);
        if (!q)
            return;
        // A record goes through free_rec, which frees the target and the rest of its chain.
        // Another target is emptied first and then freed, since its own pointers lie inside it.
        if (t.inner->k == '$')
            free_rec(d, d.recs.at(t.inner->rec), q, depth + 1, true);
        else {
            free_type(d, *t.inner, q, depth + 1);
            free(q);
        }
        return;
    }
    case 'a': {
        uint32_t n = rd<uint32_t>(p);
        uint8_t *q = rd<uint8_t *>(p + 8);
        uint64_t es = type_size(d, *t.inner);
        for (uint32_t i = 0; q && i < n; i++)
            free_type(d, *t.inner, q + i * es, depth + 1);
        free(q);
        wr<void *>(p + 8, nullptr);
        wr<uint32_t>(p, 0);
        return;
    }
    case 'A': {
        uint64_t es = type_size(d, *t.inner);
        for (uint64_t i = 0; i < t.n; i++)
            free_type(d, *t.inner, p + i * es, depth + 1);
        return;
    }
    case '$': free_rec(d, d.recs.at(t.rec), p, depth + 1, false); return;
    case '?': {
        // The stored discriminator decides which arm is released, so it must not have been changed
        // since the arm was filled.
        const Arm *a = pick(t, static_cast<int32_t>(rd<uint32_t>(p)));
        if (a && a->t)
            free_type(d, *a->t, p + t.arm_off, depth + 1);
        return;
    }
    }
}

// ---- Decode ----

uint64_t min_wire(const Desc &d, const Type &t, int depth)
{
    // Giving 0 here stops endless recursion through nested types and keeps the result a valid
    // lower bound.
    if (depth > 16)
        return 0;
    if (uint64_t w = width(t.k))
        return w;
    switch (t.k) {
    case 'x': return t.n;
    // These begin with a 32-bit length, count or discriminator, and may have nothing after it.
    case 's': case 'y': case 'a': case '?': return 4;
    case 'p': return 1;
    case 'A': return t.n * min_wire(d, *t.inner, depth + 1);
    case '$': {
        uint64_t s = 0;
        // Sums the smallest encoding of the fields. A record of D, s and p needs at least 4 + 4 +
        // 1 = 9 bytes, so with 90 bytes left an array of more than 10 such records is refused
        // before memory is allocated for it.
        for (auto &f : d.recs.at(t.rec).fields)
            s += f.k == 'p' ? 1 : min_wire(d, f, depth + 1);
        return s;
    }
    }
    return 0;
}

struct Dec {
    // The decoder reads from the cursor into zeroed memory. New blocks are hung into the
    // destination before nested contents are read, so after a failure free_rec can find and
    // release what was built so far.
    const Desc &d;
    plat_cursor c;
    zumet st = 0;

    bool bad() { return st = BAG_ERR_BAD_RECORD, false; }

    bool type(const Type &t, uint8_t *p, int depth)
    {
        if (depth > kMaxDepth)
            return bad();
        if (uint64_t w = width(t.k))
            return cursor_get_bytes(&c, p, w) == 0 || bad();
        switch (t.k) {
        case 'v': return true;
        case 'x': return cursor_get_bytes(&c, p, t.n) == 0 || bad();
        case 's': {
            uint32_t n;
            const uint8_t *s;
            if (cursor_get_u32_le(&c, &n))
                return bad();
            // The absent text: the pointer stays null from the clearing of the record, distinct
            // from an empty text, which gets a one-byte allocation.
            if (n == UINT32_MAX)
                return true;
            // The bytes must be present in the input before memory is allocated for them, so a
            // false length cannot cause a large allocation.
            if ((t.n && n > t.n) || cursor_get_span(&c, &s, n))
                return bad();
            char *m = static_cast<char *>(malloc(n + 1ull));
            if (!m)
                return st = BAG_ERR_NO_MEMORY, false;
            memcpy(m, s, n);
            m[n] = 0;
            wr<char *>(p, m);
            return true;
        }
        case 'y': {
            uint32_t n;
            const uint8_t *s;
            if (cursor_get_u32_le(&c, &n) || cursor_get_span(&c, &s, n))
                return bad();
            // malloc(0) may return null, which would be taken for lack of memory, so an empty
            // value gets one byte.
            char *m = static_cast<char *>(malloc(n ? n : 1));
            if (!m)
                return st = BAG_ERR_NO_MEMORY, false;
            memcpy(m, s, n);
            wr<uint32_t>(p, n);
            wr<char *>(p + 8, m);
            return true;
        }
        case 'p': {
            uint8_t present;
            if (cursor_get_u8(&c, &present) || present > 1)
                return bad();
            if (!present)
                return true;
            uint64_t sz = type_size(d, *t.inner);
            uint8_t *q = static_cast<uint8_t *>(calloc(1, sz ? sz : 1));
            if (!q)
                return st = BAG_ERR_NO_MEMORY, false;
            wr<uint8_t *>(p, q);
            // A record target goes straight to rec, which also builds the elements chained behind
            // it.
            return t.inner->k == '$' ? rec(d.recs.at(t.inner->rec), q, depth + 1) : type(*t.inner, q, depth + 1);
        }
        case 'a': {
            uint32_t n;
            if (cursor_get_u32_le(&c, &n))
                return bad();
            // An element that can take no bytes on the wire is counted as one, so the count stays
            // bounded by the input. The products are made in 64 bits: 0x40000001 elements of 4
            // bytes would come to just 4 in 32 bits.
            uint64_t es = type_size(d, *t.inner), mw = min_wire(d, *t.inner, 0);
            // The count must fit in what was received, and the memory in bounds.
            if (static_cast<uint64_t>(n) * (mw ? mw : 1) > cursor_left(&c) || static_cast<uint64_t>(n) * es > BAG_RECORD_MAX)
                return bad();
            if (!n)
                return true;
            uint8_t *q = static_cast<uint8_t *>(calloc(n, es ? es : 1));
            if (!q)
                return st = BAG_ERR_NO_MEMORY, false;
            // The count and the zeroed array are stored before the elements are read, so a failure
            // at element i releases the ones already filled and finds nulls in the rest.
            wr<uint32_t>(p, n);
            wr<uint8_t *>(p + 8, q);
            for (uint32_t i = 0; i < n; i++)
                if (!type(*t.inner, q + i * es, depth + 1))
                    return false;
            return true;
        }
        case 'A': {
            uint64_t es = type_size(d, *t.inner);
            for (uint64_t i = 0; i < t.n; i++)
                if (!type(*t.inner, p + i * es, depth + 1))
                    return false;
            return true;
        }
        case '$': return rec(d.recs.at(t.rec), p, depth + 1);
        case '?': {
            uint32_t disc;
            if (cursor_get_u32_le(&c, &disc))
                return bad();
            const Arm *a = pick(t, static_cast<int32_t>(disc));
            if (!a)
                return bad();
            // Stored before the arm is read, because the release of a half-read record picks the
            // arm by this value.
            wr<uint32_t>(p, disc);
            return !a->t || type(*a->t, p + t.arm_off, depth + 1);
        }
        }
        return bad();
    }

    bool rec(const Rec &r, uint8_t *p, int depth)
    {
        int link = link_of(r);
        while (p) {
            bool more = false;
            for (size_t i = 0; i < r.fields.size(); i++) {
                if (static_cast<int>(i) == link) {
                    uint8_t present;
                    if (cursor_get_u8(&c, &present) || present > 1)
                        return bad();
                    // The next element is just noted here: the remaining fields of the current one
                    // come first in the input.
                    more = present;
                } else if (!type(r.fields[i], p + r.off[i], depth)) {
                    return false;
                }
            }
            if (!more)
                return true;
            uint8_t *n = static_cast<uint8_t *>(calloc(1, r.size ? r.size : 1));
            if (!n)
                return st = BAG_ERR_NO_MEMORY, false;
            // more is set at the link field alone, so link is a valid index here. The new element
            // is chained in before it is read, which makes it reachable for cleanup.
            wr<uint8_t *>(p + r.off[link], n);
            p = n;
        }
        return true;
    }
};

// Reads the part in front of the fields, shared by decoding and header queries. The name has 1 to
// 127 bytes. For the name "abc" the header takes 2 + 1 + 1 + 3 + 4 + 4 = 15 bytes.
bool header(plat_cursor *c, std::string *name, uint32_t *major, uint32_t *minor)
{
    const uint8_t *m, *n;
    uint8_t ver, nl;
    if (cursor_get_span(c, &m, 2) || m[0] != 'B' || m[1] != 'G' || cursor_get_u8(c, &ver) || ver != 1 ||
        cursor_get_u8(c, &nl) || nl == 0 || nl >= BAG_NAME_MAX || cursor_get_span(c, &n, nl) ||
        cursor_get_u32_le(c, major) || cursor_get_u32_le(c, minor))
        return false;
    name->assign(reinterpret_cast<const char *>(n), nl);
    // A zero inside the name is refused, since C callers would see a shorter name than the one
    // compared here.
    return name->find('\0') == std::string::npos;
}

const zumet_text kBagTexts[] = {
    {BAG_ERR_BAD_DESC, "bag: description does not parse or disagrees with its layout"},
    {BAG_ERR_MISMATCH, "bag: record and description do not match"},
    {BAG_ERR_NO_MEMORY, "bag: out of memory"},
    {BAG_ERR_TOO_LONG, "bag: text beyond its bound"},
    {BAG_ERR_NOT_REGISTERED, "bag: no description of that name"},
    {BAG_ERR_STATE, "bag: registration call out of order"},
    {BAG_ERR_BAD_RECORD, "bag: encoded record malformed"},
    {BAG_ERR_IO, "bag: description could not be published"},
};
// The constant exists for its initialiser, which registers the texts when the library is loaded.
[[maybe_unused]] const bool kBagTextsRegistered =
    zumet_register_group(ZUMET_GROUP(BAG_ERR_BAD_DESC), "bag", kBagTexts, sizeof kBagTexts / sizeof kBagTexts[0]) == 0;

}  // namespace

extern "C" zumet bag_encode(void **buf, uint32_t *len, const void *src, const bag_desc_t *desc)
{
    zumet st;
    if (!buf || !len || !src)
        return BAG_ERR_MISMATCH;
    const Desc *d = get(desc, &st);
    if (!d)
        return st;
    size_t nl = strlen(desc->name);
    // The length is written as one byte, and header() accepts the same range when the record is
    // read back.
    if (nl == 0 || nl >= BAG_NAME_MAX)
        return BAG_ERR_BAD_DESC;
    Enc e{*d, {}};
    e.out = "BG";
    e.out.push_back(1);
    e.out.push_back(static_cast<char>(nl));
    e.out += desc->name;
    e.u32(desc->major);
    e.u32(desc->minor);
    if (!e.rec(d->recs.at(d->top), static_cast<const uint8_t *>(src), 0))
        return e.st ? e.st : BAG_ERR_MISMATCH;
    *buf = malloc(e.out.size());
    if (!*buf)
        return BAG_ERR_NO_MEMORY;
    // The final room() check held the record to 64 << 20 = 67108864 bytes, so its length fits the
    // 32-bit result. The copy is malloc'd so that the caller can release it with free.
    memcpy(*buf, e.out.data(), e.out.size());
    *len = static_cast<uint32_t>(e.out.size());
    return 0;
}

extern "C" zumet bag_decode(const void *buf, uint32_t len, void *dst, const bag_desc_t *desc)
{
    zumet st;
    if (!buf || !dst)
        return BAG_ERR_BAD_RECORD;
    const Desc *d = get(desc, &st);
    if (!d)
        return st;
    const Rec &top = d->recs.at(d->top);
    // Cleared before the header is read, so the later error returns leave no old contents behind,
    // and cleanup after a partial decode meets nulls where nothing was stored.
    memset(dst, 0, top.size);
    Dec dc{*d, {}};
    cursor_init(&dc.c, buf, len);
    std::string name;
    uint32_t major, minor;
    if (!header(&dc.c, &name, &major, &minor))
        return BAG_ERR_BAD_RECORD;
    // The minor version is read but not compared, so a record that differs just there is still
    // decoded by this description.
    if (name != desc->name || major != desc->major)
        return BAG_ERR_MISMATCH;
    // Reading the fields is not enough: the cursor must also be at its end, or the record is
    // treated as malformed.
    bool ok = dc.rec(top, static_cast<uint8_t *>(dst), 0) && cursor_end(&dc.c) == 0;
    if (!ok) {
        // Releases what was built before the failure. The top record itself belongs to the caller,
        // hence false for owned.
        free_rec(*d, top, static_cast<uint8_t *>(dst), 0, false);
        memset(dst, 0, top.size);
        return dc.st ? dc.st : BAG_ERR_BAD_RECORD;
    }
    return 0;
}

extern "C" zumet bag_free_indirections(void *rec, const bag_desc_t *desc)
{
    zumet st;
    if (!rec)
        return BAG_ERR_MISMATCH;
    const Desc *d = get(desc, &st);
    if (!d)
        return st;
    free_rec(*d, d->recs.at(d->top), static_cast<uint8_t *>(rec), 0, false);
    return 0;
}

extern "C" zumet bag_header_info(const void *buf, uint32_t len, char *name, size_t namelen, uint32_t *major,
                                 uint32_t *minor)
{
    if (!buf)
        return BAG_ERR_BAD_RECORD;
    plat_cursor c;
    cursor_init(&c, buf, len);
    std::string n;
    uint32_t ma, mi;
    if (!header(&c, &n, &ma, &mi))
        return BAG_ERR_BAD_RECORD;
    if (name) {
        // Room is needed for the name and its zero: "abc" takes 4 bytes. This return comes before
        // major and minor are stored.
        if (namelen <= n.size())
            return BAG_ERR_TOO_LONG;
        memcpy(name, n.c_str(), n.size() + 1);
    }
    if (major)
        *major = ma;
    if (minor)
        *minor = mi;
    return 0;
}

// Finds the description by the name and major version in the header, decodes into a temporary
// record and prints one line per top-level field.
extern "C" zumet bag_to_text(const void *buf, uint32_t len, char **text)
{
    char name[BAG_NAME_MAX];
    uint32_t major, minor;
    zumet st = bag_header_info(buf, len, name, sizeof name, &major, &minor);
    if (st)
        return st;
    const bag_desc_t *desc = bag_lookup(name, major);
    if (!desc)
        return BAG_ERR_NOT_REGISTERED;
    const Desc *d = get(desc, &st);
    if (!d)
        return st;
    const Rec &top = d->recs.at(d->top);
    // Serves as the native record; one byte at least, so that decoding has a real address for an
    // empty record.
    std::string mem(top.size ? top.size : 1, '\0');
    st = bag_decode(buf, len, mem.data(), desc);
    if (st)
        return st;
    // Top-level scalars and texts by position; nested parts are summarised.
    std::string out = std::string(name) + " " + std::to_string(major) + "." + std::to_string(minor) + " " + desc->desc + "\n";
    const uint8_t *p = reinterpret_cast<const uint8_t *>(mem.data());
    for (size_t i = 0; i < top.fields.size(); i++) {
        const Type &f = top.fields[i];
        const uint8_t *q = p + top.off[i];
        out += "  [" + std::to_string(i) + "] ";
        switch (f.k) {
        case 'C': out += std::to_string(rd<uint8_t>(q)); break;
        case 'c': {
            // A byte that is no printable character (0 above all, which
            // would end the text) is written as its escape.
            const uint8_t c = rd<uint8_t>(q);
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : std::string(esc);
            break;
        }
        case 'I': out += std::to_string(rd<uint16_t>(q)); break;
        case 'D': case 'N': case 'e': out += std::to_string(rd<uint32_t>(q)); break;
        case 'd': out += std::to_string(rd<int32_t>(q)); break;
        case 'b': out += rd<uint32_t>(q) ? "true" : "false"; break;
        case 'H': out += std::to_string(rd<uint64_t>(q)); break;
        case 'h': out += std::to_string(rd<int64_t>(q)); break;
        case 's': {
            const char *s = rd<const char *>(q);
            out += s ? "\"" + std::string(s) + "\"" : "(none)";
            break;
        }
        case 'a': out += "(" + std::to_string(rd<uint32_t>(q)) + " entries)"; break;
        default: out += "(...)";
        }
        out += "\n";
    }
    // The temporary record owns the decoded texts and arrays, which the string's destructor would
    // not free. The output already holds its own copies.
    bag_free_indirections(mem.data(), desc);
    *text = strdup(out.c_str());
    return *text ? 0 : BAG_ERR_NO_MEMORY;
}
