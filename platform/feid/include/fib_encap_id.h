/*
 * FIB encapsulation-id service: hands out 64-bit ids per key (next-hop id
 * keys and path keys) with reference counts. One instance per process.
 *
 * Platform facts ("<root>/etc/platform.conf"):
 *   fib_encap_id_v2    1 when the service offers interface version 2 (default 1);
 *   fib_encap_id_noprog_types  comma-separated path key types the service does not
 *                      program: their keys are answered -3 (default none).
 *   fib_encap_id_nhid_capacity  how many next-hop keys the service holds at
 *                      once: a new key past them is answered ENOMEM (default
 *                      0, no limit).
 * Thread-safe; the ready callback runs on the event manager given to init.
 */
#ifndef FIB_ENCAP_ID_H
#define FIB_ENCAP_ID_H

#include <stdint.h>

#include "event_mgr.h"
#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t fib_encap_id_t;
#define FIB_ENCAP_ID_INVALID ((fib_encap_id_t)-1)
#define FIB_ENCAP_ID_NONE ((fib_encap_id_t)-2)
#define FIB_ENCAP_ID_NOPROG ((fib_encap_id_t)-3)

/* Result codes. */
#define FIB_ENCAP_ID_EINVAL 0xa0a28000u /* bad argument or key */
#define FIB_ENCAP_ID_ENOENT 0xa0a28200u /* key holds no id */
#define FIB_ENCAP_ID_EBUSY 0xa0a28400u  /* the process already has a service */
#define FIB_ENCAP_ID_ENOMEM 0xa0a28600u
#define FIB_ENCAP_ID_ENOTREADY 0xa0a28800u /* asked before the service was ready */

/* Next-hop id key (32 bytes). */
typedef struct fib_encap_id_nhid_key {
    uint32_t table_id;
    uint32_t ifh;
    uint8_t af;  /* 10 */
    uint8_t len; /* 16 */
    uint8_t pad[2];
    uint8_t gateway[16];
    uint32_t type; /* 1, 2 or 3 */
} fib_encap_id_nhid_key_t;

typedef struct fib_encap_id_prefix {
    uint8_t af;
    uint8_t len;
    uint8_t pad[2];
    uint8_t addr[16];
} fib_encap_id_prefix_t;

typedef struct fib_encap_id_carrier {
    uint32_t format;
    uint32_t usid_slots;
    uint8_t sid[16];
} fib_encap_id_carrier_t;

#define FIB_ENCAP_ID_MAX_BACKUPS 2
#define FIB_ENCAP_ID_MAX_LABELS 12
#define FIB_ENCAP_ID_MAX_CARRIERS 12

/* Path key types. */
#define FIB_ENCAP_ID_KEY_LABEL 1u
#define FIB_ENCAP_ID_KEY_SRV6 2u
#define FIB_ENCAP_ID_KEY_PREFIX 3u
#define FIB_ENCAP_ID_KEY_PATH_LIST 4u

/* Path key (528 bytes); zero it before filling. */
typedef struct fib_encap_id_path_key {
    uint32_t version;                  /* 0x000 */
    uint32_t table_id;                 /* 0x004 */
    fib_encap_id_prefix_t prefix;      /* 0x008 */
    uint8_t prefix_len;                /* 0x01c */
    uint8_t pad0[3];
    uint32_t local_label;              /* 0x020 */
    uint32_t srv6_behavior;            /* 0x024 */
    uint16_t attr_word;                /* 0x028 */
    uint8_t pad1[2];
    uint32_t key_type;                 /* 0x02c */
    uint32_t ifh;                      /* 0x030 */
    uint16_t ifh_type;                 /* 0x034 */
    uint8_t pad2[2];
    fib_encap_id_prefix_t nexthop;     /* 0x038 */
    uint8_t num_backups;               /* 0x04c */
    uint8_t pad3[3];
    fib_encap_id_prefix_t backups[FIB_ENCAP_ID_MAX_BACKUPS]; /* 0x050 */
    uint32_t nh_table_id;              /* 0x078 */
    uint8_t pad4[4];
    uint32_t binding_label;            /* 0x080 */
    uint8_t pad5[4];
    uint8_t via_srv6_sid[16];          /* 0x088 */
    uint8_t pad6[8];
    uint32_t segment_list_id;          /* 0x0a0 */
    uint32_t path_flags;               /* 0x0a4 */
    uint32_t labels[FIB_ENCAP_ID_MAX_LABELS]; /* 0x0a8 */
    uint32_t label_kind;               /* 0x0d8 */
    uint8_t num_labels;                /* 0x0dc */
    uint8_t pad7[3];
    fib_encap_id_carrier_t carriers[FIB_ENCAP_ID_MAX_CARRIERS]; /* 0x0e0 */
    uint8_t srv6_zero;                 /* 0x200 */
    uint8_t pad8[3];
    uint8_t encap_func;                /* 0x204 */
    uint8_t pad9[3];
    uint8_t num_carriers;              /* 0x208 */
    uint8_t pad10[7];
} fib_encap_id_path_key_t;

typedef struct fib_encap_id_mgr fib_encap_id_mgr_t;

/* Called once on the manager given to init when the service is ready. */
typedef void (*fib_encap_id_ready_cb)(void *ctx);

/* Opens the process's service (version asked: 1 or 2). The ready callback
 * follows on evm. EBUSY when the process already has one. */
zumet fib_encap_id_mgr_init(event_mgr_t *evm, uint32_t version, fib_encap_id_ready_cb ready, void *ctx,
                            fib_encap_id_mgr_t **out);
/* Closes the service and forgets every id. */
void fib_encap_id_mgr_close(fib_encap_id_mgr_t *h);
/* True when the service offers version 2 and it was asked for. */
int fib_encap_id_mgr_mpls_v2_api_support(fib_encap_id_mgr_t *h);

/* Roles (recorded) and end of data of a table. */
zumet fib_encap_id_set_cons_ha_role(fib_encap_id_mgr_t *h, uint32_t role);
zumet fib_encap_id_set_cons_issu_role(fib_encap_id_mgr_t *h, uint32_t role);
zumet fib_encap_id_eod(fib_encap_id_mgr_t *h, uint32_t table_id);

/* Next-hop ids: get takes a reference (a new id on the first), set stores
 * a given id (standby), del drops one reference. */
zumet fib_encap_id_nhid_get(fib_encap_id_mgr_t *h, const fib_encap_id_nhid_key_t *key, fib_encap_id_t *id);
zumet fib_encap_id_nhid_set(fib_encap_id_mgr_t *h, const fib_encap_id_nhid_key_t *key, fib_encap_id_t id);
zumet fib_encap_id_nhid_del(fib_encap_id_mgr_t *h, const fib_encap_id_nhid_key_t *key);

/* Path keys, n at a time (ids[i] for keys[i]). get_and_lock takes a
 * reference per key; lookup answers the ids held (ENOENT when a key holds
 * none); del drops one reference per key; set stores the given ids. Keys of
 * a type the service does not program answer -3 and hold nothing.
 * Version 2: a list whose first key is a prefix key is that prefix's whole
 * list (table, address and length name the prefix): get_and_lock and set
 * make the prefix hold exactly its keys, one reference each, giving back
 * those its last list held and this one does not; del of a prefix key gives
 * back every key the prefix holds. */
zumet fib_encap_id_mpls_get_and_lock(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, uint32_t n,
                                     fib_encap_id_t *ids);
/* get_and_lock for a caller that sends one list after another. *seq: the
 * answer of its last such call when every key is, but for its table,
 * address and length, the key in the same place of that call's list
 * (and all name one prefix), else 0; set for the next call. The service
 * then skips comparing each key with the list before when no other list
 * came between; the ids and references are get_and_lock's. */
zumet fib_encap_id_mpls_get_and_lock_next(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, uint32_t n,
                                          fib_encap_id_t *ids, uint64_t *seq);
zumet fib_encap_id_mpls_lookup(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, uint32_t n,
                               fib_encap_id_t *ids);
zumet fib_encap_id_mpls_del(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, uint32_t n);
/* A hint: the list of the prefix of key (only its table, address and
 * length are read) is asked for soon; where the service holds it is
 * brought towards the cache. Changes nothing. */
void fib_encap_id_mpls_prefetch(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *key);
zumet fib_encap_id_mpls_set(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *keys, const fib_encap_id_t *ids,
                            uint32_t n);
/* Room is made now for the lists of that many more prefixes, so that their
 * gets do not grow where the service holds lists (a growth copies every
 * list's place). Changes no id or reference. */
void fib_encap_id_mpls_reserve(fib_encap_id_mgr_t *h, uint32_t lists);

/* What the service recorded, for show data and tests. */
uint32_t fib_encap_id_ha_role(fib_encap_id_mgr_t *h);
uint32_t fib_encap_id_issu_role(fib_encap_id_mgr_t *h);
int fib_encap_id_eod_seen(fib_encap_id_mgr_t *h, uint32_t table_id);
/* References held by a key (0 when none). */
uint32_t fib_encap_id_mpls_refs(fib_encap_id_mgr_t *h, const fib_encap_id_path_key_t *key);
/* Path keys holding an id. */
uint32_t fib_encap_id_mpls_count(fib_encap_id_mgr_t *h);

#ifdef __cplusplus
}
#endif

#endif
