/*
 * IID rewrite elements of route heads and their pool. The IID manager is
 * not part of this server: no head carries IID rewrites, so the accessors
 * say so (false, null) rather than read a list that is never filled.
 */
#pragma once

#include <stdint.h>

#include "chunk.h"

struct rib_route_head_t;

#define RIB_IID_RW_ELEM_SIZE 64u
#define RIB_IID_RW_PER_CHUNK 16384u

/* The pool "RIB server RW IID" (made by the table collection, flags 8209). */
chunk_t *rib_db_iid_rw_chunk_create(uint32_t flags);
/* Stand-in: always false here (no IID manager). */
bool rib_route_head_has_iid_rw(const rib_route_head_t *rthead);
/* Stand-in: always null here (no IID manager). */
void *rib_route_head_iid_rw_first(const rib_route_head_t *rthead);
