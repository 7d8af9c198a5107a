// Path-compressed binary trie. A glue node carries its own key and always
// has two children; a record node may have none, one or two.
#include "radix.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "chunk.h"

namespace {
static_assert(sizeof(radix_node_t) == 32, "the node's length sits in its padding");

// A glue node is the bare node: its key is the first bits of any record
// under it (it always has two children), so it keeps none of its own. A
// table of host routes holds about one per record.
struct glue_node {
    radix_node_t node;
};

// Glue nodes come from one process-wide pool: a tree of host routes takes
// one per insert, and the pool's blocks are cheaper to grow than the heap.
chunk_t *glue_pool()
{
    // Made once; a local static's guard is one load per call afterwards.
    static chunk_t *const pool =
        chunk_create("radix glue", sizeof(glue_node), chunk_compute_max(65536, 0, sizeof(glue_node), 0), 0, 0, nullptr);
    return pool;
}

glue_node *glue_alloc()
{
    chunk_t *p = glue_pool();
    return static_cast<glue_node *>(p ? chunk_malloc(p) : calloc(1, sizeof(glue_node)));
}

void glue_free(radix_node_t *n)
{
    chunk_t *p = glue_pool();
    if (!p || !chunk_free(p, n))
        free(n);
}

const uint8_t *key_of(const radix_tree_t *t, const radix_node_t *n)
{
    while (n->glue)
        n = n->child[0];
    return reinterpret_cast<const uint8_t *>(n) + t->key_off;
}
uint32_t len_of(const radix_tree_t *t, const radix_node_t *n)
{
    if (n->glue)
        return n->len;
    return *(reinterpret_cast<const uint8_t *>(n) + t->len_off);
}
int bit(const uint8_t *k, uint32_t i) { return (k[i >> 3] >> (7 - (i & 7))) & 1; }

uint64_t load_be64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}
uint32_t load_be32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// Number of leading bits, up to max, in which a and b agree. Whole words
// first: a host route's key is compared on every level of its way, and a
// bit at a time that is most of a lookup. Reads only the bytes max covers.
uint32_t common(const uint8_t *a, const uint8_t *b, uint32_t max)
{
    uint32_t i = 0;
    for (; i + 64 <= max; i += 64)
        if (uint64_t d = load_be64(a + i / 8) ^ load_be64(b + i / 8))
            return i + (uint32_t)__builtin_clzll(d);
    if (i + 32 <= max) {
        if (uint32_t d = load_be32(a + i / 8) ^ load_be32(b + i / 8))
            return i + (uint32_t)__builtin_clz(d);
        i += 32;
    }
    for (; i < max; i += 8) {
        const uint32_t d = (uint32_t)(a[i / 8] ^ b[i / 8]) << 24;
        const uint32_t c = d ? (uint32_t)__builtin_clz(d) : 8;
        if (c < 8 || i + 8 > max)
            return i + c < max ? i + c : max;
    }
    return max;
}

void set_child(radix_tree_t *t, radix_node_t *parent, int dir, radix_node_t *n)
{
    if (parent)
        parent->child[dir] = n;
    else
        t->root = n;
    if (n)
        n->parent = parent;
}
int dir_in_parent(const radix_node_t *n) { return n->parent && n->parent->child[1] == n ? 1 : 0; }

void replace(radix_tree_t *t, radix_node_t *old, radix_node_t *nw)
{
    set_child(t, old->parent, dir_in_parent(old), nw);
    for (int d = 0; d < 2; d++) {
        nw->child[d] = old->child[d];
        if (nw->child[d])
            nw->child[d]->parent = nw;
    }
}

radix_node_t *first_in(radix_node_t *n)
{
    while (n && n->glue)
        n = n->child[0];
    return n;
}

// Preorder successor of n that lies outside n's subtree.
radix_node_t *after_subtree(const radix_node_t *n)
{
    while (n->parent) {
        if (n->parent->child[0] == n && n->parent->child[1])
            return n->parent->child[1];
        n = n->parent;
    }
    return nullptr;
}

radix_node_t *next_any(const radix_node_t *n)
{
    if (n->child[0])
        return n->child[0];
    if (n->child[1])
        return n->child[1];
    return after_subtree(n);
}

// First record at or after (strict: after) the key in preorder.
radix_node_t *bound(const radix_tree_t *t, const uint8_t *k, uint32_t len, bool strict)
{
    if (len > 128)
        return nullptr;
    radix_node_t *n = t->root, *fallback = nullptr;
    while (n) {
        uint32_t nl = len_of(t, n);
        const uint8_t *nk = key_of(t, n);
        uint32_t m = nl < len ? nl : len;
        uint32_t c = common(nk, k, m);
        if (c < m) {
            // Diverged: the whole subtree sorts on one side of the key.
            if (bit(nk, c) > bit(k, c))
                return first_in(n);
            break;
        }
        if (nl > len)  // n lies under the key: it and its subtree follow it
            return first_in(n);
        if (nl == len) {
            if (!strict && !n->glue)
                return n;
            radix_node_t *s = n->child[0] ? n->child[0] : n->child[1];
            if (s)
                return first_in(s);
            break;
        }
        int d = bit(k, nl);
        if (d == 0 && n->child[1])
            fallback = n->child[1];
        n = n->child[d];
    }
    return fallback ? first_in(fallback) : nullptr;
}
}  // namespace

extern "C" void radix_init(radix_tree_t *t, ptrdiff_t key_off, ptrdiff_t len_off, radix_free_fn free_fn, void *ctx)
{
    t->root = nullptr;
    t->key_off = key_off;
    t->len_off = len_off;
    t->free_fn = free_fn;
    t->ctx = ctx;
    t->count = 0;
    t->gen = 0;
    t->finger = nullptr;
}

extern "C" void radix_destroy(radix_tree_t *t)
{
    // Post-order: children before their parent.
    radix_node_t *n = t->root;
    while (n) {
        if (n->child[0]) {
            n = n->child[0];
            continue;
        }
        if (n->child[1]) {
            n = n->child[1];
            continue;
        }
        radix_node_t *p = n->parent;
        if (p)
            p->child[dir_in_parent(n)] = nullptr;
        n->parent = nullptr;
        if (n->glue)
            glue_free(n);
        else if (t->free_fn)
            t->free_fn(n, t->ctx);
        n = p;
    }
    t->root = nullptr;
    t->count = 0;
    t->gen++;
    t->finger = nullptr;
}

namespace {
// Where the key's way leaves the last inserted record's way, when they
// share all but the key's last byte; else the root. The two ways take the
// same branches at every node above the bits they share, so the key's way
// passes the highest node of the record's way that is not above them.
radix_node_t *way_start(const radix_tree_t *t, const uint8_t *k, uint32_t len)
{
    radix_node_t *f = t->finger;
    if (!f || len < 8 || f->len < len - 8)
        return t->root;
    const uint32_t m = common(key_of(t, f), k, f->len < len ? f->len : len);
    if (m < len - 8)
        return t->root;
    while (f->parent && f->parent->len >= m)
        f = f->parent;
    return f;
}

// The deepest node on the way down by the key's bits (NULL: empty tree).
radix_node_t *way_end(const radix_tree_t *t, const uint8_t *k, uint32_t len)
{
    radix_node_t *cur = way_start(t, k, len), *last = nullptr;
    while (cur) {
        last = cur;
        if (cur->len >= len)
            break;
        cur = cur->child[bit(k, cur->len)];
    }
    return last;
}

// Inserts n, its key's way ending at last. The bits last shares with the
// key are what every node above shares, so the place is found going up
// from it, reading no other key; last's key also gives the bit the old
// branch takes at that place.
int insert_at(radix_tree_t *t, radix_node_t *n, const uint8_t *k, uint32_t len, radix_node_t *last)
{
    if (!last) {
        set_child(t, nullptr, 0, n);
        t->count++;
        t->gen++;
        return 0;
    }
    const uint8_t *lk = key_of(t, last);
    const uint32_t c = common(lk, k, last->len < len ? last->len : len);
    if (c >= last->len) {
        if (last->len == len) {
            if (!last->glue)
                return EEXIST;
            replace(t, last, n);
            glue_free(last);
        } else {  // below last, where its way ends
            set_child(t, last, bit(k, last->len), n);
        }
        t->count++;
        t->gen++;
        return 0;
    }
    // The highest node of the way longer than the shared bits.
    radix_node_t *cur = last;
    while (cur->parent && cur->parent->len > c)
        cur = cur->parent;
    radix_node_t *parent = cur->parent;
    const int dir = dir_in_parent(cur);
    if (c == len) {  // n covers cur
        set_child(t, parent, dir, n);
        set_child(t, n, bit(lk, len), cur);
    } else {  // branch point at bit c
        auto *g = glue_alloc();
        if (!g)
            return ENOMEM;
        g->node.glue = 1;
        g->node.len = (uint8_t)c;
        memcpy(g->node.lead, k, sizeof g->node.lead);
        set_child(t, parent, dir, &g->node);
        set_child(t, &g->node, bit(k, c), n);
        set_child(t, &g->node, bit(lk, c), cur);
    }
    t->count++;
    t->gen++;
    return 0;
}

int insert_at_kept(radix_tree_t *t, radix_node_t *n, const uint8_t *k, uint32_t len, radix_node_t *last)
{
    int rc = insert_at(t, n, k, len, last);
    if (rc == 0)
        t->finger = n;
    return rc;
}

// The record's key and length, its node made ready; false for a length
// above 128.
bool prepare(const radix_tree_t *t, radix_node_t *n, const uint8_t **k, uint32_t *len)
{
    *k = key_of(t, n);
    *len = len_of(t, n);
    if (*len > 128)
        return false;
    n->glue = 0;
    n->len = (uint8_t)*len;
    n->child[0] = n->child[1] = nullptr;
    return true;
}
}  // namespace

extern "C" int radix_insert(radix_tree_t *t, radix_node_t *n)
{
    const uint8_t *k;
    uint32_t len;
    if (!prepare(t, n, &k, &len))
        return EINVAL;
    return insert_at_kept(t, n, k, len, way_end(t, k, len));
}

extern "C" int radix_insert_hinted(radix_tree_t *t, radix_node_t *n, const radix_hint_t *h)
{
    const uint8_t *k;
    uint32_t len;
    if (!prepare(t, n, &k, &len))
        return EINVAL;
    const bool fits = h && h->tree == t && h->gen == t->gen && h->len == len && memcmp(h->key, k, (len + 7) / 8) == 0;
    return insert_at_kept(t, n, k, len, fits ? h->last : way_end(t, k, len));
}

extern "C" void radix_delete(radix_tree_t *t, radix_node_t *n)
{
    t->count--;
    t->gen++;
    if (t->finger == n)
        t->finger = nullptr;
    if (n->child[0] && n->child[1]) {
        // Keep the branch point: a glue node takes the record's place.
        auto *g = glue_alloc();
        if (g) {
            g->node.glue = 1;
            g->node.len = (uint8_t)len_of(t, n);
            memcpy(g->node.lead, key_of(t, n), sizeof g->node.lead);
            replace(t, n, &g->node);
            n->parent = n->child[0] = n->child[1] = nullptr;
            return;
        }
        abort();  // a branch cannot be kept without its node
    }
    radix_node_t *child = n->child[0] ? n->child[0] : n->child[1];
    radix_node_t *parent = n->parent;
    set_child(t, parent, dir_in_parent(n), child);
    n->parent = n->child[0] = n->child[1] = nullptr;
    if (parent && parent->glue && !child) {
        // A glue node left with one child is no branch any more.
        radix_node_t *other = parent->child[0] ? parent->child[0] : parent->child[1];
        set_child(t, parent->parent, dir_in_parent(parent), other);
        glue_free(parent);
    }
}

extern "C" radix_node_t *radix_search_exact(const radix_tree_t *t, const uint8_t *k, uint32_t len)
{
    if (len > 128)
        return nullptr;
    // Down by the key's bits alone, reading no keys on the way: the record,
    // if there, lies on this way, and one comparison at its end decides.
    radix_node_t *n = way_end(t, k, len);
    if (!n || n->len != len || n->glue)
        return nullptr;
    return common(key_of(t, n), k, len) == len ? n : nullptr;
}

extern "C" radix_node_t *radix_search_exact_hint(const radix_tree_t *t, const uint8_t *k, uint32_t len,
                                                 radix_hint_t *h)
{
    h->tree = t;
    h->gen = t->gen;
    h->len = len;
    memset(h->key, 0, sizeof h->key);
    if (len > 128) {
        h->tree = nullptr;
        return nullptr;
    }
    memcpy(h->key, k, (len + 7) / 8);
    h->last = way_end(t, k, len);
    radix_node_t *n = h->last;
    if (!n || n->len != len || n->glue)
        return nullptr;
    return common(key_of(t, n), k, len) == len ? n : nullptr;
}

extern "C" radix_node_t *radix_longest_match(const radix_tree_t *t, const uint8_t *k, uint32_t len)
{
    if (len > 128)
        len = 128;
    // Down by the key's bits: a record on the way covers the key when its
    // own bits agree, and the records covering it are the ones above the
    // first that does not. A glue node's lead bytes end the way early where
    // the key leaves the tree (below them, its records decide).
    radix_node_t *n = t->root, *best = nullptr;
    while (n && n->len <= len) {
        if (!n->glue) {
            if (common(key_of(t, n), k, n->len) < n->len)
                break;
            best = n;
        } else {
            uint32_t m = n->len < 8 * sizeof n->lead ? n->len : 8 * sizeof n->lead;
            if (common(n->lead, k, m) < m)
                break;
        }
        if (n->len == len)
            break;
        n = n->child[bit(k, n->len)];
    }
    return best;
}

extern "C" radix_node_t *radix_parent(const radix_tree_t *, const radix_node_t *n)
{
    radix_node_t *p = n->parent;
    while (p && p->glue)
        p = p->parent;
    return p;
}

extern "C" radix_node_t *radix_first(const radix_tree_t *t) { return first_in(t->root); }

extern "C" radix_node_t *radix_next(const radix_tree_t *, const radix_node_t *n)
{
    radix_node_t *s = next_any(n);
    while (s && s->glue)
        s = next_any(s);
    return s;
}

extern "C" radix_node_t *radix_next_key(const radix_tree_t *t, const uint8_t *k, uint32_t len)
{
    return bound(t, k, len, true);
}
extern "C" radix_node_t *radix_ge_key(const radix_tree_t *t, const uint8_t *k, uint32_t len)
{
    return bound(t, k, len, false);
}

extern "C" int radix_walk_subtree(radix_tree_t *t, const uint8_t *k, uint32_t len, radix_walk_fn fn, void *arg)
{
    if (len > 128)
        return 0;
    radix_node_t *n = t->root;
    while (n) {
        uint32_t nl = len_of(t, n);
        uint32_t m = nl < len ? nl : len;
        if (common(key_of(t, n), k, m) < m)
            return 0;
        if (nl >= len)
            break;
        n = n->child[bit(k, nl)];
    }
    if (!n)
        return 0;
    // Collect first: fn may delete the record it is given, and with it a
    // glue node of the subtree.
    std::vector<radix_node_t *> recs;
    radix_node_t *top = n;
    for (radix_node_t *cur = top; cur;) {
        if (!cur->glue)
            recs.push_back(cur);
        if (cur->child[0])
            cur = cur->child[0];
        else if (cur->child[1])
            cur = cur->child[1];
        else {
            while (cur != top && !(cur->parent->child[0] == cur && cur->parent->child[1]))
                cur = cur->parent;
            cur = cur == top ? nullptr : cur->parent->child[1];
        }
    }
    for (radix_node_t *r : recs)
        if (int rc = fn(r, arg))
            return rc;
    return 0;
}

extern "C" const uint8_t *radix_key(const radix_tree_t *t, const radix_node_t *n) { return key_of(t, n); }
extern "C" uint32_t radix_len(const radix_tree_t *t, const radix_node_t *n) { return len_of(t, n); }
