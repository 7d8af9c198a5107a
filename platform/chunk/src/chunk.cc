// Chunk pools: a free list threaded through free elements, one in-use bit
// per element so that foreign pointers and double returns are refused.
#include "chunk.h"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define CHUNK_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define CHUNK_LSAN 1
#endif
#endif
#ifdef CHUNK_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {
constexpr uint64_t kMaxChunkBytes = 64ull << 20;

// The leak checker scans the heap, not our own mappings: elements hold
// pointers to heap records (a queue threaded through pooled heads and
// malloc'd markers), which would read as leaked unless the block is one of
// its roots.
void leak_roots_add(const void *mem, uint64_t len)
{
#ifdef CHUNK_LSAN
    __lsan_register_root_region(mem, len);
#else
    (void)mem;
    (void)len;
#endif
}

void leak_roots_drop(const void *mem, uint64_t len)
{
#ifdef CHUNK_LSAN
    __lsan_unregister_root_region(mem, len);
#else
    (void)mem;
    (void)len;
#endif
}

struct block {
    uint8_t *mem;
    std::vector<uint64_t> used;
    uint64_t mapped = 0;      // bytes of an own mapping (0: from malloc)
    uint64_t ahead = 0;       // bytes of the mapping already asked to be faulted in
};

// What the helper faults in at a time, and the alignment of own mappings.
constexpr uint64_t kStep = 2ull << 20;

// Faults in the pages of growing pools' mappings on a helper thread, 2 MiB
// ahead of the elements handed out. Zeroing a fresh page is the
// kernel's work on first touch (much of a route add's cost); on the helper
// it overlaps the taker's own work. Best effort: a page the helper has not
// reached is faulted by its first taker as before.
class prefaulter {
public:
    static prefaulter &get()
    {
        // Never destroyed: the helper may still wait on it at exit.
        static prefaulter *p = [] {
            auto *n = new prefaulter;
            // A forked child has no helper: it starts its own when asked.
            pthread_atfork([] { get().mu_.lock(); }, [] { get().mu_.unlock(); },
                           [] {
                               prefaulter &f = get();
                               // The parent's helper may have been waiting on
                               // these; a child that signals such a copy waits
                               // for a waiter that does not exist in it.
                               new (&f.cv_) std::condition_variable;
                               new (&f.idle_) std::condition_variable;
                               f.q_.clear();
                               f.busy_ = {0, 0};
                               f.started_ = false;
                               f.mu_.unlock();
                           });
            return n;
        }();
        return *p;
    }

    // Queues [a, a + len); false when the queue is busy (never blocks, so a
    // forked child holding no helper cannot hang here).
    bool ask(uintptr_t a, uint64_t len)
    {
        std::unique_lock<std::mutex> g(mu_, std::try_to_lock);
        if (!g.owns_lock())
            return false;
        if (!started_) {
            try {
                std::thread(&prefaulter::run, this).detach();
            } catch (...) {
                return false;
            }
            started_ = true;
        }
        q_.emplace_back(a, len);
        g.unlock();
        cv_.notify_one();
        return true;
    }

    // Drops what is queued inside [a, a + len) and waits for the helper to
    // leave it: the range is about to be unmapped.
    void forget(uintptr_t a, uint64_t len)
    {
        std::unique_lock<std::mutex> g(mu_);
        auto inside = [&](const std::pair<uintptr_t, uint64_t> &r) { return r.first >= a && r.first < a + len; };
        for (auto it = q_.begin(); it != q_.end();)
            it = inside(*it) ? q_.erase(it) : it + 1;
        idle_.wait(g, [&] { return !inside(busy_); });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> g(mu_);
        for (;;) {
            cv_.wait(g, [&] { return !q_.empty(); });
            busy_ = q_.front();
            q_.pop_front();
            g.unlock();
#ifdef MADV_POPULATE_WRITE
            // Faults the pages in without writing them: what a taker already
            // wrote there stays.
            madvise(reinterpret_cast<void *>(busy_.first), busy_.second, MADV_POPULATE_WRITE);
#endif
            g.lock();
            busy_ = {0, 0};
            idle_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_, idle_;
    std::deque<std::pair<uintptr_t, uint64_t>> q_;
    std::pair<uintptr_t, uint64_t> busy_{0, 0};
    bool started_ = false;
};

// A pool's lock, held for a few dozen instructions per take or return: a
// taker that finds it held spins briefly, then yields. Uncontended it is
// one exchange and one store, where a mutex costs two atomic calls, and a
// route add takes several elements.
class pool_lock {
    static void relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

public:
    void lock()
    {
        if (!held_.exchange(true, std::memory_order_acquire))
            return;
        wait();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    // Out of line: the uncontended take saves no registers for it.
    __attribute__((noinline)) void wait()
    {
        for (unsigned n = 0;; n++) {
            if (!held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire))
                return;
            if (n < 100)
                relax();
            else
                sched_yield();
        }
    }

    std::atomic<bool> held_{false};
};
}  // namespace

struct chunk_s {
    std::string name;
    uint32_t elem_size;
    uint32_t per_chunk;
    pool_lock mu;
    std::map<uintptr_t, block> blocks;  // by start address
    void *free_list = nullptr;
    uint64_t inuse = 0;
    // The newest block hands out its untouched elements in address order,
    // so a growing pool touches each element once, when it is taken.
    block *fresh = nullptr;
    uint32_t fresh_next = 0;
    // The next mapped block, made ready while the newest runs out.
    uint8_t *spare = nullptr;
};

extern "C" uint32_t chunk_compute_max(uint32_t per_chunk, uint32_t, uint32_t elem_size, uint32_t)
{
    if (elem_size == 0)
        return 1;
    uint64_t cap = kMaxChunkBytes / elem_size;
    uint64_t n = per_chunk < cap ? per_chunk : cap;
    return n == 0 ? 1 : (uint32_t)n;
}

extern "C" chunk_t *chunk_create(const char *name, uint32_t elem_size, uint32_t per_chunk, uint32_t flags, uint32_t,
                                 void *)
{
    if (elem_size == 0 || per_chunk == 0)
        return nullptr;
    auto *p = new (std::nothrow) chunk_s;
    if (!p)
        return nullptr;
    p->name = name ? name : "";
    // Room for the free-list pointer, and 8-byte alignment of every element.
    uint32_t sz = elem_size < sizeof(void *) ? (uint32_t)sizeof(void *) : elem_size;
    p->elem_size = (sz + 7u) & ~7u;
    p->per_chunk = chunk_compute_max(per_chunk, flags, p->elem_size, 0);
    return p;
}

namespace {
// A mapping of `len` bytes (a multiple of the helper's 2 MiB step) aligned
// to that step, or null.
uint8_t *map_block(uint64_t len)
{
    uint64_t span = len + kStep;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    // Trim to an aligned range.
    uintptr_t a = (uintptr_t)m, start = (a + kStep - 1) & ~(uintptr_t)(kStep - 1);
    if (start > a)
        munmap(m, start - a);
    if (start + len < a + span)
        munmap((void *)(start + len), a + span - (start + len));
    return reinterpret_cast<uint8_t *>(start);
}

uint64_t mapped_len(const chunk_t *p)
{
    uint64_t bytes = (uint64_t)p->elem_size * p->per_chunk;
    return bytes >= kStep ? (bytes + kStep - 1) & ~(kStep - 1) : 0;
}

bool grow(chunk_t *p)
{
    uint64_t bytes = (uint64_t)p->elem_size * p->per_chunk;
    block b;
    if (uint64_t rounded = mapped_len(p)) {
        // Large blocks are own mappings, zero when mapped, faulted in ahead
        // of their takers by the helper (a fault per 4 KiB page on the
        // taker costs more than the element's own work). They stay on small
        // pages: once memory is fragmented, each huge page costs the kernel
        // a compaction of milliseconds, paid by whichever thread faults
        // first and often the taker, which outweighs the TLB misses saved.
        if (p->spare) {
            b.mem = p->spare;
            p->spare = nullptr;
        } else if (!(b.mem = map_block(rounded))) {
            return false;
        }
        b.mapped = rounded;
        leak_roots_add(b.mem, rounded);
        // The first page was asked for with the spare, or is the taker's
        // own, touched at once.
        b.ahead = kStep;
    } else {
        b.mem = static_cast<uint8_t *>(malloc(bytes));
        if (!b.mem)
            return false;
    }
    b.used.assign((p->per_chunk + 63) / 64, 0);
    auto it = p->blocks.emplace((uintptr_t)b.mem, std::move(b)).first;
    p->fresh = &it->second;
    p->fresh_next = 0;
    return true;
}

// Asks for the next 2 MiB of the newest mapped block once the taker has
// come within 2 MiB of what was asked for so far; near the block's
// end, maps the next block and asks for its first page.
__attribute__((noinline)) void prefault_next(chunk_t *p, block *b)
{
    if (b->ahead < b->mapped) {
        uint64_t len = b->mapped - b->ahead < kStep ? b->mapped - b->ahead : kStep;
        if (prefaulter::get().ask((uintptr_t)b->mem + b->ahead, len))
            b->ahead += len;
        return;
    }
    if (p->spare)
        return;
    p->spare = map_block(b->mapped);
    if (p->spare)
        prefaulter::get().ask((uintptr_t)p->spare, kStep);
}

inline void prefault_ahead(chunk_t *p, block *b, uint64_t used_end)
{
    // Once the whole block is asked for and the next one mapped, nothing
    // is left to do until the block runs out.
    if (used_end + kStep > b->ahead && !(b->ahead >= b->mapped && p->spare))
        prefault_next(p, b);
}

block *find_block(chunk_t *p, uintptr_t a, uint64_t *idx)
{
    auto it = p->blocks.upper_bound(a);
    if (it == p->blocks.begin())
        return nullptr;
    --it;
    uint64_t off = a - it->first;
    if (off >= (uint64_t)p->elem_size * p->per_chunk || off % p->elem_size != 0)
        return nullptr;
    *idx = off / p->elem_size;
    return &it->second;
}
}  // namespace

namespace {
// The take of chunk_malloc other than a fresh element of a mapped block:
// out of line, so that the common take saves few registers.
__attribute__((noinline)) void *take_slow(chunk_t *p)
{
    void *e;
    uint64_t idx = 0;
    block *b;
    if (p->free_list) {
        e = p->free_list;
        p->free_list = *static_cast<void **>(e);
        b = find_block(p, (uintptr_t)e, &idx);
    } else {
        if ((!p->fresh || p->fresh_next == p->per_chunk) && !grow(p))
            return nullptr;
        idx = p->fresh_next++;
        e = p->fresh->mem + idx * p->elem_size;
        b = p->fresh;
        if (b->mapped) {
            prefault_ahead(p, b, (idx + 1) * p->elem_size);
            b->used[idx / 64] |= 1ull << (idx % 64);
            p->inuse++;
            return e;
        }
    }
    b->used[idx / 64] |= 1ull << (idx % 64);
    p->inuse++;
    memset(e, 0, p->elem_size);
    return e;
}
}  // namespace

extern "C" void *chunk_malloc(chunk_t *p)
{
    if (!p)
        return nullptr;
    std::lock_guard<pool_lock> g(p->mu);
    block *b = p->fresh;
    if (p->free_list || !b || !b->mapped || p->fresh_next == p->per_chunk)
        return take_slow(p);
    const uint64_t idx = p->fresh_next++;
    void *e = b->mem + idx * p->elem_size;
    prefault_ahead(p, b, (idx + 1) * p->elem_size);
    // The next taker's element, fetched while this one is used: a fresh
    // line comes from memory, a growing pool's takers wait on it once each.
    if (idx + 1 < p->per_chunk) {
        const uint8_t *nx = b->mem + (idx + 1) * p->elem_size;
        for (uint32_t o = 0; o < p->elem_size; o += 64)
            __builtin_prefetch(nx + o, 1, 3);
    }
    // Never handed out before: still zero from the mapping.
    b->used[idx / 64] |= 1ull << (idx % 64);
    p->inuse++;
    return e;
}

extern "C" int chunk_free(chunk_t *p, void *e)
{
    if (!p || !e)
        return 0;
    std::lock_guard<pool_lock> g(p->mu);
    uint64_t idx = 0;
    block *b = find_block(p, (uintptr_t)e, &idx);
    if (!b || !(b->used[idx / 64] & (1ull << (idx % 64))))
        return 0;
    b->used[idx / 64] &= ~(1ull << (idx % 64));
    *static_cast<void **>(e) = p->free_list;
    p->free_list = e;
    p->inuse--;
    return 1;
}

extern "C" void chunk_destroy(chunk_t *p)
{
    if (!p)
        return;
    for (auto &b : p->blocks) {
        if (b.second.mapped) {
            prefaulter::get().forget((uintptr_t)b.second.mem, b.second.mapped);
            leak_roots_drop(b.second.mem, b.second.mapped);
            munmap(b.second.mem, b.second.mapped);
        } else {
            free(b.second.mem);
        }
    }
    if (p->spare) {
        uint64_t len = mapped_len(p);
        prefaulter::get().forget((uintptr_t)p->spare, len);
        munmap(p->spare, len);
    }
    delete p;
}

extern "C" const char *chunk_name(const chunk_t *p) { return p ? p->name.c_str() : ""; }
extern "C" uint32_t chunk_elem_size(const chunk_t *p) { return p ? p->elem_size : 0; }
extern "C" uint64_t chunk_inuse(const chunk_t *p) { return p ? p->inuse : 0; }
extern "C" uint64_t chunk_prefaulted(const chunk_t *p)
{
    uint64_t n = 0;
    if (p)
        for (const auto &b : p->blocks)
            n += b.second.ahead;
    return n;
}

extern "C" uint64_t chunk_bytes(const chunk_t *p)
{
    return p ? (uint64_t)p->blocks.size() * p->elem_size * p->per_chunk : 0;
}
