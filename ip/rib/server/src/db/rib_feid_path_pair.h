/*
 * The encapsulation-id view of a route head: the labels forwarding's entry
 * for the prefix is built with, and their marks. A label change that
 * changes this view re-queues the head, and the FIB update takes its local
 * label and marks from it.
 */
#pragma once

#include <stdint.h>

struct rib_route_head_t;
struct label_rpf_head_t;

struct rib_feid_path_pair_t {
    uint32_t local_label;     /* 0x100001: none */
    uint32_t ctx_local_label; /* 0x100001: none */
    bool backup;
    bool proto_mismatch;
    bool has_local_label;
    bool rpf_sent; /* the head's label neighbours were sent */
    const label_rpf_head_t *rpf;
};

void rib_feid_path_pair_init(rib_feid_path_pair_t *out, const rib_route_head_t *h);
bool rib_feid_path_pair_differs(const rib_feid_path_pair_t *a, const rib_feid_path_pair_t *b);
