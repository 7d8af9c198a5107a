// The encapsulation-id service's lists: one record per prefix holding the
// keys of its route's list, and the table of records by prefix.
#pragma once

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <string_view>

#include "chunk.h"
#include "feid_keys.h"
#include "feid_memory.h"

namespace feid {
// The folded bytes of a list's keys, one after another, shared by the
// lists whose keys fold alike: a route's keys fold, but for its prefix, as
// the route before it did, and the bytes were most of a new list's lines.
struct list_shape {
    uint32_t refs;  // lists naming it, and the table while it is its last
    uint16_t n;
    uint8_t pool;  // rec_table's size class, or kHeap
    uint16_t *lens() { return reinterpret_cast<uint16_t *>(this + 1); }
    char *bytes() { return reinterpret_cast<char *>(lens() + n); }
};
static_assert(sizeof(list_shape) % alignof(uint16_t) == 0);

// One prefix's list under version 2: after the header, an entry per key
// (its id, references and length); the keys' bytes are its shape's. Every
// key of a route's list is a key of its prefix, so the list holds them
// rather than the table of keys: a route costs one look-up and one
// allocation, where a node and a slot per key were most of what the RIB
// held once forwarding had its routes.
struct list_entry {
    fib_encap_id_t id;
    uint32_t refs;
    uint16_t len;
    // Given back on its own to its last reference while the list still
    // names it: no longer found, and a get makes it anew.
    bool gone;
    // A key of another prefix: held where its own prefix's keys are, the
    // list holding one reference of it as a single get does.
    bool foreign;
};
struct alignas(8) list_rec {
    prefix_key prefix;
    uint8_t pool;  // rec_table's size class, or kHeap
    uint16_t n;
    list_shape *shape;
    list_entry *entries() { return reinterpret_cast<list_entry *>(this + 1); }
    const char *bytes() const { return shape->bytes(); }
    // The entry holding key bytes k (not a gone one); null without.
    list_entry *find(std::string_view k)
    {
        const char *b = bytes();
        for (list_entry *e = entries(), *end = e + n; e != end; b += e->len, ++e)
            if (!e->gone && !e->foreign && e->len == k.size() && memcmp(b, k.data(), k.size()) == 0)
                return e;
        return nullptr;
    }
    // The entry of another prefix's key of bytes k; null without.
    list_entry *find_foreign(std::string_view k)
    {
        const char *b = bytes();
        for (list_entry *e = entries(), *end = e + n; e != end; b += e->len, ++e)
            if (e->foreign && e->len == k.size() && memcmp(b, k.data(), k.size()) == 0)
                return e;
        return nullptr;
    }
};
static_assert(sizeof(list_rec) % alignof(list_entry) == 0);

// Lists by their prefix, open addressing as id_table does; each slot keeps
// its prefix's hash, the record its prefix.
class rec_table {
public:
    rec_table() = default;
    rec_table(const rec_table &) = delete;
    rec_table &operator=(const rec_table &) = delete;
    ~rec_table()
    {
        for (const slot &x : slots_)
            if (x.r)
                destroy(x.r);
        if (last_)
            release(last_);
        for (chunk_t *p : pools_)
            if (p)
                chunk_destroy(p);
    }
    // A record of n entries whose keys' bytes are key_at(0..n-1), from the
    // pool of its size class; the bytes are the last record's shape when
    // they are its own, else a new shape's. A caller whose keys' bytes are
    // those of the last make's when it gives the same tag saves the compare
    // (a list of many paths compared a key at a time).
    template <typename K> list_rec *make(const prefix_key &p, uint16_t n, uint64_t tag, K key_at)
    {
        list_shape *s = last_ && tag == last_tag_ ? (last_->refs++, last_) : shape_of(n, key_at);
        last_tag_ = tag;
        uint8_t at;
        void *m = take(sizeof(list_rec) + n * sizeof(list_entry), &at);
        return new (m) list_rec{p, at, n, s};
    }
    void destroy(list_rec *r)
    {
        release(r->shape);
        give(r, r->pool);
    }
    // Where a look-up that found nothing ended: the free slot a record of
    // its prefix goes to while nothing is put or erased. Only the caller
    // knows the prefix it looked for, so the caller hands it back to put.
    struct free_slot {
        size_t i = 0;
        uint64_t changes = 0;
        bool valid = false;
    };
    list_rec *find(const prefix_key &p, uint64_t hv, free_slot *end = nullptr) const
    {
        if (slots_.empty())
            return nullptr;
        for (size_t i = hv & mask();; i = (i + 1) & mask()) {
            const slot &x = slots_[i];
            if (!x.r) {
                if (end)
                    *end = free_slot{i, changes_, true};
                return nullptr;
            }
            if (x.hash == (uint32_t)hv && x.r->prefix == p)
                return x.r;
        }
    }
    // r takes the place of the prefix's record (freed), or a new one. end:
    // where find ended for r's prefix, when it found nothing (a second
    // probe on past a full run was a fresh list's largest cost after its
    // first; the prefix was once kept with it, and its copy and compare
    // stalled on the stores that had just built it).
    void put(list_rec *r, uint64_t hv, const free_slot &end)
    {
        if (end.valid && end.changes == changes_ && (used_ + 1) * 4 <= slots_.size() * 3 && !slots_[end.i].r) {
            slots_[end.i] = slot{(uint32_t)hv, r};
            used_++;
            changes_++;
            ready_next();
            return;
        }
        changes_++;
        if (!slots_.empty())
            for (size_t i = hv & mask(); slots_[i].r; i = (i + 1) & mask())
                if (slots_[i].hash == (uint32_t)hv && slots_[i].r->prefix == r->prefix) {
                    destroy(slots_[i].r);
                    slots_[i].r = r;
                    return;
                }
        if ((used_ + 1) * 4 > slots_.size() * 3)
            grow();
        size_t i = hv & mask();
        while (slots_[i].r)
            i = (i + 1) & mask();
        slots_[i] = slot{(uint32_t)hv, r};
        used_++;
        ready_next();
    }
    // The prefix's record goes (freed); backward shift, as id_table does.
    void erase(const prefix_key &p, uint64_t hv)
    {
        changes_++;
        if (slots_.empty())
            return;
        size_t i = hv & mask();
        while (slots_[i].r && !(slots_[i].hash == (uint32_t)hv && slots_[i].r->prefix == p))
            i = (i + 1) & mask();
        if (!slots_[i].r)
            return;
        destroy(slots_[i].r);
        slots_[i] = slot{};
        used_--;
        for (size_t j = (i + 1) & mask(); slots_[j].r; j = (j + 1) & mask()) {
            const size_t h = slots_[j].hash & mask();
            if (((j - h) & mask()) >= ((j - i) & mask())) {
                slots_[i] = slots_[j];
                slots_[j] = slot{};
                i = j;
            }
        }
    }
    // Room for more records before the next growth, made now: a caller
    // that is about to put many under a lock others wait on grows the
    // table (a copy of every slot) before it takes that lock. A table not
    // yet in use stays as it is.
    void reserve(size_t more)
    {
        if (used_ == 0)
            return;
        while ((used_ + more) * 4 > slots_.size() * 3)
            grow();
        ready_next();
    }
    template <typename F> void each(F f) const
    {
        for (const slot &x : slots_)
            if (x.r)
                f(*x.r);
    }
    // Where a look-up for hv reads first, and the line after it: a new
    // prefix's probe runs on past its home line to the next free slot (a
    // few slots at the load the table keeps), and its wait on that second
    // line was the largest in a new list's look-up.
    void prefetch_first(uint64_t hv) const
    {
        if (!slots_.empty())
            prefetch_at(reinterpret_cast<uintptr_t>(&slots_[hv & mask()]));
    }
    // prefetch_first without the manager's lock: the array and mask grow()
    // last published (a stale pair only makes the prefetch miss, and a
    // prefetch never faults).
    void prefetch_slot(uint64_t hv) const
    {
        const uintptr_t base = hint_base_.load(std::memory_order_relaxed);
        const size_t m = hint_mask_.load(std::memory_order_relaxed);
        if (base)
            prefetch_at(base + (hv & m) * sizeof(slot));
    }

private:
    // size bytes from the pool of its size class (the heap grew under the
    // sender a few pages at a time, and kept a header per record); past the
    // largest class from the heap. *at: the class, or kHeap.
    void *take(size_t size, uint8_t *at)
    {
        *at = kHeap;
        void *m = nullptr;
        if (size <= kMin + kStep * (kClasses - 1)) {
            const uint8_t c = size <= kMin ? 0 : (uint8_t)((size - kMin + kStep - 1) / kStep);
            const uint32_t csize = kMin + kStep * c;
            if (!pools_[c])
                pools_[c] = chunk_create("fib encap id lists", csize, block_of(csize), 0, 0, nullptr);
            if (pools_[c] && (m = chunk_malloc(pools_[c])))
                *at = c;
        }
        return m ? m : ::operator new(size);
    }
    void give(void *m, uint8_t at)
    {
        if (at == kHeap)
            ::operator delete(m);
        else
            chunk_free(pools_[at], m);
    }
    // The last shape when its bytes are key_at's, else a new one, which is
    // the last from then on; a reference taken for the caller.
    template <typename K> list_shape *shape_of(uint16_t n, K key_at)
    {
        if (list_shape *s = last_; s && s->n == n) {
            const char *b = s->bytes();
            uint16_t k = 0;
            for (; k < n; b += s->lens()[k], k++) {
                const std::string_view v = key_at(k);
                if (v.size() != s->lens()[k] || memcmp(b, v.data(), v.size()) != 0)
                    break;
            }
            if (k == n) {
                s->refs++;
                return s;
            }
        }
        size_t size = 0;
        for (uint16_t k = 0; k < n; k++)
            size += key_at(k).size();
        uint8_t at;
        void *m = take(sizeof(list_shape) + n * sizeof(uint16_t) + size, &at);
        auto *s = new (m) list_shape{2, n, at};
        char *b = s->bytes();
        for (uint16_t k = 0; k < n; k++) {
            const std::string_view v = key_at(k);
            s->lens()[k] = (uint16_t)v.size();
            memcpy(b, v.data(), v.size());
            b += v.size();
        }
        if (last_)
            release(last_);
        last_ = s;
        return s;
    }
    void release(list_shape *s)
    {
        if (--s->refs == 0)
            give(s, s->pool);
    }
    // The low half of the prefix's hash places it and tells prefixes of
    // one place apart: twelve bytes a slot, where sixteen were a fifth of
    // what a route's list cost.
    struct __attribute__((packed)) slot {
        uint32_t hash = 0;
        list_rec *r = nullptr;
    };
    static_assert(sizeof(slot) == 12);
    // The line after may lie past the array's end: a prefetch never faults.
    static void prefetch_at(uintptr_t a)
    {
        __builtin_prefetch(reinterpret_cast<const void *>(a));
        __builtin_prefetch(reinterpret_cast<const void *>(a + 64));
    }
    size_t mask() const { return slots_.size() - 1; }
    void ready_next()
    {
        if (used_ * 8 > slots_.size() * 5)
            if (size_t len = slot_array<slot>::mapped_for(slots_.size() * 2))
                spare_.ask(len);
    }
    void grow()
    {
        changes_++;
        slot_array<slot> old;
        old.swap(slots_);
        slots_.make(old.empty() ? 64 : old.size() * 2, spare_);
        hint_base_.store(reinterpret_cast<uintptr_t>(&slots_[0]), std::memory_order_relaxed);
        hint_mask_.store(mask(), std::memory_order_relaxed);
        for (const slot &x : old) {
            if (!x.r)
                continue;
            size_t i = x.hash & mask();
            while (slots_[i].r)
                i = (i + 1) & mask();
            slots_[i] = x;
        }
    }
    static constexpr uint8_t kHeap = 0xff;
    // Classes eight bytes apart: a record is a few dozen bytes of keys.
    static constexpr uint32_t kMin = 64, kStep = 8, kClasses = 123;  // 64 to 1040 bytes
    spare_map spare_;
    slot_array<slot> slots_;
    std::atomic<uintptr_t> hint_base_{0};
    std::atomic<size_t> hint_mask_{0};
    size_t used_ = 0;
    // Puts, erases and grows: a free slot found before the last of them
    // may be taken or moved.
    uint64_t changes_ = 0;
    list_shape *last_ = nullptr;
    uint64_t last_tag_ = 0;
    chunk_t *pools_[kClasses] = {};
};
}  // namespace feid
