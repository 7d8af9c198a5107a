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

/* The fixed part of a next-hop batch update, with addresses of alen bytes;
 * the IPv6 layouts carry a pad word before each address. The IPv6 and IPv4
 * core records and the head of the generic record are this one shape. */
#define COPRIN_NH_BATCH_UPDATE_FIXED(alen, pad0, pad1, word54)                                              \
    uint32_t value0;                                                                                        \
    pad0 uint8_t prefix[alen];                                                                              \
    uint16_t prefix_len;                                                                                    \
    uint16_t value26;                                                                                       \
    pad1 uint8_t addr2[alen];                                                                               \
    uint32_t value48;                                                                                       \
    uint16_t value52;                                                                                       \
    uint16_t word54;                                                                                        \
    uint32_t value56[4];                                                                                    \
    uint32_t dest_metric;                                                                                   \
    uint32_t value76;                                                                                       \
    uint32_t value80;                                                                                       \
    uint16_t n_paths;                                                                                       \
    uint16_t n_mldp_paths;                                                                                  \
    uint32_t mldp_index[COPRIN_NH_UPDATE_MAX_PATHS];

/* The IPv6 core's record (host order once the core has converted it);
 * entries follow it. */
typedef struct coprin6_nh_batch_update {
    COPRIN_NH_BATCH_UPDATE_FIXED(16, uint32_t pad0;, uint32_t pad1;, value54)
} coprin6_nh_batch_update;

/* The IPv4 core's record: the same fields with 4-byte addresses. */
typedef struct coprin4_nh_batch_update {
    COPRIN_NH_BATCH_UPDATE_FIXED(4, , , value54)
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

/* The family-independent next-hop notice of fetch kind 3: references into
 * the record the core handed over, valid while the handler runs. */
typedef struct coprin_nh_notice {
    const uint8_t *prefix; /* registered prefix: 16 bytes, or 4 on IPv4 connections */
    uint32_t prefix_len;
    const uint8_t *addr2;  /* the resolving address, as long */
    uint32_t values[7];    /* interface, distance, metric, route flags, protocol id, reserved, result table id */
    uint8_t name_len;      /* bytes of name with its terminator; 0 when there is none */
    const char *name;      /* protocol (and instance) of the resolving route, or null */
} coprin_nh_notice;

/* The family-independent next-hop batch update. */
typedef struct coprin_nh_batch_update {
    COPRIN_NH_BATCH_UPDATE_FIXED(16, uint32_t pad0;, uint32_t pad1;, num_algo_labels)
    coprin_nh_update_path paths[COPRIN_NH_UPDATE_MAX_PATHS];
    coprin_nh_update_path mldp_paths[COPRIN_NH_UPDATE_MAX_PATHS];
    uint32_t first_value;    /* the entry's id count */
    uint32_t values[256];    /* its ids, 0 past the count */
    uint8_t name_len;        /* characters of name, without its terminator */
    char name[83];           /* the resolving protocol (and instance) */
    uint16_t attr_counts[6]; /* MVPN, path RT, VRF-import RT, source-AS RT, source RD, segmented NH */
    /* The attribute arrays' entries as sent (words big-endian): 24 bytes
     * of MVPN attribute, or 8 of the others, then the path index. */
    uint8_t mvpn[256][28];
    uint8_t attrs[5][256][12];
    coprin_nh_algo_label algo_labels[COPRIN_NH_UPDATE_MAX_ALGO];
} coprin_nh_batch_update;

/* A per-family record of len bytes (its fixed part in host order, as the
 * core hands it over, then its entries as sent) into out. The entries are
 * read when the record has paths or MLDP paths: the id count and ids, the
 * algorithm labels, each path with its sub-entries, each MLDP path, and,
 * with paths, the protocol name and the six attribute arrays. 0, or
 * 0xa2d28000 for a missing argument or a malformed record (logged as a
 * corrupt record; out is then not to be used). */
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
