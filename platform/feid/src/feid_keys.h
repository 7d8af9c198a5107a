// The encapsulation-id service's table of keys held on their own: keys
// folded to their bytes that are not zero, hashed, and kept by open
// addressing in nodes from size-class pools.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <string_view>
#include <utility>

#include "chunk.h"
#include "feid_memory.h"
#include "fib_encap_id.h"

namespace feid {
// Table, address and length of a prefix.
using prefix_key = std::array<char, sizeof(uint32_t) + sizeof(fib_encap_id_prefix_t) + 1>;
// A word at a time with a last mix: the library's byte hash was a fifth of
// a new key's instructions, for keys of a few dozen bytes.
inline uint64_t bytes_hash(const char *p, size_t n)
{
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
    uint64_t h = n * kMul;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    if (n) {
        uint64_t w = 0;
        memcpy(&w, p, n);
        h = (h ^ w) * kMul;
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    return h ^ (h >> 32);
}
struct prefix_hash {
    size_t operator()(const prefix_key &k) const { return bytes_hash(k.data(), k.size()); }
};
// Packed to four bytes, so that a held key's node header is 24 bytes: a
// route's keys are most of what the service holds.
struct __attribute__((packed, aligned(4))) held_t {
    fib_encap_id_t id;
    uint32_t refs;
};

// A key's bytes as folded by fold_key, built on the stack: most keys are
// new or looked up, and only a new one is copied into its node. Its hash
// places it (high half) and tells keys of one place apart (low half).
struct folded_key {
    static constexpr size_t kWords = (sizeof(fib_encap_id_path_key_t) + 7) / 8;
    // The widest fold: every word's map bit, a group byte each, all bytes.
    char b[1 + (kWords + 7) / 8 + (kWords + 63) / 64 + 9 * kWords];
    size_t n = 0;
    uint64_t hv = 0;
    std::string_view view() const { return {b, n}; }
};

// One key held on its own (a key of no prefix's list, or a next hop's):
// its id, references and the high half of its hash (its place in the
// table), with its folded bytes after it in the same allocation.
struct key_node {
    uint32_t hash_hi;
    held_t held;
    uint16_t len;
    uint8_t pool;  // node_pools' index, or kHeap
    std::string_view bytes() const { return {reinterpret_cast<const char *>(this + 1), len}; }
};
static_assert(sizeof(folded_key::b) <= UINT16_MAX);
static_assert(sizeof(key_node) == 20);

// Nodes by the room their key needs: pools whose helper faults their pages
// in ahead, where the heap grew a few pages at a time under
// the caller (most of a new key's cost). Longer keys go to the heap.
class node_pools {
public:
    static constexpr uint8_t kHeap = 0xff;
    node_pools() = default;
    node_pools(const node_pools &) = delete;
    node_pools &operator=(const node_pools &) = delete;
    ~node_pools()
    {
        for (chunk_t *p : pools_)
            chunk_destroy(p);
    }
    key_node *make(const folded_key &k)
    {
        const size_t bytes = sizeof(key_node) + k.n;
        uint8_t at = kHeap;
        void *m = nullptr;
        for (uint8_t i = 0; i < kPools && !m; i++) {
            if (bytes > kSizes[i])
                continue;
            if (!pools_[i])
                pools_[i] = chunk_create(kNames[i], kSizes[i], block_of(kSizes[i]), 0, 0, nullptr);
            if (pools_[i] && (m = chunk_malloc(pools_[i])))
                at = i;
        }
        if (!m)
            m = ::operator new(bytes);
        auto *x = new (m) key_node{static_cast<uint32_t>(k.hv >> 32), held_t{0, 0}, static_cast<uint16_t>(k.n), at};
        memcpy(x + 1, k.b, k.n);
        return x;
    }
    void destroy(key_node *x)
    {
        const uint8_t at = x->pool;
        x->~key_node();
        if (at == kHeap)
            ::operator delete(x);
        else
            chunk_free(pools_[at], x);
    }

private:
    // A prefix or path-list key folds to a node of under 56 bytes and a
    // plain path's to one of 64: classes close above both, as a path key
    // in a class of 128 left half of it unused.
    static constexpr uint8_t kPools = 5;
    static constexpr uint32_t kSizes[kPools] = {56, 64, 80, 96, 128};
    static constexpr const char *kNames[kPools] = {"fib encap id keys", "fib encap id path keys",
                                                   "fib encap id long keys", "fib encap id longer keys",
                                                   "fib encap id longest keys"};
    chunk_t *pools_[kPools] = {};
};

// Held keys by open addressing: a lookup reads one run of slots, each with
// its key's hash, and touches a node only on a hash match.
class id_table {
public:
    id_table() = default;
    id_table(const id_table &) = delete;
    id_table &operator=(const id_table &) = delete;
    ~id_table()
    {
        for (const slot &x : slots_)
            if (x.n)
                nodes_.destroy(x.n);
    }
    key_node *find(const folded_key &k) const
    {
        if (slots_.empty())
            return nullptr;
        const uint64_t hv = k.hv;
        for (size_t i = home(hv);; i = (i + 1) & mask()) {
            const slot &x = slots_[i];
            if (!x.n)
                return nullptr;
            if (x.hash == hv && x.n->bytes() == k.view())
                return x.n;
        }
    }
    // The node of k; a new one holds id 0 and no references.
    std::pair<key_node *, bool> try_emplace(const folded_key &k)
    {
        const uint64_t hv = k.hv;
        size_t i = 0;
        if (!slots_.empty()) {
            // The search's empty slot takes a new key unless the table grows.
            for (i = home(hv); slots_[i].n; i = (i + 1) & mask())
                if (slots_[i].hash == hv && slots_[i].n->bytes() == k.view())
                    return {slots_[i].n, false};
        }
        if (slots_.empty() || (used_ + 1) * 4 > slots_.size() * 3) {
            grow();
            for (i = home(hv); slots_[i].n; i = (i + 1) & mask()) {
            }
        }
        slots_[i] = slot{hv, nodes_.make(k)};
        used_++;
        ready_next();
        return {slots_[i].n, true};
    }
    // Takes n out of the table and frees it.
    void erase(key_node *n)
    {
        if (unslot(n))
            nodes_.destroy(n);
    }
    template <typename F> void each(F f) const
    {
        for (const slot &x : slots_)
            if (x.n)
                f(*x.n);
    }
    // Where a key of hash hv is looked for first (null while empty), to
    // prefetch: a prefetch in a function of its own is taken for one
    // without effect and dropped with its call.
    const void *first_slot(uint64_t hv) const { return slots_.empty() ? nullptr : &slots_[home(hv)]; }

private:
    struct slot {
        uint64_t hash = 0;
        key_node *n = nullptr;
    };
    // Backward shift: the run after the hole closes up, no tombstones.
    bool unslot(key_node *n)
    {
        if (slots_.empty())
            return false;
        size_t i = home(uint64_t{n->hash_hi} << 32);
        while (slots_[i].n && slots_[i].n != n)
            i = (i + 1) & mask();
        if (!slots_[i].n)
            return false;
        slots_[i] = slot{};
        used_--;
        for (size_t j = (i + 1) & mask(); slots_[j].n; j = (j + 1) & mask()) {
            const size_t h = home(slots_[j].hash);
            // Moves back when its home is not within (hole, j].
            if (((j - h) & mask()) >= ((j - i) & mask())) {
                slots_[i] = slots_[j];
                slots_[j] = slot{};
                i = j;
            }
        }
        return true;
    }
    size_t mask() const { return slots_.size() - 1; }
    size_t home(uint64_t hv) const { return (hv >> 32) & mask(); }
    void grow()
    {
        slot_array<slot> old;
        old.swap(slots_);
        slots_.make(old.empty() ? 64 : old.size() * 2, spare_);
        for (const slot &x : old) {
            if (!x.n)
                continue;
            size_t i = home(x.hash);
            while (slots_[i].n)
                i = (i + 1) & mask();
            slots_[i] = x;
        }
    }
    void ready_next()
    {
        if (used_ * 8 > slots_.size() * 5)
            if (size_t len = slot_array<slot>::mapped_for(slots_.size() * 2))
                spare_.ask(len);
    }
    node_pools nodes_;
    spare_map spare_;
    slot_array<slot> slots_;
    size_t used_ = 0;
};

// A prefix is named by its table, address and length: its list stays its
// own when the route's other fields (local label, behaviour) change.
// The prefix's part of a key lies in one run, as a prefix_key holds it:
// hashed and compared in place, where a copy on the stack, written a few
// bytes at a time, kept each wider read of it waiting on those stores.
static_assert(offsetof(fib_encap_id_path_key_t, prefix) == offsetof(fib_encap_id_path_key_t, table_id) + 4 &&
              offsetof(fib_encap_id_path_key_t, prefix_len) ==
                  offsetof(fib_encap_id_path_key_t, prefix) + sizeof(fib_encap_id_prefix_t));
inline const char *prefix_run(const fib_encap_id_path_key_t &k)
{
    return reinterpret_cast<const char *>(&k) + offsetof(fib_encap_id_path_key_t, table_id);
}
inline uint64_t prefix_hash_of(const fib_encap_id_path_key_t &k)
{
    return bytes_hash(prefix_run(k), sizeof(prefix_key));
}
inline bool same_prefix(const fib_encap_id_path_key_t &a, const fib_encap_id_path_key_t &b)
{
    return memcmp(prefix_run(a), prefix_run(b), sizeof(prefix_key)) == 0;
}

inline prefix_key prefix_of(const fib_encap_id_path_key_t &k)
{
    prefix_key s;
    memcpy(s.data(), &k.table_id, sizeof k.table_id);
    memcpy(s.data() + sizeof k.table_id, &k.prefix, sizeof k.prefix);
    s.back() = (char)k.prefix_len;
    return s;
}

inline uint64_t bytes_hash(std::string_view v) { return bytes_hash(v.data(), v.size()); }

// The high half of a path key's hash is its prefix's: the keys of one
// route's list lie side by side, one cache miss for all of them.
inline uint64_t path_hash(uint64_t prefix_hash, const folded_key &f)
{
    return (prefix_hash & 0xffffffff00000000ull) | (bytes_hash(f.view()) & 0xffffffffull);
}

}  // namespace feid
