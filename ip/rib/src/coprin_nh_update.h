/*
 * Next-hop batch updates: the per-family records the client cores hand
 * over (record type 5 of the update stream, and the reply of a
 * synchronous next-hop registration), the family-independent record
 * libcoprin gives its callers, and the synchronous registration.
 */
#ifndef COPRIN_NH_UPDATE_H
#define COPRIN_NH_UPDATE_H

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

typedef struct rib_client_struct *coprin_conn_p;

#ifdef __cplusplus
extern "C" {
#endif

#define COPRIN_NH_UPDATE_MAX_PATHS 256
#define COPRIN_NH_UPDATE_MAX_ALGO 256

/* Fixed part of the IPv6 core's record (host order once the core has
 * converted it); entries follow it. */
typedef struct coprin6_nh_batch_update {
    uint32_t value0;
    uint32_t pad0;
    uint8_t prefix[16];
    uint16_t prefix_len;
    uint16_t value26;
    uint32_t pad1;
    uint8_t addr2[16];
    uint32_t value48;
    uint16_t value52;
    uint16_t value54;
    uint32_t value56[4];
    uint32_t dest_metric;
    uint32_t value76;
    uint32_t value80;
    uint16_t n_paths;
    uint16_t n_mldp_paths;
    uint32_t mldp_index[COPRIN_NH_UPDATE_MAX_PATHS];
} coprin6_nh_batch_update;

/* The IPv4 core's record: the same fields with 4-byte addresses. */
typedef struct coprin4_nh_batch_update {
    uint32_t value0;
    uint8_t prefix[4];
    uint16_t prefix_len;
    uint16_t value26;
    uint8_t addr2[4];
    uint32_t value48;
    uint16_t value52;
    uint16_t value54;
    uint32_t value56[4];
    uint32_t dest_metric;
    uint32_t value76;
    uint32_t value80;
    uint16_t n_paths;
    uint16_t n_mldp_paths;
    uint32_t mldp_index[COPRIN_NH_UPDATE_MAX_PATHS];
} coprin4_nh_batch_update;

typedef struct coprin_nh_update_path {
    uint32_t ifhandle;
    uint32_t pad;
    uint8_t nexthop[16];
    uint8_t addr2[16];
    uint8_t backup[16];
    uint32_t table_id;
    uint32_t nhid;
    uint32_t flags;
    uint32_t pad2;
} coprin_nh_update_path;

typedef struct coprin_nh_algo_label {
    uint8_t zero[3];
    uint8_t algo;
    uint32_t label;
    uint32_t metric;
} coprin_nh_algo_label;

/* The family-independent next-hop batch update. */
typedef struct coprin_nh_batch_update {
    uint32_t value0;
    uint32_t pad0;
    uint8_t prefix[16];
    uint16_t prefix_len;
    uint16_t value26;
    uint32_t pad1;
    uint8_t addr2[16];
    uint32_t value48;
    uint16_t value52;
    uint16_t num_algo_labels;
    uint32_t value56[4];
    uint32_t dest_metric;
    uint32_t value76;
    uint32_t value80;
    uint16_t n_paths;
    uint16_t n_mldp_paths;
    uint32_t mldp_index[COPRIN_NH_UPDATE_MAX_PATHS];
    coprin_nh_update_path paths[COPRIN_NH_UPDATE_MAX_PATHS];
    coprin_nh_update_path mldp_paths[COPRIN_NH_UPDATE_MAX_PATHS];
    uint32_t first_value;
    uint32_t values[256];
    uint8_t name_len;
    char name[83];
    uint16_t attr_counts[6]; /* MVPN, path RT, VRF-import RT, source-AS RT, source RD, segmented NH */
    uint8_t mvpn[256][28];
    uint8_t attrs[5][256][12];
    coprin_nh_algo_label algo_labels[COPRIN_NH_UPDATE_MAX_ALGO];
} coprin_nh_batch_update;

/* The per-family record's fixed fields, MLDP indexes included, into out;
 * the algorithm-label count and the lists start empty. 0, or 0xa2d28000
 * for a missing argument or a record shorter than its fixed part. */
zumet coprin_ipv6_nh_update_to_ip_batch_nh_update(const void *rec, size_t len, coprin_nh_batch_update *out);
zumet coprin_ipv4_nh_update_to_ip_batch_nh_update(const void *rec, size_t len, coprin_nh_batch_update *out);

/* The calling thread's 512 KB buffer for synchronous registrations, or
 * null when it cannot be made. */
void *coprin_nh_sync_get_buffer(void);
/* The current resolution of one next hop, converted into out. The first
 * form builds the flags from three truth values (bits 0, 1 and 2). */
zumet coprin_nh_batch_sync_register(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, int f0,
                                    int f1, int f2, coprin_nh_batch_update *out);
zumet coprin_nh_batch_sync_register2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                     uint32_t flags, coprin_nh_batch_update *out);

#ifdef __cplusplus
}
#endif

#endif
