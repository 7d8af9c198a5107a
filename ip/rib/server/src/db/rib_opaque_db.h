/*
 * Opaque data of a table: records keyed by (type, key) whose content the
 * server does not read. Several client protocols may store data under one
 * key; the list of a head is ordered by distance and its first entry is in
 * force. Each type has a change queue that carries the heads (kind 5) and
 * the markers of the clients that read that type (kind 6).
 *
 * Lock: the database's own read/write lock, taken inside the table lock and
 * before the client mutex.
 */
#pragma once

#include <stdint.h>

#include "avl.h"
#include "chunk.h"
#include "rib_dtl.h"
#include "rib_lock.h"
#include "rib_timer.h"
#include "zumet.h"

struct rib_db_t;
struct rib_client_redist_table_t;
typedef struct rib_client_s rib_client_t;
typedef struct rib_client_proto_s rib_client_proto_t;

#define IP_OPAQUE_TYPE_ATTRIBUTE 0u
#define IP_OPAQUE_TYPE_TUNNEL_NH 3u
#define IP_OPAQUE_TYPE_LABEL_RANGE 12u
#define IP_OPAQUE_TYPE_IPV4_ADJ 14u
#define IP_OPAQUE_TYPE_IPV6_ADJ 15u
#define IP_OPAQUE_TYPE_AFT_NH 18u
#define IP_OPAQUE_TYPE_MAX 22u

#define RIB_DTL_OPAQUE_HEAD 5u
#define RIB_DTL_OPAQUE_MARKER 6u

#define RIB_OPAQUE_CD_STALE 0x1u
#define RIB_OPAQUE_CD_MIRRORED 0x2u
#define RIB_OPAQUE_CD_EXPLICIT_DEL 0x8u

#define RIB_ERR_OPAQUE_NOT_FOUND 0x42d2a200u
#define RIB_OPAQUE_ANY_CLIENT 0xFFFFu
#define RIB_OPAQUE_ALL_TYPES 0xFFFFFFFFull

typedef uint32_t rib_opaque_type_t;

struct rib_opaque_client_data_t {
    rib_opaque_client_data_t *next;
    uint16_t client_id;
    uint16_t protoid;
    uint32_t distance;
    uint32_t flags;
    uint32_t data_len;
    uint8_t data[];
};

struct rib_opaque_head_t {
    avl_node_type node;
    rib_dtl_link_t link; /* kind 5, index = type */
    uint32_t type;
    uint32_t key_len;
    uint8_t *key;
    uint32_t empty;
    rib_opaque_client_data_t *cdata;
};

/* A counter pair: objects and bytes. */
struct rib_opaque_mem_t {
    uint64_t count;
    uint64_t bytes;
};

struct rib_opaque_db_t {
    rib_rwlock_t *lock;
    avl_tree heads;
    rib_db_t *db;
    rib_dtl_queue_t changeq[IP_OPAQUE_TYPE_MAX];
    rib_timer_t *gc_timer;
    chunk_t *rib_opaque_head_chunk;
    rib_opaque_mem_t head_mem[IP_OPAQUE_TYPE_MAX];
    rib_opaque_mem_t cdata_mem[IP_OPAQUE_TYPE_MAX];
};

/* 0, or 0xa2d28200 when the timer or lock cannot be made. */
zumet rib_opaque_db_init(rib_opaque_db_t *odb, rib_db_t *db);
/* Frees every head, the lock and the timer. */
void rib_opaque_db_destroy(rib_opaque_db_t *odb);
/* 1 when no queue holds a head or a marker (also for null). */
int rib_opaque_can_be_deleted(rib_opaque_db_t *odb);

/* Lookups and walks; the caller holds the database lock. */
rib_opaque_head_t *rib_opaque_head_find(rib_opaque_db_t *odb, uint32_t type, uint32_t key_len, const uint8_t *key);
rib_opaque_head_t *rib_opaque_head_get_greater_equal(rib_opaque_db_t *odb, uint32_t type, uint32_t key_len,
                                                     const uint8_t *key, int *greater);
rib_opaque_head_t *rib_opaque_db_first_head_of_type(rib_opaque_db_t *odb, uint32_t type);
rib_opaque_head_t *rib_opaque_db_next_head(rib_opaque_db_t *odb, rib_opaque_head_t *h);
rib_opaque_client_data_t *rib_opaque_client_data_find(rib_opaque_head_t *h, uint16_t client_id,
                                                      rib_opaque_client_data_t **pred);
rib_opaque_client_data_t *rib_opaque_proto_client_data_find(rib_opaque_head_t *h, uint16_t client_id,
                                                            uint16_t protoid, rib_opaque_client_data_t **pred);
static inline rib_opaque_head_t *rib_opaque_head_of_link(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_opaque_head_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(rib_opaque_head_t, link));
}

/* Stores the client protocol's data under (type, key) and wakes the
 * readers of the type. Returns the head, or null when no head could be
 * had. Takes the database lock; the caller holds the table for writing. */
rib_opaque_head_t *rib_opaque_add(rib_opaque_db_t *odb, rib_client_t *c, uint16_t client_id, rib_client_proto_t *cp,
                                  uint32_t type, uint32_t key_len, const uint8_t *key, uint16_t protoid,
                                  uint32_t distance, uint32_t data_len, const uint8_t *data, zumet *err,
                                  int explicit_delete);
/* Removes the client's data under (type, key); 0x42d2a200 when it has none. */
void rib_opaque_delete(rib_opaque_db_t *odb, rib_client_t *c, uint16_t client_id, rib_client_proto_t *cp,
                       uint32_t type, uint32_t key_len, const uint8_t *key, zumet *err);
/* Moves the head to the tail of its type's queue (lock held). */
void rib_opaque_head_update(rib_opaque_db_t *odb, rib_opaque_head_t *h);
/* Frees the head and its data (lock held). */
void rib_opaque_remove(rib_opaque_db_t *odb, rib_opaque_head_t *h);

/* Places the registration's markers at the head of the queues of the types
 * it reads; true when data already waits behind them. Client mutex held. */
bool rib_opaque_db_add_client(rib_opaque_db_t *odb, rib_client_redist_table_t *t);
void rib_opaque_db_remove_client(rib_opaque_db_t *odb, rib_client_redist_table_t *t);

/* Marks the client's data stale in the types its flag word names; returns
 * the entries marked. */
uint32_t rib_opaque_mark_data_stale(rib_opaque_db_t *odb, uint16_t client_id, uint64_t client_flags);
/* Client registration flag word to the 22-bit type mask. */
uint32_t rib_redist_register_flags_convert(uint64_t client_flags);
/* Whether a client protocol's registration flags admit type t. */
bool rib_opaque_type_registered(uint64_t reg_flags, uint32_t type);

/* Type-18 keys: the VRF and AFT ids their prefix names (0, or 22). */
int rib_opaque_gribi_key_vrf_aft_get(const rib_opaque_head_t *h, uint32_t *vrf_id, uint32_t *aft_id);
bool rib_opaque_gribi_vrf_match(const rib_opaque_head_t *h, uint32_t vrf_id);

/* Garbage collection of the opaque data (timer kind 5 and its sweeps). */
void rib_opaque_db_gc_schedule(rib_opaque_db_t *odb);
/* Removes the empty heads no client marker still precedes; reschedules
 * itself when a reader blocks one. Table write-locked. */
void rib_gc_opaque_heads(rib_opaque_db_t *odb);
/* Runs the collector of a table now (takes the table). */
void rib_server_trigger_gc_opaque_heads(uint32_t tableid);
/* Removes a client's data (client id 0xFFFF: every client's) of one
 * protocol in the types its registration flags name: stale data only, or
 * all of it; only_aft_vrf restricts type
 * 18 to heads of that VRF. Returns the number removed. Table write-locked. */
uint32_t rib_server_gc_sweep_client_opaques(rib_opaque_db_t *odb, uint16_t protoid, uint16_t client_id,
                                            uint64_t reg_flags, int stale_only, int vrf_filter, uint32_t vrf_id);
