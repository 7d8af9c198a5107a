/*
 * The GRID collection: encapsulation ids obtained or released on the
 * active, queued as sync lists for the one GRID receiver (the standby's
 * client), which reads them with its other updates. Exists from the first
 * GRID registration until the receiver closes; without it enqueues do
 * nothing.
 */
#pragma once

#include <stdint.h>

#include "event_mgr.h"
#include "fib_encap_id.h"
#include "rib_dtl.h"
#include "zumet.h"

#include "rib_client.h"

/* An address as the RIB key carries it. */
struct rib_grid_addr_t {
    uint8_t af;
    uint8_t len;
    uint8_t addr[16];
};

struct rib_grid_carrier_t {
    uint32_t format;
    uint32_t usid_slots;
    uint8_t sid[16];
};

/* The RIB's copy of a service key (the client library's decoded form of
 * it is another record). */
struct rib_grid_key_t {
    uint32_t version;
    uint32_t table_id;
    rib_grid_addr_t prefix;
    uint8_t prefix_len;
    uint32_t ifh;
    uint16_t ifh_type;
    rib_grid_addr_t nexthop;
    uint32_t nh_table_id;
    rib_grid_addr_t backups[FIB_ENCAP_ID_MAX_BACKUPS];
    uint8_t num_backups;
    uint32_t key_type;
    uint32_t binding_label;
    uint32_t srv6_behavior;
    uint16_t attr_word;
    uint32_t path_flags;
    uint32_t segment_list_id;
    union {
        struct {
            uint32_t kind;
            uint8_t count;
            uint32_t labels[FIB_ENCAP_ID_MAX_LABELS];
        } label;
        struct {
            uint8_t word[8]; /* the zero byte and the encapsulation function */
            uint8_t count;
            rib_grid_carrier_t carriers[FIB_ENCAP_ID_MAX_CARRIERS];
        } srv6;
    } u;
    uint8_t via_srv6_sid[16];
    uint32_t local_label;
};

/* One queued item: the keys of one route (one key under version 1), with
 * their ids when adding. */
struct rib_grid_list_t {
    fib_encap_id_t *ids;
    rib_grid_key_t *keys;
    uint32_t num_keys;
    uint32_t add;
    rib_dtl_link_t link;
};

zumet rib_grid_collection_init();
zumet rib_grid_collection_destroy();
bool rib_grid_collection_exists();

/* Version 1: one service key, its id when adding. 0 or 12 (nothing
 * queued), 0 without a collection. */
zumet rib_grid_collection_item_enqueue(const fib_encap_id_t *id, const fib_encap_id_path_key_t *key, int add);
/* Version 2: a route's keys. 0, 12 or the conversion's error. */
zumet rib_grid_collection_list_enqueue(const fib_encap_id_t *ids, const fib_encap_id_path_key_t *keys,
                                       uint32_t num_keys, int add);
rib_grid_list_t *rib_grid_collection_item_dequeue();
void rib_grid_collection_item_requeue(rib_grid_list_t *item);
int rib_grid_collection_item_free(rib_grid_list_t *item);
/* 1 with nothing for this client to read. */
int rib_grid_collection_queue_empty(const rib_client_t *c);
void rib_grid_collection_skip_del_item_enqueue();
void rib_grid_collection_log_del_with_reference();

/* Key conversions; 0, or 0xa2d28000 for counts beyond what a key holds
 * (2 backups, 12 labels, 12 carriers) or an unknown key type. */
zumet rib_grid_copy_path_key_to_feid_key(rib_grid_key_t *rib_key, const fib_encap_id_path_key_t *key);
zumet rib_grid_copy_feid_key_to_path_key(fib_encap_id_path_key_t *key, const rib_grid_key_t *rib_key);
zumet rib_grid_copy_feid_key_list_to_path_key_list(const rib_grid_list_t *list, fib_encap_id_path_key_t *keys);

/* The receiver's wake runs on evm (its own handler, no lock held), never on
 * the enqueuer's thread; null detaches. 0, or 12 when the event cannot be
 * attached. Without an attachment, or with no receiver found, a wake is
 * owed to the next enqueue; an attach posts one when owed or items wait.
 * Both wait for a wake running on another thread, which takes the client
 * collection's lock and the receiver's mutex: never call them holding
 * either. */
zumet rib_grid_wake_attach(event_mgr_t *evm);
void rib_grid_wake_detach();
/* The receiver's id is set: a wake is posted when one is owed or items
 * wait. Takes the GRID collection's lock: never call it holding that. */
void rib_grid_receiver_known();

/* Tests: wakes of the receiver since start. */
uint32_t rib_grid_wakes_for_test();
