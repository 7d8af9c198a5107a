/*
 * Path add items written in steps (message 32883): open a path under the
 * open route, fill its fields, finish it as a primary or a backup path.
 * Everything a path add item carries beyond the complete writer of
 * coprin_batch.h: next-hop table, tunnel id, label stack, path id, load
 * metric, protected-path bitmap and remote backup addresses.
 *
 * Results as the other writers: 1 written, 2 written and the buffer is
 * past its limit, -1 refused (no open route, no open path, no room or a
 * value out of range).
 */
#ifndef COPRIN_BATCH_PATH_H
#define COPRIN_BATCH_PATH_H

#include <stdint.h>

#include "coprin_batch.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Path-parameters record (56 bytes). */
typedef struct coprin_batch_path_params {
    uint32_t ifh;
    const void *nexthop;     /* used when the init call names none */
    uint32_t nh_tableid;     /* 0: the route's table */
    uint32_t tunnel_id;
    uint32_t infosrc_afi;    /* 1 IPv4, 2 IPv6; 0 none */
    const void *infosrc;
    uint32_t num_ecomms;     /* space hints for the path's entries */
    uint16_t num_nnh;
    uint16_t num_sids;
    uint8_t entry_flags;
} coprin_batch_path_params;

#define COPRIN_BATCH_PATH_DECLARE(P)                                                                             \
    int P##_batch_buffer_add_path_init(rib_batch_buffer *b, const void *nexthop,                               \
                                       const coprin_batch_path_params *prm);                                   \
    int P##_batch_buffer_add_path_done(rib_batch_buffer *b);                                                   \
    int P##_batch_buffer_add_backup_path_done(rib_batch_buffer *b);                                            \
    /* 1..10 labels (count outside: -1). */                                                                    \
    int P##_batch_buffer_path_set_remote_label_stack(rib_batch_buffer *b, uint8_t count, const uint32_t *labels); \
    int P##_batch_buffer_path_set_binding_label(rib_batch_buffer *b, uint32_t label);                          \
    /* Metric, load metric and path id (1..64, 0 none) of the open path. */                                    \
    int P##_batch_buffer_path_set_metrics(rib_batch_buffer *b, uint32_t metric, uint32_t load_metric,          \
                                          uint16_t path_id);                                                   \
    /* A backup path: the primaries it protects (mask bit i: path id i + 1)                                    \
     * and up to 2 remote backup addresses (16-byte slots; IPv4 in the                                         \
     * first 4 bytes). */                                                                                      \
    int P##_batch_buffer_backup_add_protected_bitmap(rib_batch_buffer *b, uint64_t mask, uint8_t num_remote,   \
                                                     const uint8_t (*remote)[16]);

COPRIN_BATCH_PATH_DECLARE(coprin6)
COPRIN_BATCH_PATH_DECLARE(coprin4)

#ifdef __cplusplus
}
#endif

#endif
