/*
 * Batch messages as the server reads and answers them: the two builds' item
 * layouts, the item and path walkers (every position checked against the
 * message's end) and the reply writers (every record checked against the
 * 512 KiB reply).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_route_ops.h"

/* Offsets of one build's items, taken from the records of
 * rib_batch_records.h (fields before the prefix sit alike in both builds). */
struct rib_batch_layout {
    uint32_t alen;
    uint32_t route_fixed, route_set_len, route_set;
    uint32_t pa_fixed, pa_nh, pa_tbl, pa_infosrc, pa_tunnel, pa_v6nh, pa_srcfam, pa_vpn, pa_labels, pa_set_len,
        pa_set;
    uint32_t pd_fixed, pd_nh, pd_tbl, pd_v6nh, pd_tunnel, pd_set_len, pd_set;
};
/* The layout of this server's family. */
const rib_batch_layout *rib_batch_layout_get();

/* Bytes of a path's optional VPN values, by its presence bits (24 for
 * bit 0, 8 for each of bits 1 to 5; others carry none). Inline and by
 * table: each path is measured several times per item, and the build
 * targets no popcount instruction. */
inline uint32_t rib_batch_vpn_bytes(uint32_t bits)
{
    static constexpr uint8_t k_ones[32] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                           1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5};
    return (bits & 1u) * 24u + k_ones[bits >> 1 & 31u] * 8u;
}

/* Size of a route item with its paths and RPF list, 0 when any of it lies
 * beyond `left` bytes. */
uint64_t rib_batch_route_item_size(const uint8_t *it, uint64_t left, uint32_t *set_len, uint16_t *npaths);

/* Item walk. The message's header length (offset 20) must already have been
 * checked against the bytes received. The first item exists only when the
 * message is longer than its header; the next only when it starts before
 * the end. An item that runs past the end sets *malformed (when given). */
const uint8_t *rib_batch_first_arg_in(const uint8_t *msg);
const uint8_t *rib_batch_next_arg_in(const uint8_t *msg, const uint8_t *item, bool carries_data,
                                     bool *malformed = nullptr);
/* Paths of a route item whose size rib_batch_route_item_size accepted. */
const uint8_t *rib_batch_arg_in_first_path(const uint8_t *item);
const uint8_t *rib_batch_arg_in_next_path(const uint8_t *item, const uint8_t *path);

/* Reply writers. While a batch runs the length (offset 0) and last-record
 * offset (4) are host order; rib_batch_args_out_finish converts them. Each
 * writer returns 1 when the record was appended, 0 when it does not fit. */
void rib_batch_args_out_reset(uint8_t *out);
void rib_batch_args_out_header_set(uint8_t *out, uint32_t tableid, uint16_t protoid, int16_t result);
uint32_t rib_batch_args_out_len(const uint8_t *out);
void rib_batch_args_out_finish(uint8_t *out);
int rib_batch_args_out_add_table(uint8_t *out, uint32_t tableid, uint16_t protoid, uint16_t result,
                                 uint8_t **rec);
int rib_batch_args_out_add_route(uint8_t *out, const uint8_t *prefix, uint8_t plen, uint32_t value,
                                 uint8_t status, uint8_t **rec);
int rib_batch_args_out_add_path(uint8_t *out, const rib_path_args *a, int result);
int rib_batch_args_out_delete_path(uint8_t *out, const rib_path_args *a, int result);
/* An added path's record that is the record at `from` (a path record of
 * this reply) but for its result. */
int rib_batch_args_out_copy_path(uint8_t *out, const uint8_t *from, int result);
/* rib_batch_args_out_copy_path of n records back to back from `from`,
 * all with the one result: 1, or 0 (nothing appended) when they do not
 * fit. */
int rib_batch_args_out_copy_paths(uint8_t *out, const uint8_t *from, uint32_t n, int result);
int rib_batch_args_out_add_proto(uint8_t *out, uint8_t subop, uint8_t index, const char *instance,
                                 uint32_t tableid, uint16_t protoid, int32_t result);
