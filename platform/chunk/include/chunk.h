/*
 * Chunk allocator: named pools of fixed-size elements, carved from large
 * chunks that are allocated as the pool grows and returned only when the
 * pool is destroyed. Take and return are O(1) and thread-safe.
 */
#ifndef CHUNK_H
#define CHUNK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct chunk_s chunk_t;

/*
 * Elements per chunk for a pool asked to hold `per_chunk` elements of
 * `elem_size` bytes per chunk: the request, cut so that one chunk stays
 * within 64 MiB; at least 1. `flags` and `overhead` are accepted for the
 * callers' sake and change nothing.
 */
uint32_t chunk_compute_max(uint32_t per_chunk, uint32_t flags, uint32_t elem_size, uint32_t overhead);

/* A new pool, or NULL for a zero size or count or on memory exhaustion.
 * `align`, `heap` are unused. */
chunk_t *chunk_create(const char *name, uint32_t elem_size, uint32_t per_chunk, uint32_t flags, uint32_t align,
                      void *heap);
/* Takes an element (zero-filled), or NULL when memory is exhausted. */
void *chunk_malloc(chunk_t *pool);
/* Returns an element: 1 on success, 0 when it is not a taken element of
 * this pool (foreign pointer, misaligned, or returned twice). */
int chunk_free(chunk_t *pool, void *elem);
/* Frees the pool and all its chunks; elements still taken become invalid. */
void chunk_destroy(chunk_t *pool);

const char *chunk_name(const chunk_t *pool);
uint32_t chunk_elem_size(const chunk_t *pool);
uint64_t chunk_inuse(const chunk_t *pool);
/* Bytes of all chunks the pool holds. */
uint64_t chunk_bytes(const chunk_t *pool);
/* Bytes of the pool's blocks asked to be faulted in so far, ahead of the
 * elements handed out (whether the host keeps them resident is its own). */
uint64_t chunk_prefaulted(const chunk_t *pool);

#ifdef __cplusplus
}
#endif

#endif
