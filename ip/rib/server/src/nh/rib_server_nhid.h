/*
 * Next-hop ids: a small number per (interface, address, feature type) of a
 * table, from one process-wide pool (0x20001 to 0x3FFFF), referenced by the
 * tracked next hops that resolve over an adjacency. An entry whose last
 * reference went stays, pending, with its number, so that a next hop that
 * comes back finds the same one. Table held, the next-hop database's mutex
 * taken, unless said.
 */
#pragma once

#include <stdint.h>

#include "rib_dtl.h"
#include "rib_server_info.h"
#include "zumet.h"

struct rib_db_t;
struct rib_server_nh_entry_t;

#define RIB_NHID_MIN 0x20001u
#define RIB_NHID_MAX 0x3FFFFu
#define RIB_NHID_OFFSET 0x20000u

/* Change priorities an entry's link sits on: added (readers learn the
 * id), going (readers learn it goes), pending (unreferenced, held). */
#define RIB_NHID_PRIO_ADD 2u
#define RIB_NHID_PRIO_DEL 13u
#define RIB_NHID_PRIO_PENDING 15u
/* How long an unreferenced entry keeps its number. */
#define RIB_NHID_HOLD_SECS 120u

struct rib_server_nhid_entry_t {
    rib_dtl_link_t link;   /* link type 12 on a change queue of its table */
    uint32_t priority;     /* the queue holding it, while queued */
    int64_t feid;          /* FIB encap id, -2 none */
    uint32_t feid_requested; /* the id was asked for once */
    uint8_t nh_addr[16];
    uint32_t ifindex;
    uint32_t tableid;
    uint32_t feature_type;
    uint32_t nhid;
    int32_t refcount;
    uint64_t pending_time; /* ns when the last reference went, 0 when referenced */
    uint32_t chkpt_obj_id; /* its checkpoint record, 0 none */
};

/* Feature types: 0 ordinary, 1 and 2 optional (switched process-wide), 3
 * statistics. */
#define RIB_NHID_FEATURE_STAT 3u

/* Statistics entries (feature type 3) serve prefix accounting: further
 * keyed by the path's SRv6 SID list, of which at most 12 SIDs are kept,
 * each its address and the 8 bytes after it in the list. */
#define RIB_STAT_NHID_MAX_SIDS 12u
struct rib_stat_nhid_sid_t {
    uint8_t sid[16];
    uint8_t word[8]; /* the SID's prefix length first */
};
struct rib_stat_nhid_entry_t {
    rib_server_nhid_entry_t nhid; /* first: queues and walks see an NHID entry */
    uint8_t num_sids;
    rib_stat_nhid_sid_t sids[RIB_STAT_NHID_MAX_SIDS];
};
struct rib_srv6_sid_list_t;
bool rib_nhid_entry_is_stat(const rib_server_nhid_entry_t *e);
/* Finds or makes the statistics entry of (ifh, addr, SID list; null: none)
 * and takes a reference; null when no id is left. */
rib_stat_nhid_entry_t *rib_stat_nhid_lookup_and_create(rib_db_t *db, uint32_t ifh, const uint8_t *addr,
                                                       const rib_srv6_sid_list_t *sids, uint32_t oper);
/* No reference taken; null for none. */
rib_stat_nhid_entry_t *rib_stat_nhid_lookup(rib_db_t *db, uint32_t ifh, const uint8_t *addr,
                                            const rib_srv6_sid_list_t *sids);
/* The SID list of a record's SID slots (SID and prefix length first, then
 * the further bytes), at most 12 into out; the count taken. */
uint8_t rib_server_allocated_sid_list_from_pfx(const rib_stat_nhid_sid_t *pfx, uint32_t num, rib_stat_nhid_sid_t *out);
/* Recovery of a checkpointed statistics entry, as rib_nhid_lookup_and_recover,
 * from the SID slots as its record holds them (at most 12 are kept). */
rib_stat_nhid_entry_t *rib_stat_nhid_lookup_and_recover(rib_db_t *db, uint32_t ifh, const uint8_t *addr,
                                                        uint32_t num_sids, const rib_stat_nhid_sid_t *sids,
                                                        uint32_t nhid, uint32_t chkpt_objid, uint32_t oper);
/* The statistics entry of those slots, no reference taken; null for none or
 * more than 12. */
rib_stat_nhid_entry_t *rib_stat_nhid_lookup_sids(rib_db_t *db, uint32_t ifh, const uint8_t *addr, uint32_t num_sids,
                                                 const rib_stat_nhid_sid_t *sids);
/* 1 for type 0, the switch of types 1 and 2, else 0. */
int rib_nhid_feature_enabled(uint32_t feature);
/* Types 1 and 2 only (else 0xa2d28000, nothing changes): enabling gives
 * every referenced ordinary entry of every table its entry of that type,
 * counting as many holders; disabling
 * makes every entry of that type pending at once. */
zumet rib_nhid_enable_feature(uint32_t feature);
zumet rib_nhid_disable_feature(uint32_t feature);
/* The ordinary entry and those of the enabled features, each referenced;
 * null as soon as one cannot be had. */
rib_server_nhid_entry_t *rib_nhid_create_all_features(rib_db_t *db, uint32_t ifh, const uint8_t *addr, uint32_t oper);
/* Gives back what rib_nhid_create_all_features took: one reference on the
 * ordinary entry and on each feature entry still counted; when the ordinary
 * one is left unreferenced its feature entries are left pending with it. */
void rib_nhid_release_all_features(rib_db_t *db, rib_server_nhid_entry_t *base, uint32_t oper);
/* The entry of (ifh, addr, feature), no reference taken; null for none. */
rib_server_nhid_entry_t *rib_nhid_lookup(rib_db_t *db, uint32_t ifh, const uint8_t *addr, uint32_t feature);

/* The checkpoint of entries, set by the program: on the active a new
 * entry gets its record and a freed one loses it (table write-locked);
 * missing tells an entry whose record is gone or empty. */
void rib_nhid_chkpt_set(zumet (*create)(rib_server_nhid_entry_t *e), void (*del)(rib_server_nhid_entry_t *e),
                        bool (*missing)(const rib_server_nhid_entry_t *e));

/* History ring of what happened to entries (10000 records, the oldest
 * overwritten). Operations: what the caller did (0 path attach, 1 detach,
 * 2 next hop mapped, 3 unmapped, 11 table release, 12 collected, 13 and
 * 14 feature or accounting on and off, recovery's as given); updates: 0
 * first reference, 1 freed, 2 and 4 packed, 3 last reference gone, 5
 * resynchronised. */
enum rib_nhid_hist_oper_type : uint32_t {
    RIB_NHID_OPER_PATH_ATTACH = 0,
    RIB_NHID_OPER_PATH_DETACH = 1,
    RIB_NHID_OPER_NH_MAPPED = 2,
    RIB_NHID_OPER_NH_UNMAPPED = 3,
    RIB_NHID_OPER_CHKPT_STANDBY_WALK = 4,
    RIB_NHID_OPER_CHKPT_STANDBY_RECORD = 5,
    RIB_NHID_OPER_CHKPT_STANDBY_DELETE = 6,
    RIB_NHID_OPER_CHKPT_PATH_ATTACH = 7,
    RIB_NHID_OPER_CHKPT_NH_MAPPED = 8,
    RIB_NHID_OPER_CHKPT_ACTIVE_RESTART = 9,
    RIB_NHID_OPER_PACKED = 10,
    RIB_NHID_OPER_RELEASED = 11,
    RIB_NHID_OPER_COLLECTED = 12,
    RIB_NHID_OPER_FEATURE_ON = 13,
    RIB_NHID_OPER_FEATURE_OFF = 14,
};
#define RIB_NHID_HIST_SIZE 10000u
struct rib_nhid_hist_rec_t {
    uint64_t oper_time;
    uint8_t first_srv6_carrier[16];
    uint32_t nhid;
    uint32_t ifindex;
    uint32_t tableid;
    uint8_t feature_type;
    uint8_t operation;
    uint8_t update;
    uint8_t num_srv6_carriers;
    uint32_t chkpt_obj_id;
    uint8_t nh_addr[16];
};
/* Start-up; 0, or 22 when the ring's lock cannot be had. */
zumet rib_nhid_hist_init();
void rib_nhid_hist_record(const rib_server_nhid_entry_t *e, uint32_t oper, uint32_t update);
/* Copies the records, oldest first, into out (room for max); the number
 * copied. */
uint32_t rib_nhid_hist_read(rib_nhid_hist_rec_t *out, uint32_t max);
/* The slots from 0 up to the next one to be written, in slot order, read
 * under the ring's lock (after a wrap, those written since); the number
 * copied. */
uint32_t rib_nhid_hist_read_slots(rib_nhid_hist_rec_t *out, uint32_t max);

/* The pool, once per process (start-up; a second call returns 0). */
zumet rib_nhid_ovra_pool_init(rib_server_info *info);
/* Finds or makes the entry and takes a reference; null when no id is left
 * or for a statistics type. */
rib_server_nhid_entry_t *rib_nhid_lookup_and_create_type(rib_db_t *db, uint32_t ifh, const uint8_t *addr,
                                                         uint32_t feature, uint32_t oper);
/* Recovery of a checkpointed NHID: the entry of (ifh, addr, feature) made
 * or resynchronised to hold exactly nhid, with no reference taken. Null
 * for a feature not kept (above 2, or 1 and 2 while disabled), an NHID
 * outside 0x20001..0x3FFFF (the record is refused, traced) or one the pool
 * cannot give. */
rib_server_nhid_entry_t *rib_nhid_lookup_and_recover(rib_db_t *db, uint32_t ifh, const uint8_t *addr, uint32_t nhid,
                                                     uint32_t feature, uint32_t chkpt_objid, uint32_t oper);
struct rib_path_instance_t;
struct rib_route_head_t;
/* A path of a route under head h takes the NHID entries of its interface
 * and next hop (when the interface's type gets NHIDs and the path's next
 * hop is in the table); on the standby a path that finds none is marked
 * (public 0x8000) and its route recorded as unresolved. Detach drops the
 * path's reference. oper: 0 and 1 from the route database. */
void rib_path_inst_nhid_attach(rib_db_t *db, rib_path_instance_t *path, rib_route_head_t *h, uint32_t oper);
void rib_path_inst_nhid_detach(rib_db_t *db, rib_path_instance_t *path, rib_route_head_t *h, uint32_t oper);
/* The statistics entry of an accounted path (private flag 0x800 marks it):
 * oper 0 on a path add, 13 and 14 on an accounting change, 7 from the
 * checkpoint mapping. The path's plain detach detaches it first. */
void rib_path_inst_stat_nhid_attach(rib_db_t *db, rib_path_instance_t *path, rib_route_head_t *h, uint32_t oper);
void rib_path_inst_stat_nhid_detach(rib_db_t *db, rib_path_instance_t *path, rib_route_head_t *h, uint32_t oper);
/* The statistics entry the path holds, no reference taken; null for none. */
rib_stat_nhid_entry_t *rib_path_inst_stat_nhid_get(rib_db_t *db, const rib_path_instance_t *path);
struct rib_route_proto_t;
/* Accounting changed for the route: each path takes (attach) or gives back
 * its statistics entry; *unchanged counts those that had nothing to do. 0 or
 * the error of making the path list mutable. */
zumet rib_route_proto_stat_nhid_update(rib_db_t *db, rib_route_proto_t *r, bool attach, uint32_t *unchanged);
#define RIB_PATH_PUB_NHID_UNRESOLVED 0x8000u

/* Drops one reference (which must be held): the new count; at 0 the entry
 * is pending (queue 15, stamped, the table's collector scheduled). */
int32_t rib_nhid_dec_refcount(rib_db_t *db, rib_server_nhid_entry_t *e);
/* The tracked next hop's NHIDs follow its paths now (1), or go. */
int rib_nhid_map_nh_entry(rib_db_t *db, rib_server_nh_entry_t *e, uint32_t oper);
void rib_nhid_unmap_nh_entry(rib_db_t *db, rib_server_nh_entry_t *e, uint32_t oper);
/* The entry holding an NHID, null for none (no lock; the entry is the
 * caller's to keep alive). */
rib_server_nhid_entry_t *rib_nhid_id_to_entry(uint32_t nhid);
/* The table collector's steps (table write-locked): entries pending for
 * the hold time move to queue 13 with their readers woken (true while queue
 * 15 still holds entries); an NHID link its readers passed is freed unless
 * something holds it. */
bool rib_nhid_gc_pending(rib_db_t *db);
void rib_nhid_gc_free(rib_db_t *db, rib_dtl_link_t *l);
/* Frees the entry unless it is referenced, pending, or oper is 12 on a
 * server that is not active; the entry when it survives, else null. */
rib_server_nhid_entry_t *rib_nhid_entry_free_if_unused(rib_db_t *db, rib_server_nhid_entry_t *e, uint32_t oper);
/* Tests: the clock of the hold (ns; null: the server's). */
void rib_nhid_clock_set(uint64_t (*ns)());

/* Every entry of the table goes (the table goes); the number freed. */
uint32_t rib_nhid_free_all(rib_db_t *db);
/* At table convergence, on the active: every entry that nothing holds and
 * that is not already on its way out starts its hold time; the number. */
uint32_t rib_nhid_free_unreferenced(rib_db_t *db);
/* Entries of the table, and ids held in the process. */
uint32_t rib_nhid_table_count(rib_db_t *db);
uint32_t rib_nhid_pool_used();

/* What the NHID steps of a transition to active ask of the checkpoint,
 * which sits above next hops: filled by the program before main; a null
 * entry is a step the process does not have (traced as such, and the
 * transition goes on). */
struct rib_nhid_chkpt_hooks_t {
    zumet (*goactive)();                 /* the checkpoint service's go-active */
    bool (*all_tables_recovered)();      /* both NHID tables were walked */
    zumet (*tables_register)();          /* register and recover them */
    zumet (*map_nhid_to_prev_routes_or_nhs)();
};
extern rib_nhid_chkpt_hooks_t rib_nhid_chkpt_hooks;

/* The NHID step of every transition to active (the role-change thread, no
 * table held): checkpoint go-active, recovery of the checkpoint tables when
 * not yet done, then the missing NHIDs and records of every table. */
void rib_nhid_go_active();
/* Every table, taken for writing in turn: entries without an NHID get one
 * from the pool, entries without a checkpoint record get a new one, and
 * recovered entries nothing took are left pending to be collected. */
void rib_nhid_resolve_missing_chkpt_all_table();
struct rib_nhid_resolve_counts {
    uint32_t visited;
    uint32_t nhid_assigned;
    uint32_t nhid_failed;
    uint32_t chkpt_added;
    uint32_t unclaimed;
};
/* One table (held for writing; the next-hop database's mutex taken
 * inside); adds to the counts. */
void rib_nhid_resolve_missing_chkpt(rib_db_t *db, rib_nhid_resolve_counts *counts);
