// Reusable decode storage: one block that grows to the largest message, so
// that a steady decode loop runs without the system allocator.
#include <stdlib.h>

#include "tarnel/ondel_codec.h"

#include "ondel_fast.h"

namespace {
constexpr size_t k_arena_align = ondel_fast::kArenaAlign;
constexpr size_t k_arena_first = 64 * 1024;

// A block that had to be added while a message outgrew the current one.
struct arena_spill {
    arena_spill *next;
    size_t size;
};

size_t arena_round(size_t n) { return (n + k_arena_align - 1) & ~(k_arena_align - 1); }

void arena_free_spill(ondel_arena *a)
{
    auto *s = static_cast<arena_spill *>(a->spill);
    while (s) {
        arena_spill *next = s->next;
        free(s);
        s = next;
    }
    a->spill = nullptr;
}
}  // namespace

extern "C" {

void *ondel_arena_alloc(size_t size, void *arena)
{
    auto *a = static_cast<ondel_arena *>(arena);
    if (!a)
        return nullptr;
    size_t n = arena_round(size ? size : 1);
    if (a->base && n <= a->size - a->used) {
        void *p = a->base + a->used;
        a->used += n;
        return p;
    }
    if (!a->base && !a->spill) {
        size_t want = n > k_arena_first ? n : k_arena_first;
        a->base = static_cast<uint8_t *>(malloc(want));
        if (!a->base)
            return nullptr;
        a->size = want;
        a->used = n;
        return a->base;
    }
    // The block is full: this message's rest goes to a block of its own,
    // and the next reset grows the main block to hold all of it.
    size_t hdr = arena_round(sizeof(arena_spill));
    auto *s = static_cast<arena_spill *>(malloc(hdr + n));
    if (!s)
        return nullptr;
    s->next = static_cast<arena_spill *>(a->spill);
    s->size = n;
    a->spill = s;
    a->spilled += n;
    return reinterpret_cast<uint8_t *>(s) + hdr;
}

void ondel_arena_reset(ondel_arena *a)
{
    if (!a)
        return;
    if (a->nested)
        ondel_arena_reset(a->nested);
    if (a->spill) {
        size_t want = a->size + a->spilled;
        arena_free_spill(a);
        a->spilled = 0;
        auto *b = static_cast<uint8_t *>(malloc(want));
        if (b) {
            free(a->base);
            a->base = b;
            a->size = want;
        }
    }
    a->used = 0;
}

void ondel_arena_release(ondel_arena *a)
{
    if (!a)
        return;
    if (a->nested) {
        ondel_arena_release(a->nested);
        free(a->nested);
    }
    arena_free_spill(a);
    free(a->base);
    *a = ondel_arena ONDEL_ARENA_INIT;
}

int32_t ondel_msg_decode_arena(const struct ondel_msg_desc *d, void *rec, const void *buf, size_t len,
                               ondel_arena *a, uint32_t flags)
{
    if (!a)
        return -4;
    ondel_arena_reset(a);
    return ondel_msg_decode(d, rec, buf, len, ondel_arena_alloc, a, flags);
}

}  // extern "C"

ondel_arena *ondel_fast::arena_nested(ondel_arena *a)
{
    if (!a->nested) {
        auto *n = static_cast<ondel_arena *>(malloc(sizeof(ondel_arena)));
        if (!n)
            return nullptr;
        *n = ondel_arena ONDEL_ARENA_INIT;
        n->is_nested = 1;
        a->nested = n;
    }
    return a->nested;
}
