/*
 * IID rewrite elements of route heads and their pool. The elements
 * themselves belong to the configuration folder (rib_server_iid_rw.h);
 * the head only keeps their list in its rewrite-lists record.
 */
#pragma once

#include <stdint.h>

#include "chunk.h"

struct rib_route_head_t;

#define RIB_IID_RW_ELEM_SIZE 64u
#define RIB_IID_RW_PER_CHUNK 16384u

/* The pool "RIB server RW IID" (made by the table collection, flags 8209). */
chunk_t *rib_db_iid_rw_chunk_create(uint32_t flags);
/* Whether the head holds IID rewrite elements, and the first of them
 * (table held). */
bool rib_route_head_has_iid_rw(const rib_route_head_t *rthead);
void *rib_route_head_iid_rw_first(const rib_route_head_t *rthead);
