/*
 * The server's table-infrastructure instance: its handle, the roots of the
 * tables kept in it, object updates, and its garbage-collection timer
 * (kind 23). Also the per-protocol information-source table: routes of
 * protocols of type 13 in the default table counted per information
 * source.
 */
#pragma once

struct rib_db_t;

#include <stdint.h>

#include "ti.h"
#include "zumet.h"

#define RIB_TI_INFOSRC_TABLE_TYPE 21u
#define RIB_TI_INFOSRC_ENTRY_TYPE 22u
#define RIB_TI_GC_SLOW_AFTER 12u

zumet rib_ti_db_init();
zumet rib_ti_db_deinit();
ti_handle_t rib_ti_handle_get();
void rib_ti_handle_set(ti_handle_t h);
void *rib_ti_sidmgr_ctx_table_get();
void rib_ti_sidmgr_ctx_table_set(void *t);
void *rib_ti_sidmgr_idblock_table_get();
void rib_ti_sidmgr_idblock_table_set(void *t);
void *rib_ti_iidmgr_table_get();
void rib_ti_iidmgr_table_set(void *t);
void *rib_ti_sidmgr_static_endpoint_table_get();
void rib_ti_sidmgr_static_endpoint_table_set(void *t);
void *rib_ti_infosrc_table_get();
void rib_ti_infosrc_table_set(void *t);
struct mgd_timer_leaf;
void *rib_ti_gc_timer_get();
/* Starts of the collection timer since the last sweep. */
uint32_t rib_ti_gc_start_count();

/* 0xa2d28000 without an update; else the library's update (with data) or
 * delete (without). */
zumet rib_ti_obj_update_or_delete(ti_handle_t h, ti_update_t *update, uint32_t table_type);
/* The library's collection callback: 15 s, 60 s from the 12th start on. */
void rib_ti_gc_timer_start();
/* Set by the IID manager: the collection sweep holds its tables and lock
 * (take 1, answering the default IPv6 table it holds, or null) for the
 * time of the sweep (take 0 gives them back), so that the entries they
 * hold may go. The SID manager works on that table, not taking it again,
 * while the sweep runs (rib_db_hooks.srv6_set_locked). */
void rib_ti_gc_iid_hold_set(rib_db_t *(*hold)(int take));

/* Information-source key: address (IPv4 in the first 4 bytes), family. */
struct rib_server_infosrc_update_t {
    uint8_t addr[16];
    uint32_t afi;
    uint32_t pad;
};
int rib_server_infosrc_key_compare(const rib_server_infosrc_update_t *a, const rib_server_infosrc_update_t *b);
zumet rib_server_infosrc_handler(uint32_t op, const rib_server_infosrc_update_t *key);
zumet rib_server_infosrc_ref(const rib_server_infosrc_update_t *key);
zumet rib_server_infosrc_unref(const rib_server_infosrc_update_t *key);
/* Created and deleted with the default table; 22 for any other. */
zumet rib_server_infosrc_db_init(uint32_t tableid);
zumet rib_server_infosrc_db_delete(uint32_t tableid);
zumet rib_server_infosrc_table_fetch(ti_handle_t h, void **out);
zumet rib_server_infosrc_ti_register();
/* Routes counted for a source (0 when it has no entry). */
uint32_t rib_server_infosrc_count(const rib_server_infosrc_update_t *key);
