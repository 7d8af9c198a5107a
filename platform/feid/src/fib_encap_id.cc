// The encapsulation-id service of this machine: ids kept per key in memory.
#include "fib_encap_id.h"

#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "chunk.h"
#include "plat_root.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(fib_encap_id_nhid_key_t) == 32);
static_assert(offsetof(fib_encap_id_path_key_t, key_type) == 0x2c);
static_assert(offsetof(fib_encap_id_path_key_t, backups) == 0x50);
static_assert(offsetof(fib_encap_id_path_key_t, via_srv6_sid) == 0x88);
static_assert(offsetof(fib_encap_id_path_key_t, labels) == 0xa8);
static_assert(offsetof(fib_encap_id_path_key_t, num_labels) == 0xdc);
static_assert(offsetof(fib_encap_id_path_key_t, carriers) == 0xe0);
static_assert(offsetof(fib_encap_id_path_key_t, encap_func) == 0x204);
static_assert(offsetof(fib_encap_id_path_key_t, num_carriers) == 0x208);
static_assert(sizeof(fib_encap_id_path_key_t) == 528);

namespace {
// Table, address and length of a prefix.
using prefix_key = std::array<char, sizeof(uint32_t) + sizeof(fib_encap_id_prefix_t) + 1>;
// A word at a time with a last mix: the library's byte hash was a fifth of
// a new key's instructions, for keys of a few dozen bytes.
uint64_t bytes_hash(const char *p, size_t n)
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

// Slot arrays of 2 MiB or more are own mappings, aligned to 2 MiB.
constexpr size_t kMapAlign = size_t{2} << 20;
size_t mapped_len(size_t bytes) { return (bytes + kMapAlign - 1) & ~(kMapAlign - 1); }

// len bytes (a multiple of 2 MiB), zero, at a 2 MiB boundary; null without.
void *map_aligned(size_t len)
{
    void *m = mmap(nullptr, len + kMapAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m);
    const uintptr_t at = (base + kMapAlign - 1) & ~(kMapAlign - 1);
    if (at > base)
        munmap(m, at - base);
    if (base + kMapAlign > at)
        munmap(reinterpret_cast<void *>(at + len), base + kMapAlign - at);
    return reinterpret_cast<void *>(at);
}

// The slots a table grows to next, made ready on a thread of their own
// once the table is past five eighths full: mapped and faulted in there,
// so that the grower (the download, under its table's lock) takes none of
// their faults. They stay on small pages. Where the hypervisor takes freed
// memory back, a fresh huge page cost the helper about ten times what the
// same bytes cost on small pages (the kernel's zeroing on allocation waits
// on the host), sometimes much more, and the download's look-ups ran no
// faster for them.
class spare_map {
public:
    spare_map() = default;
    spare_map(const spare_map &) = delete;
    spare_map &operator=(const spare_map &) = delete;
    ~spare_map() { drop(); }
    // Starts making len bytes ready, unless they are (being) made; another
    // size still being made is left to finish and asked for again later.
    void ask(size_t len)
    {
        if (t_.joinable()) {
            if (len_ == len || !done_.load(std::memory_order_acquire))
                return;
            drop();
        }
        len_ = len;
        done_.store(false, std::memory_order_relaxed);
        try {
            t_ = std::thread([this, len] {
                void *m = map_aligned(len);
                if (m) {
#ifdef MADV_POPULATE_WRITE
                    if (madvise(m, len, MADV_POPULATE_WRITE) != 0)
#endif
                        for (size_t at = 0; at < len; at += 4096)
                            static_cast<volatile char *>(m)[at] = 0;
                }
                m_ = m;
                done_.store(true, std::memory_order_release);
            });
        } catch (const std::system_error &) {
            len_ = 0;  // no thread: the table grows on small pages
        }
    }
    // The len bytes made ready (zero), or null when none are, yet.
    void *take(size_t len)
    {
        if (!t_.joinable() || len_ != len || !done_.load(std::memory_order_acquire))
            return nullptr;
        t_.join();
        void *m = m_;
        m_ = nullptr;
        len_ = 0;
        return m;
    }

private:
    void drop()
    {
        if (t_.joinable())
            t_.join();
        if (m_)
            munmap(m_, len_);
        m_ = nullptr;
        len_ = 0;
    }
    std::thread t_;
    std::atomic<bool> done_{false};
    void *m_ = nullptr;
    size_t len_ = 0;
};

// A table's slots, zero when made: from the heap under 2 MiB, else an own
// mapping, the spare's when it is ready.
template <typename T> class slot_array {
public:
    slot_array() = default;
    slot_array(const slot_array &) = delete;
    slot_array &operator=(const slot_array &) = delete;
    ~slot_array() { release(); }
    void make(size_t n, spare_map &spare)
    {
        release();
        const size_t bytes = n * sizeof(T);
        if (bytes < kMapAlign) {
            p_ = new T[n]();
        } else {
            const size_t len = mapped_len(bytes);
            void *m = spare.take(len);
            if (!m && !(m = map_aligned(len)))
                throw std::bad_alloc();
            p_ = static_cast<T *>(m);
            len_ = len;
        }
        n_ = n;
    }
    void swap(slot_array &o)
    {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
        std::swap(len_, o.len_);
    }
    bool empty() const { return n_ == 0; }
    size_t size() const { return n_; }
    T &operator[](size_t i) { return p_[i]; }
    const T &operator[](size_t i) const { return p_[i]; }
    const T *begin() const { return p_; }
    const T *end() const { return p_ + n_; }
    // Bytes the slots of n take once past 2 MiB, else 0.
    static size_t mapped_for(size_t n) { return n * sizeof(T) < kMapAlign ? 0 : mapped_len(n * sizeof(T)); }

private:
    void release()
    {
        if (len_)
            munmap(p_, len_);
        else
            delete[] p_;
        p_ = nullptr;
        n_ = 0;
        len_ = 0;
    }
    T *p_ = nullptr;
    size_t n_ = 0, len_ = 0;
};

// Elements of a pool's block: the pool maps a block of 2 MiB or more on its
// own and faults it in ahead of its takers, where a smaller block is heap
// memory whose pages its takers fault in one by one (under the download's
// table lock). 2 MiB / size falls just short of that for most sizes, so a
// block is what fills 4 MiB.
uint32_t block_of(uint32_t size) { return chunk_compute_max((4u << 20) / size, 0, size, 0); }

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

// One prefix's list under version 2, in one allocation: after the
// header, an entry per key (its id, references and length), then the
// keys' folded bytes one after another. Every key of a route's list is a
// key of its prefix, so the list holds them rather than the table of keys:
// a route costs one look-up and one allocation, where a node and a slot
// per key were most of what the RIB held once forwarding had its routes.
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
    list_entry *entries() { return reinterpret_cast<list_entry *>(this + 1); }
    char *bytes() { return reinterpret_cast<char *>(entries() + n); }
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
        for (chunk_t *p : pools_)
            if (p)
                chunk_destroy(p);
    }
    // A record of n entries and that many key bytes, from the pool of its
    // size class (the heap grew under the sender a few pages at a time, and
    // kept a header per record); past the largest class from the heap.
    list_rec *make(const prefix_key &p, uint16_t n, size_t bytes)
    {
        const size_t size = sizeof(list_rec) + n * sizeof(list_entry) + bytes;
        uint8_t at = kHeap;
        void *m = nullptr;
        if (size <= kMin + kStep * (kClasses - 1)) {
            const uint8_t c = size <= kMin ? 0 : (uint8_t)((size - kMin + kStep - 1) / kStep);
            const uint32_t csize = kMin + kStep * c;
            if (!pools_[c])
                pools_[c] = chunk_create("fib encap id lists", csize, block_of(csize), 0, 0, nullptr);
            if (pools_[c] && (m = chunk_malloc(pools_[c])))
                at = c;
        }
        if (!m)
            m = ::operator new(size);
        return new (m) list_rec{p, at, n};
    }
    void destroy(list_rec *r)
    {
        const uint8_t at = r->pool;
        if (at == kHeap)
            ::operator delete(r);
        else
            chunk_free(pools_[at], r);
    }
    list_rec *find(const prefix_key &p, uint64_t hv) const
    {
        if (slots_.empty())
            return nullptr;
        for (size_t i = hv & mask();; i = (i + 1) & mask()) {
            const slot &x = slots_[i];
            if (!x.r)
                return nullptr;
            if (x.hash == (uint32_t)hv && x.r->prefix == p)
                return x.r;
        }
    }
    // r takes the place of the prefix's record (freed), or a new one.
    void put(list_rec *r, uint64_t hv)
    {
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
        if (used_ * 8 > slots_.size() * 5)
            if (size_t len = slot_array<slot>::mapped_for(slots_.size() * 2))
                spare_.ask(len);
    }
    // The prefix's record goes (freed); backward shift, as id_table does.
    void erase(const prefix_key &p, uint64_t hv)
    {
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
    void grow()
    {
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
    chunk_t *pools_[kClasses] = {};
};
}  // namespace

struct fib_encap_id_mgr {
    std::mutex mu;
    uint32_t version = 2;
    std::set<uint32_t> noprog;
    size_t nhid_capacity = 0; // 0: no limit
    size_t nhid_keys = 0;
    uint32_t ha_role = 0, issu_role = 0;
    std::set<uint32_t> eod;
    // Keys held on their own by their folded bytes (a path key is mostly
    // unused room), a tag byte apart the two kinds; path keys among them.
    id_table ids;
    size_t path_singles = 0;
    // Version 2: the keys each prefix's last list holds, one reference each
    // (and those of single gets of the same keys).
    rec_table lists;
    // replace_list's room, kept from call to call.
    std::vector<folded_key> folds;
    struct pick {
        uint32_t fold;  // its folds index, and its picks index
        fib_encap_id_t id;
        uint32_t refs;
        bool foreign;
        uint64_t hash;          // of its folded bytes
        uint32_t first, last;   // its first and last place in the list
    };
    std::vector<pick> picks;
    std::vector<int32_t> pick_of;  // each place's pick, -1 for none
    std::vector<uint8_t> kept;
    // The keys of the last list, by place, as replace_list folded them: a
    // route's paths are mostly those of the route before it, and a key of
    // its prefix's own list folds without the prefix, so most keys fold as
    // the one in their place did (a compare where the fold was a fifth of
    // a list's cost).
    struct fold_memo {
        fib_encap_id_path_key_t key;
        folded_key f;
        uint64_t hash = 0;
        bool valid = false;
    };
    std::vector<fold_memo> memo;
    // The length of the last get's list when each of its keys was of its
    // prefix's own list, else 0. A list of that length whose every key is
    // the memo's in its place but for the prefix, which is its first key's,
    // folds to the same picks (folds, places) as that list did.
    uint32_t shape_n = 0;
    fib_encap_id_t next = 0x1000;
    event_mgr_t *evm = nullptr;
    int code = -1;
    fib_encap_id_ready_cb ready = nullptr;
    void *ctx = nullptr;
};

namespace {
std::mutex g_mu;
fib_encap_id_mgr *g_mgr = nullptr;

// A word map of more than one byte (map bytes at out + 1, the words' bytes
// from out + 1 + map to out + n) as a bit per map byte that is not zero and
// those bytes: most of a path key's eight-word groups are zero. The new
// length.
size_t compact_map(uint8_t *out, size_t map, size_t n)
{
    uint8_t m[(folded_key::kWords + 7) / 8];
    memcpy(m, out + 1, map);
    const size_t top = (map + 7) / 8;
    size_t at = 1 + top;
    memset(out + 1, 0, top);
    const size_t data = n - 1 - map;
    uint8_t groups[sizeof m];
    size_t ng = 0;
    for (size_t g = 0; g < map; g++)
        if (m[g]) {
            out[1 + g / 8] |= static_cast<uint8_t>(1u << (g % 8));
            groups[ng++] = m[g];
        }
    memmove(out + at + ng, out + 1 + map, data);
    memcpy(out + at, groups, ng);
    return at + ng + data;
}

// One to one for keys of one length: the tag, a bit per 8-byte word that
// is not zero (for keys of more than eight words, a bit per group of eight
// words that is not zero, then the group's bits), then for each such word
// a bit per byte that is not zero and those bytes. Most of a key is zero
// words, and most bytes of the others.
static_assert(sizeof(fib_encap_id_path_key_t) % 8 == 0 && sizeof(fib_encap_id_nhid_key_t) % 8 == 0);
// head: when given, the key's first four words are read from there.
void fold_key(char tag, const void *k, size_t n, folded_key *f, const void *head = nullptr)
{
    const auto *b = static_cast<const uint8_t *>(k);
    const auto *hb = static_cast<const uint8_t *>(head);
    auto word_at = [&](size_t i) { return hb && i < 4 ? hb + 8 * i : b + 8 * i; };
    auto *out = reinterpret_cast<uint8_t *>(f->b);
    const size_t words = n / 8, map = (words + 7) / 8;
    out[0] = static_cast<uint8_t>(tag);
    memset(out + 1, 0, map);
    size_t o = 1 + map;
#ifdef __SSE2__
    // Two words at a time: one compare gives the bit per byte that is not
    // zero, where a word's own was gathered by a multiply (and the test of
    // four zero words read them back through memory).
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 2 <= words; i += 2) {
        if (i % 8 == 0 && i + 8 <= words && !(hb && i == 0)) {
            // Most of a path key is runs of zero: 64 bytes passed at once.
            const auto *q = reinterpret_cast<const __m128i *>(b + 8 * i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                             _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xffff) {
                i += 6;
                continue;
            }
        }
        const uint8_t *wp = word_at(i);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(wp));
        uint32_t nz = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu;
        for (size_t j = i; nz; j++, nz >>= 8) {
            auto bits = static_cast<uint8_t>(nz);
            if (!bits)
                continue;
            out[1 + j / 8] |= static_cast<uint8_t>(1u << (j % 8));
            out[o++] = bits;
            for (; bits; bits &= static_cast<uint8_t>(bits - 1))
                out[o++] = wp[8 * (j - i) + __builtin_ctz(bits)];
        }
    }
    for (; i < words; i++) {
        uint64_t w[1];
        memcpy(w, word_at(i), 8);
#else
    for (size_t i = 0; i < words; i++) {
        uint64_t w[4];
        if (i + 4 <= words && !(hb && i < 4)) {
            memcpy(w, b + 8 * i, 32);
            if (!(w[0] | w[1] | w[2] | w[3])) {
                i += 3;
                continue;
            }
        } else {
            memcpy(w, word_at(i), 8);
        }
#endif
        if (!w[0])
            continue;
        out[1 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        // A bit per byte that is not zero, the byte's low bit gathered.
        uint64_t t = w[0] | (w[0] >> 4);
        t |= t >> 2;
        t |= t >> 1;
        t &= 0x0101010101010101ull;
        auto bits = static_cast<uint8_t>((t * 0x0102040810204080ull) >> 56);
        out[o++] = bits;
        for (; bits; bits &= static_cast<uint8_t>(bits - 1))
            out[o++] = static_cast<uint8_t>(w[0] >> (8 * __builtin_ctz(bits)));
    }
    f->n = map > 1 ? compact_map(out, map, o) : o;
}

// The key fold_key folded (n bytes).
void unfold_key(const char *f, size_t len, void *k, size_t n)
{
    auto *out = static_cast<uint8_t *>(k);
    const auto *in = reinterpret_cast<const uint8_t *>(f);
    const size_t words = n / 8, map = (words + 7) / 8;
    memset(out, 0, n);
    uint8_t m[(folded_key::kWords + 7) / 8] = {};
    size_t o = 1;
    if (map > 1) {
        const size_t top = (map + 7) / 8;
        o = 1 + top;
        for (size_t g = 0; g < map && o < len; g++)
            if (in[1 + g / 8] >> (g % 8) & 1)
                m[g] = in[o++];
    } else if (map == 1 && len > 1) {
        m[0] = in[o++];
    }
    for (size_t i = 0; i < words && o < len; i++) {
        if (!(m[i / 8] >> (i % 8) & 1))
            continue;
        const uint8_t bits = in[o++];
        for (size_t j = 0; j < 8 && o < len; j++)
            if (bits >> j & 1)
                out[8 * i + j] = in[o++];
    }
}

// A prefix is named by its table, address and length: its list stays its
// own when the route's other fields (local label, behaviour) change.
// The prefix's part of a key lies in one run, as a prefix_key holds it:
// hashed and compared in place, where a copy on the stack, written a few
// bytes at a time, kept each wider read of it waiting on those stores.
static_assert(offsetof(fib_encap_id_path_key_t, prefix) == offsetof(fib_encap_id_path_key_t, table_id) + 4 &&
              offsetof(fib_encap_id_path_key_t, prefix_len) ==
                  offsetof(fib_encap_id_path_key_t, prefix) + sizeof(fib_encap_id_prefix_t));
const char *prefix_run(const fib_encap_id_path_key_t &k)
{
    return reinterpret_cast<const char *>(&k) + offsetof(fib_encap_id_path_key_t, table_id);
}
uint64_t prefix_hash_of(const fib_encap_id_path_key_t &k) { return bytes_hash(prefix_run(k), sizeof(prefix_key)); }
bool same_prefix(const fib_encap_id_path_key_t &a, const fib_encap_id_path_key_t &b)
{
    return memcmp(prefix_run(a), prefix_run(b), sizeof(prefix_key)) == 0;
}

prefix_key prefix_of(const fib_encap_id_path_key_t &k)
{
    prefix_key s;
    memcpy(s.data(), &k.table_id, sizeof k.table_id);
    memcpy(s.data() + sizeof k.table_id, &k.prefix, sizeof k.prefix);
    s.back() = (char)k.prefix_len;
    return s;
}

uint64_t bytes_hash(std::string_view v) { return bytes_hash(v.data(), v.size()); }

// The high half of a path key's hash is its prefix's: the keys of one
// route's list lie side by side, one cache miss for all of them.
uint64_t path_hash(uint64_t prefix_hash, const folded_key &f)
{
    return (prefix_hash & 0xffffffff00000000ull) | (bytes_hash(f.view()) & 0xffffffffull);
}

folded_key nhid_key_of(const fib_encap_id_nhid_key_t &k)
{
    folded_key f;
    fold_key('n', &k, sizeof k, &f);
    f.hv = bytes_hash(f.view());
    return f;
}

// The report may be taken off the manager after the service closed: the
// service is looked up again, never reached through the stale argument.
int on_ready(event_context_t *, void *arg)
{
    fib_encap_id_ready_cb cb = nullptr;
    void *ctx = nullptr;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (g_mgr && g_mgr == arg) {
            std::lock_guard<std::mutex> m(g_mgr->mu);
            cb = g_mgr->ready;
            ctx = g_mgr->ctx;
            g_mgr->ready = nullptr;
        }
    }
    if (cb)
        cb(ctx);
    return 0;
}

void parse_noprog(fib_encap_id_mgr *h)
{
    const char *v = plat_fact("fib_encap_id_noprog_types", "");
    while (v && *v) {
        char *end;
        unsigned long t = strtoul(v, &end, 10);
        if (end == v)
            break;
        h->noprog.insert((uint32_t)t);
        v = *end == ',' ? end + 1 : end;
    }
}

fib_encap_id_t new_id(fib_encap_id_mgr *h) { return h->next++; }

// An id set from outside (a standby taking the active's ids) is held from
// now on: the ids handed out later start past it, or a key new after a
// takeover could be given an id another key holds.
void note_given(fib_encap_id_mgr *h, fib_encap_id_t id)
{
    if (id >= h->next && id < FIB_ENCAP_ID_NOPROG - 1)
        h->next = id + 1;
}

bool path_key_ok(const fib_encap_id_path_key_t *k)
{
    return k->num_backups <= FIB_ENCAP_ID_MAX_BACKUPS && k->num_labels <= FIB_ENCAP_ID_MAX_LABELS &&
           k->num_carriers <= FIB_ENCAP_ID_MAX_CARRIERS && k->key_type >= FIB_ENCAP_ID_KEY_LABEL &&
           k->key_type <= FIB_ENCAP_ID_KEY_PATH_LIST;
}

zumet check_keys(const fib_encap_id_mgr *h, const fib_encap_id_path_key_t *keys, uint32_t n, const void *ids)
{
    if (!h || !keys || !n || !ids)
        return FIB_ENCAP_ID_EINVAL;
    for (uint32_t i = 0; i < n; i++)
        if (!path_key_ok(&keys[i]))
            return FIB_ENCAP_ID_EINVAL;
    return 0;
}

bool is_list(const fib_encap_id_mgr *h, const fib_encap_id_path_key_t *keys)
{
    return h->version == 2 && keys[0].key_type == FIB_ENCAP_ID_KEY_PREFIX;
}

// A single key's folded bytes and place in the table of keys.
folded_key single_of(const fib_encap_id_path_key_t &k, uint64_t *prefix_hv)
{
    folded_key f;
    fold_key('p', &k, sizeof k, &f);
    *prefix_hv = prefix_hash_of(k);
    f.hv = path_hash(*prefix_hv, f);
    return f;
}

// A key of its prefix's own list is kept without what the list says of it
// (its table, address and length), tag 'l': the keys of a route's list are
// most of what the service holds, and each of them repeated the prefix.
void fold_listed(const fib_encap_id_path_key_t &k, folded_key *f)
{
    static_assert(offsetof(fib_encap_id_path_key_t, prefix_len) < 32);
    uint8_t head[32];
    memcpy(head, &k, sizeof head);
    memset(head + offsetof(fib_encap_id_path_key_t, table_id), 0, sizeof k.table_id);
    memset(head + offsetof(fib_encap_id_path_key_t, prefix), 0, sizeof k.prefix);
    head[offsetof(fib_encap_id_path_key_t, prefix_len)] = 0;
    fold_key('l', &k, sizeof k, f, head);
}

// Two keys alike but for their prefix's table, address and length, which
// a listed key is folded without.
bool same_but_prefix(const fib_encap_id_path_key_t &a, const fib_encap_id_path_key_t &b)
{
    constexpr size_t tail = offsetof(fib_encap_id_path_key_t, prefix_len) + 1;
    static_assert(offsetof(fib_encap_id_path_key_t, table_id) == sizeof a.version);
    const auto *x = reinterpret_cast<const char *>(&a), *y = reinterpret_cast<const char *>(&b);
    return a.version == b.version && memcmp(x + tail, y + tail, sizeof a - tail) == 0;
}

// fold_listed of the key at place i of a list, through the memo of the
// last list; the folded bytes' hash.
uint64_t fold_listed_at(fib_encap_id_mgr *h, uint32_t i, const fib_encap_id_path_key_t &k, folded_key *f)
{
    if (h->memo.size() <= i)
        h->memo.resize(i + 1);
    fib_encap_id_mgr::fold_memo &m = h->memo[i];
    if (m.valid && same_but_prefix(m.key, k)) {
        memcpy(f->b, m.f.b, m.f.n);
        f->n = m.f.n;
        return m.hash;
    }
    fold_listed(k, f);
    m.key = k;
    memcpy(m.f.b, f->b, f->n);
    m.f.n = f->n;
    m.hash = bytes_hash(f->view());
    m.valid = true;
    return m.hash;
}

// A listed key's bytes folded whole again, as a key held on its own is.
folded_key full_of_listed(const char *b, size_t len, const prefix_key &p)
{
    fib_encap_id_path_key_t k;
    unfold_key(b, len, &k, sizeof k);
    memcpy(&k.table_id, p.data(), sizeof k.table_id);
    memcpy(&k.prefix, p.data() + sizeof k.table_id, sizeof k.prefix);
    k.prefix_len = static_cast<uint8_t>(p.back());
    folded_key f;
    fold_key('p', &k, sizeof k, &f);
    return f;
}

// The list entry holding a path key, when a list of its prefix names it.
list_entry *listed(fib_encap_id_mgr *h, const fib_encap_id_path_key_t &k, uint64_t prefix_hv)
{
    list_rec *r = h->version == 2 ? h->lists.find(prefix_of(k), prefix_hv) : nullptr;
    if (!r)
        return nullptr;
    folded_key l;
    fold_listed(k, &l);
    return r->find(l.view());
}

// A key a list let go while single gets still hold it goes to the table of
// keys, with its id and what is left of its references.
void unlist(fib_encap_id_mgr *h, const list_entry &e, const char *bytes, const prefix_key &prefix, uint64_t prefix_hv)
{
    folded_key f = full_of_listed(bytes, e.len, prefix);
    f.hv = path_hash(prefix_hv, f);
    key_node *k = h->ids.try_emplace(f).first;
    k->held = held_t{e.id, e.refs};
    h->path_singles++;
}

void drop_single(fib_encap_id_mgr *h, key_node *k)
{
    if (--k->held.refs == 0) {
        h->ids.erase(k);
        h->path_singles--;
    }
}

// A reference on a path key held where its prefix keeps it (taken when
// take, else only the id given is set); its id.
fib_encap_id_t hold_single(fib_encap_id_mgr *h, const fib_encap_id_path_key_t &key, const fib_encap_id_t *given,
                           bool take)
{
    uint64_t ph;
    const folded_key f = single_of(key, &ph);
    if (given)
        note_given(h, *given);
    if (list_entry *e = listed(h, key, ph)) {
        e->refs += take;
        if (given)
            e->id = *given;
        return e->id;
    }
    auto [k, added] = h->ids.try_emplace(f);
    if (added) {
        k->held.id = given ? *given : new_id(h);
        h->path_singles++;
    } else if (given) {
        k->held.id = *given;
    }
    k->held.refs += take || added;
    return k->held.id;
}

// A list lets go of another prefix's key (folded bytes f): its reference
// goes, as a single delete's does.
void release_foreign(fib_encap_id_mgr *h, const char *f, size_t len)
{
    fib_encap_id_path_key_t key;
    unfold_key(f, len, &key, sizeof key);
    uint64_t ph;
    const folded_key k = single_of(key, &ph);
    if (list_entry *e = listed(h, key, ph)) {
        if (--e->refs == 0)
            e->gone = true;
    } else if (key_node *n = h->ids.find(k)) {
        drop_single(h, n);
    }
}

// replace_list's picks from the keys: each key folded (through the memo of
// the last list where it is of the prefix's own list), a key twice in the
// list picked once; *bytes the picks' folded bytes.
void fold_list(fib_encap_id_mgr *h, const fib_encap_id_path_key_t *keys, uint32_t n, fib_encap_id_t *out,
               const fib_encap_id_t *given, size_t *bytes)
{
    h->shape_n = 0;
    if (h->folds.size() < n)
        h->folds.resize(n);
    h->pick_of.assign(n, -1);
    h->picks.clear();
    bool own = !given;
    for (uint32_t i = 0; i < n; i++) {
        if (!h->noprog.empty() && h->noprog.count(keys[i].key_type)) {
            own = false;
            if (out)
                out[i] = FIB_ENCAP_ID_NOPROG;
            continue;
        }
        if (given && (given[i] == FIB_ENCAP_ID_INVALID || given[i] == FIB_ENCAP_ID_NONE ||
                      given[i] == FIB_ENCAP_ID_NOPROG))
            continue;
        folded_key &f = h->folds[h->picks.size()];
        const bool foreign = !same_prefix(keys[i], keys[0]);
        uint64_t fh;
        own = own && !foreign;
        if (foreign) {
            fold_key('p', &keys[i], sizeof keys[i], &f);
            fh = bytes_hash(f.view());
        } else {
            fh = fold_listed_at(h, i, keys[i], &f);
        }
        // A key twice in the list is held once; the id given last counts.
        auto same = std::find_if(h->picks.begin(), h->picks.end(), [&](const fib_encap_id_mgr::pick &x) {
            return x.hash == fh && h->folds[x.fold].view() == f.view();
        });
        if (same != h->picks.end()) {
            same->last = i;
            h->pick_of[i] = (int32_t)(same - h->picks.begin());
            continue;
        }
        h->pick_of[i] = (int32_t)h->picks.size();
        h->picks.push_back(
            fib_encap_id_mgr::pick{(uint32_t)h->picks.size(), 0, 1, foreign, fh, i, i});
        *bytes += f.n;
    }
    if (own)
        h->shape_n = n;
}

// The prefix's held keys become those of the list: a key new to it takes a
// reference, one it no longer names gives its reference back. ids null:
// the ids are given (set), else they are handed out.
void replace_list(fib_encap_id_mgr *h, const fib_encap_id_path_key_t *keys, uint32_t n, fib_encap_id_t *out,
                  const fib_encap_id_t *given)
{
    const prefix_key prefix = prefix_of(keys[0]);
    const uint64_t ph = prefix_hash_of(keys[0]);
    // The prefix's slot is asked for first and looked at only once every
    // key is folded: the miss overlaps that work.
    h->lists.prefetch_first(ph);
    bool again = !given && n == h->shape_n && h->memo.size() >= n;
    for (uint32_t i = 0; again && i < n; i++)
        again = h->memo[i].valid && same_but_prefix(keys[i], h->memo[i].key) && same_prefix(keys[i], keys[0]);
    size_t bytes = 0;
    if (again) {
        for (fib_encap_id_mgr::pick &x : h->picks) {
            x.refs = 1;
            bytes += h->folds[x.fold].n;
        }
    } else {
        fold_list(h, keys, n, out, given, &bytes);
    }
    list_rec *old = h->lists.find(prefix, ph);
    h->kept.assign(old ? old->n : 0, 0);
    for (fib_encap_id_mgr::pick &x : h->picks) {
        folded_key &f = h->folds[x.fold];
        const fib_encap_id_t *give = given ? &given[x.last] : nullptr;
        if (given)
            for (uint32_t i = x.first; i <= x.last; i++)
                if (h->pick_of[i] == (int32_t)x.fold)
                    note_given(h, given[i]);
        if (x.foreign) {
            // Another prefix's key: a list that named it before holds its
            // reference still, a new one takes one as a single get does.
            x.refs = 0;
            list_entry *held = old ? old->find_foreign(f.view()) : nullptr;
            if (held)
                h->kept[held - old->entries()] = 1;
            x.id = hold_single(h, keys[x.first], give, !held);
            continue;
        }
        list_entry *e = old ? old->find(f.view()) : nullptr;
        key_node *single = nullptr;
        if (!e && h->path_singles) {
            folded_key whole;
            fold_key('p', &keys[x.first], sizeof keys[x.first], &whole);
            whole.hv = path_hash(ph, whole);
            single = h->ids.find(whole);
        }
        if (e) {
            h->kept[e - old->entries()] = 1;
            x.id = e->id;
            x.refs = e->refs;
        } else if (single) {
            // Held on its own until now: the list takes it with its id.
            x.id = single->held.id;
            x.refs = single->held.refs + 1;
            h->ids.erase(single);
            h->path_singles--;
        } else if (!give) {
            x.id = new_id(h);
        }
        if (give)
            x.id = *give;
    }
    if (out)
        for (uint32_t i = 0; i < n; i++)
            if (h->pick_of[i] >= 0)
                out[i] = h->picks[(size_t)h->pick_of[i]].id;
    if (old) {
        const char *b = old->bytes();
        for (uint16_t k = 0; k < old->n; b += old->entries()[k].len, k++) {
            list_entry &e = old->entries()[k];
            if (h->kept[k] || e.gone)
                continue;
            if (e.foreign)
                release_foreign(h, b, e.len);
            else if (--e.refs > 0)
                unlist(h, e, b, old->prefix, ph);
        }
    }
    if (h->picks.empty()) {
        if (old)
            h->lists.erase(prefix, ph);
        return;
    }
    list_rec *r = h->lists.make(prefix, (uint16_t)h->picks.size(), bytes);
    char *b = r->bytes();
    for (size_t k = 0; k < h->picks.size(); k++) {
        const folded_key &f = h->folds[h->picks[k].fold];
        r->entries()[k] = list_entry{h->picks[k].id, h->picks[k].refs, (uint16_t)f.n, false, h->picks[k].foreign};
        memcpy(b, f.b, f.n);
        b += f.n;
    }
    h->lists.put(r, ph);
}
}  // namespace

EXPORT zumet fib_encap_id_mgr_init(event_mgr_t *evm, uint32_t version, fib_encap_id_ready_cb ready, void *ctx,
                                   fib_encap_id_mgr_t **out)
{
    if (!evm || !out || (version != 1 && version != 2))
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(g_mu);
    if (g_mgr)
        return FIB_ENCAP_ID_EBUSY;
    auto *h = new (std::nothrow) fib_encap_id_mgr;
    if (!h)
        return FIB_ENCAP_ID_ENOMEM;
    unsigned long offered = strtoul(plat_fact("fib_encap_id_v2", "1"), nullptr, 10) + 1;
    h->version = offered >= 2 && version >= 2 ? 2 : 1;
    parse_noprog(h);
    h->nhid_capacity = strtoul(plat_fact("fib_encap_id_nhid_capacity", "0"), nullptr, 10);
    h->evm = evm;
    h->ready = ready;
    h->ctx = ctx;
    h->code = event_async_attach(evm, EVENT_ASYNC_ANY, on_ready, h);
    if (h->code < 0 || event_async_send(evm, h->code, 0) != 0) {
        if (h->code >= 0)
            event_async_detach(evm, h->code);
        delete h;
        return FIB_ENCAP_ID_ENOMEM;
    }
    g_mgr = h;
    *out = h;
    return 0;
}

EXPORT void fib_encap_id_mgr_close(fib_encap_id_mgr_t *h)
{
    if (!h)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    if (h != g_mgr)
        return;
    event_async_detach(h->evm, h->code);
    g_mgr = nullptr;
    delete h;
}

EXPORT int fib_encap_id_mgr_mpls_v2_api_support(fib_encap_id_mgr_t *h) { return h && h->version == 2; }

EXPORT zumet fib_encap_id_set_cons_ha_role(fib_encap_id_mgr_t *h, uint32_t role)
{
    if (!h)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    h->ha_role = role;
    return 0;
}

EXPORT zumet fib_encap_id_set_cons_issu_role(fib_encap_id_mgr_t *h, uint32_t role)
{
    if (!h)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    h->issu_role = role;
    return 0;
}

EXPORT zumet fib_encap_id_eod(fib_encap_id_mgr_t *h, uint32_t table_id)
{
    if (!h)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    h->eod.insert(table_id);
    return 0;
}

EXPORT zumet fib_encap_id_nhid_get(fib_encap_id_mgr_t *h, const fib_encap_id_nhid_key_t *key, fib_encap_id_t *id)
{
    if (!h || !key || !id)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    const folded_key k = nhid_key_of(*key);
    key_node *it = h->ids.find(k);
    if (!it) {
        if (h->nhid_capacity && h->nhid_keys >= h->nhid_capacity)
            return FIB_ENCAP_ID_ENOMEM;
        it = h->ids.try_emplace(k).first;
        it->held.id = new_id(h);
        h->nhid_keys++;
    }
    it->held.refs++;
    *id = it->held.id;
    return 0;
}

EXPORT zumet fib_encap_id_nhid_set(fib_encap_id_mgr_t *h, const fib_encap_id_nhid_key_t *key, fib_encap_id_t id)
{
    if (!h || !key || id == FIB_ENCAP_ID_INVALID || id == FIB_ENCAP_ID_NONE)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    auto [it, added] = h->ids.try_emplace(nhid_key_of(*key));
    if (added) {
        it->held.refs = 1;
        h->nhid_keys++;
    }
    it->held.id = id;
    note_given(h, id);
    return 0;
}

EXPORT zumet fib_encap_id_nhid_del(fib_encap_id_mgr_t *h, const fib_encap_id_nhid_key_t *key)
{
    if (!h || !key)
        return FIB_ENCAP_ID_EINVAL;
    std::lock_guard<std::mutex> g(h->mu);
    key_node *it = h->ids.find(nhid_key_of(*key));
    if (!it)
        return FIB_ENCAP_ID_ENOENT;
    if (--it->held.refs == 0) {
        h->ids.erase(it);
        h->nhid_keys--;
    }
    return 0;
}

EXPORT zumet fib_encap_id_mpls_get_and_lock(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, uint32_t n,
                                            fib_encap_id_t *ids)
{
    if (zumet rc = check_keys(h, keys, n, ids))
        return rc;
    std::lock_guard<std::mutex> g(h->mu);
    if (is_list(h, keys)) {
        replace_list(h, keys, n, ids, nullptr);
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        if (h->noprog.count(keys[i].key_type)) {
            ids[i] = FIB_ENCAP_ID_NOPROG;
            continue;
        }
        uint64_t ph;
        const folded_key f = single_of(keys[i], &ph);
        if (list_entry *e = listed(h, keys[i], ph)) {
            e->refs++;
            ids[i] = e->id;
            continue;
        }
        auto [it, added] = h->ids.try_emplace(f);
        if (added) {
            it->held.id = new_id(h);
            h->path_singles++;
        }
        it->held.refs++;
        ids[i] = it->held.id;
    }
    return 0;
}

EXPORT void fib_encap_id_mpls_prefetch(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *key)
{
    if (!h || !key)
        return;
    h->lists.prefetch_slot(prefix_hash_of(*key));
}

EXPORT zumet fib_encap_id_mpls_lookup(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, uint32_t n,
                                      fib_encap_id_t *ids)
{
    if (zumet rc = check_keys(h, keys, n, ids))
        return rc;
    std::lock_guard<std::mutex> g(h->mu);
    for (uint32_t i = 0; i < n; i++) {
        if (h->noprog.count(keys[i].key_type)) {
            ids[i] = FIB_ENCAP_ID_NOPROG;
            continue;
        }
        uint64_t ph;
        const folded_key f = single_of(keys[i], &ph);
        if (const list_entry *e = listed(h, keys[i], ph)) {
            ids[i] = e->id;
            continue;
        }
        const key_node *it = h->ids.find(f);
        if (!it)
            return FIB_ENCAP_ID_ENOENT;
        ids[i] = it->held.id;
    }
    return 0;
}

EXPORT zumet fib_encap_id_mpls_del(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, uint32_t n)
{
    if (zumet rc = check_keys(h, keys, n, keys))
        return rc;
    std::lock_guard<std::mutex> g(h->mu);
    zumet rc = 0;
    // Keys a prefix's list gave back in this call are not given back twice.
    std::set<std::string, std::less<>> released;
    for (uint32_t i = 0; i < n; i++) {
        if (h->noprog.count(keys[i].key_type))
            continue;
        // Under version 2 a prefix key gives back every key its list holds.
        if (h->version == 2 && keys[i].key_type == FIB_ENCAP_ID_KEY_PREFIX) {
            const prefix_key p = prefix_of(keys[i]);
            const uint64_t ph = prefix_hash_of(keys[i]);
            if (list_rec *l = h->lists.find(p, ph)) {
                const char *b = l->bytes();
                for (uint16_t k = 0; k < l->n; b += l->entries()[k].len, k++) {
                    list_entry &e = l->entries()[k];
                    // One gone already gave its reference back: a single
                    // key of its bytes still gives its own.
                    if (e.gone)
                        continue;
                    if (e.foreign)
                        released.emplace(b, e.len);
                    else
                        released.emplace(full_of_listed(b, e.len, l->prefix).view());
                    if (e.foreign)
                        release_foreign(h, b, e.len);
                    else if (--e.refs > 0)
                        unlist(h, e, b, l->prefix, ph);
                }
                h->lists.erase(p, ph);
                continue;
            }
        }
        uint64_t ph;
        const folded_key k = single_of(keys[i], &ph);
        if (!released.empty() && released.count(k.view()))
            continue;
        if (list_entry *e = listed(h, keys[i], ph)) {
            if (--e->refs == 0)
                e->gone = true;
            continue;
        }
        key_node *it = h->ids.find(k);
        if (!it) {
            rc = FIB_ENCAP_ID_ENOENT;
            continue;
        }
        drop_single(h, it);
    }
    return rc;
}

EXPORT zumet fib_encap_id_mpls_set(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys,
                                   const fib_encap_id_t *ids, uint32_t n)
{
    if (zumet rc = check_keys(h, keys, n, ids))
        return rc;
    std::lock_guard<std::mutex> g(h->mu);
    if (is_list(h, keys)) {
        replace_list(h, keys, n, nullptr, ids);
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        if (ids[i] == FIB_ENCAP_ID_INVALID || ids[i] == FIB_ENCAP_ID_NONE || ids[i] == FIB_ENCAP_ID_NOPROG)
            continue;
        note_given(h, ids[i]);
        uint64_t ph;
        const folded_key f = single_of(keys[i], &ph);
        if (list_entry *l = listed(h, keys[i], ph)) {
            l->id = ids[i];
            continue;
        }
        auto [k, added] = h->ids.try_emplace(f);
        h->path_singles += added;
        held_t &e = k->held;
        e.id = ids[i];
        if (!e.refs)
            e.refs = 1;
    }
    return 0;
}

EXPORT uint32_t fib_encap_id_ha_role(fib_encap_id_mgr_t *h)
{
    if (!h)
        return 0;
    std::lock_guard<std::mutex> g(h->mu);
    return h->ha_role;
}

EXPORT uint32_t fib_encap_id_issu_role(fib_encap_id_mgr_t *h)
{
    if (!h)
        return 0;
    std::lock_guard<std::mutex> g(h->mu);
    return h->issu_role;
}

EXPORT int fib_encap_id_eod_seen(fib_encap_id_mgr_t *h, uint32_t table_id)
{
    if (!h)
        return 0;
    std::lock_guard<std::mutex> g(h->mu);
    return h->eod.count(table_id) ? 1 : 0;
}

EXPORT uint32_t fib_encap_id_mpls_refs(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *key)
{
    if (!h || !key)
        return 0;
    std::lock_guard<std::mutex> g(h->mu);
    uint64_t ph;
    const folded_key f = single_of(*key, &ph);
    if (const list_entry *e = listed(h, *key, ph))
        return e->refs;
    const key_node *it = h->ids.find(f);
    return it ? it->held.refs : 0;
}

EXPORT uint32_t fib_encap_id_mpls_count(fib_encap_id_mgr_t *h)
{
    if (!h)
        return 0;
    std::lock_guard<std::mutex> g(h->mu);
    uint32_t n = 0;
    h->ids.each([&](const key_node &e) { n += e.bytes()[0] == 'p'; });
    h->lists.each([&](list_rec &r) {
        for (uint16_t k = 0; k < r.n; k++)
            n += !r.entries()[k].gone && !r.entries()[k].foreign;
    });
    return n;
}
