// Chunk pools: a free list threaded through free elements, one in-use bit
// per element so that foreign pointers and double returns are refused.
#include "chunk.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {
constexpr uint64_t kMaxChunkBytes = 64ull << 20;

struct block {
    uint8_t *mem;
    std::vector<uint64_t> used;
    uint64_t mapped = 0;      // bytes of an own mapping (0: from malloc)
};
}  // namespace

struct chunk_s {
    std::string name;
    uint32_t elem_size;
    uint32_t per_chunk;
    std::mutex mu;
    std::map<uintptr_t, block> blocks;  // by start address
    void *free_list = nullptr;
    uint64_t inuse = 0;
    // The newest block hands out its untouched elements in address order,
    // so a growing pool touches each element once, when it is taken.
    block *fresh = nullptr;
    uint32_t fresh_next = 0;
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
constexpr uint64_t kHugePage = 2ull << 20;

bool grow(chunk_t *p)
{
    uint64_t bytes = (uint64_t)p->elem_size * p->per_chunk;
    block b;
    if (bytes >= kHugePage) {
        // Large blocks are own mappings on huge pages, zero when mapped. A
        // fault per 4 KiB page costs more than the element's own work (very
        // much so in a virtual machine), and so do the TLB misses of lookups
        // spread over hundreds of megabytes.
        uint64_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        uint64_t span = rounded + kHugePage;
        void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return false;
        // Trim to a huge-page-aligned range.
        uintptr_t a = (uintptr_t)m, start = (a + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
        if (start > a)
            munmap(m, start - a);
        if (start + rounded < a + span)
            munmap((void *)(start + rounded), a + span - (start + rounded));
        madvise((void *)start, rounded, MADV_HUGEPAGE);
        b.mem = reinterpret_cast<uint8_t *>(start);
        b.mapped = rounded;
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

extern "C" void *chunk_malloc(chunk_t *p)
{
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> g(p->mu);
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
            // Never handed out before: still zero from the mapping.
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

extern "C" int chunk_free(chunk_t *p, void *e)
{
    if (!p || !e)
        return 0;
    std::lock_guard<std::mutex> g(p->mu);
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
        if (b.second.mapped)
            munmap(b.second.mem, b.second.mapped);
        else
            free(b.second.mem);
    }
    delete p;
}

extern "C" const char *chunk_name(const chunk_t *p) { return p ? p->name.c_str() : ""; }
extern "C" uint32_t chunk_elem_size(const chunk_t *p) { return p ? p->elem_size : 0; }
extern "C" uint64_t chunk_inuse(const chunk_t *p) { return p ? p->inuse : 0; }
extern "C" uint64_t chunk_bytes(const chunk_t *p)
{
    return p ? (uint64_t)p->blocks.size() * p->elem_size * p->per_chunk : 0;
}
