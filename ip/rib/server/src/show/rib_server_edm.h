/*
 * Show-data server: the RIB's state read through the data store. A path
 * schema is registered under the active and the standby show roots; the
 * data store calls its handlers on the management thread when a reader
 * asks for an item, a directory or a datalist, and each handler encodes the
 * object the path names as a record of the set coprin6_edm.
 *
 * rib_server_edm.cc        start, roots, the schema, fixed directories,
 *                          VRF and table lists, keys.
 * rib_server_edm_table.cc  tables and their protocols.
 * rib_server_edm_route.cc  routes of a table and of a protocol.
 * rib_server_edm_client.cc clients.
 * rib_server_edm_thresh.cc threshold notices, the recursion depth.
 * rib_server_edm_shared.cc shared paths and shared path lists, information
 *                          sources of the table infrastructure.
 * rib_server_edm_opaque.cc opaque data.
 * rib_server_edm_lexi.cc   routes in prefix order by printable names, adverts,
 *                          VPN attributes.
 * rib_server_edm_nh.cc     tracked next hops.
 * rib_server_edm_nhid.cc   label-RPF lists, NHIDs and their history.
 * rib_server_edm_aft.cc    AFT next hops and next-hop groups.
 * rib_server_edm_fill.cc   route and path records.
 * rib_server_stats.cc      the statistics records (statistics/, client/C/stats/).
 * rib_show_standin.cc      the views whose data is not kept yet.
 */
#pragma once

#include <stdint.h>

#include <stddef.h>

#include "backend.h"
#include "bag.h"
#include "dravo.h"
#include "zumet.h"

struct event_mgr;

/* Registers the record descriptions (the family's set, then rib_show),
 * binds the roots and registers the show schema at both show roots (the
 * standby root with flag 0) and the protocol lists at the IPC root.
 * Management thread; a non-zero result ends the process. */
zumet rib_edm_init(event_mgr *evm, const char *root, const char *stdby_root, const char *ipc_root);
/* Threshold notices of a table at "/oper/rib_threshold/<table id>/":
 * "mid-thresh-exc" and "max-thresh-exc" (clear 0 full, 1 space again).
 * Nothing is written while the notice root is not bound. */
zumet rib_edm_midthresh_exceed_send(uint32_t tableid, uint32_t count, uint32_t threshold);
zumet rib_edm_maxthresh_send(uint32_t clear, uint32_t tableid, uint32_t count, uint32_t limit);
zumet rib_edm_thresh_bind();
void rib_edm_thresh_unbind();

/* Whether the monitor connection at "/oper/" is bound (for tests). */
bool rib_edm_monitor_bound();

/* Withdraws the show roots and stops the monitor. */
void rib_edm_shutdown();
/* Becoming active: the standby root is withdrawn; a second call does nothing. */
void rib_edm_stdby_to_active_init();
/* For tests: which show roots hold a connection and a registration; a call
 * made by the start just before it registers the standby root; and the
 * process taken back to a standby that may serve its standby root again. */
struct rib_edm_roots_t {
    bool active, active_registered, stdby, stdby_registered;
};
rib_edm_roots_t rib_edm_roots();
void rib_edm_test_before_stdby_attach(void (*fn)());
void rib_edm_test_forget_active();

/* Fixed directories, by the handler entry's tag. */
zumet rib_edm_dir_list(dravo_edm_info_t *info, const backend_args_t *args);

/* VRF, table and table-id directories. */
zumet rib_edm_vrfs_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_tables_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_list_all_tables(dravo_edm_info_t *info, const backend_args_t *args);

/* Keys. Client ids are decimal, at most 2498 (else 0x40818800); table ids
 * take C notation ("0x10", "16" and "020" are one table); both are read
 * whole, so a value past the range is refused, never cut. */
zumet rib_edm_client_key(const backend_args_t *args, uint32_t k, uint16_t *id);
zumet rib_edm_table_key(const backend_args_t *args, uint32_t k, uint32_t *tableid);
/* A whole decimal number (no sign, at most 64 bits). */
bool rib_edm_parse_dec(const char *text, uint64_t *out);
/* The same in C notation ("0x10", "16", "020"). */
bool rib_edm_parse_num(const char *text, uint64_t *out);
/* The text of key k, or null when it is missing or open. */
const char *rib_edm_key_text(const backend_args_t *args, uint32_t k);
/* The VRF name a VRF key (its directory name) stands for: 0, or
 * 0x40818800 when there is no key and 0x40818600 when it does not decode. */
zumet rib_edm_vrf_key(const char *key, char *name, size_t size);
/* The table id named by keys first..first+3 (VRF directory name, AFI,
 * SAFI, table name): 0x40818800 when they are missing, 0x40818600 for a
 * VRF key that does not decode, an unknown AFI or SAFI or no table, else
 * the registry's code. The family names are the show utilities'. */
zumet rib_edm_table_id_from_keys(const backend_args_t *args, uint32_t first, uint32_t *tableid);
zumet rib_edm_table_id_from_names(const char *vrf, const char *afi, const char *safi, const char *table,
                                  uint32_t *tableid);
/* A prefix length key in hexadecimal: 0x40818800 when it is no number or
 * longer than the server's family allows. */
zumet rib_edm_prefix_len_key(const char *text, uint32_t *len);
/* A hexadecimal address key into the server's address form (16 bytes,
 * IPv4 in the first four): the parser's code when it is no address text,
 * 0x40818600 when it is not of the server's family; "" is the zero address. */
zumet rib_edm_addr_key(const char *text, uint8_t addr[16]);
/* An entry name "%s,%x" of a prefix of the server's family. */
zumet rib_edm_route_key_string(const uint8_t *addr, uint32_t len, char *out, size_t size);
/* The page size N of a list or datalist request. */
uint32_t rib_edm_page(const backend_args_t *args);
/* The family's show record: the IPv4 one in the IPv4 server. */
const bag_desc_t *rib_edm_desc(const bag_desc_t *v6, const bag_desc_t *v4);
/* Encodes rec and hands it to the get reply. */
zumet rib_edm_reply_record(dravo_edm_info_t *info, const void *rec, const bag_desc_t *desc);
/* Encodes rec and adds it to a datalist under name. */
zumet rib_edm_datalist_add_record(dravo_edm_list_t list, const char *name, const void *rec, const bag_desc_t *desc);

/* Hands an encoded record to the reply of a get (the data store takes it). */
void rib_edm_get_reply(dravo_edm_info_t *info, void *buf, uint32_t len);
/* "standby/sync": the standby mirror's state as text ("in sync", "not in
 * sync", "active"). */
zumet rib_edm_standby_sync_get(dravo_edm_info_t *info, const backend_args_t *args);
/* "standby/reason": why the standby is not in sync ("" when it is). */
zumet rib_edm_standby_reason_get(dravo_edm_info_t *info, const backend_args_t *args);

/* Exported: fills the process-name buffer (256 bytes); 0. */
extern "C" int process_name(void);
/* The process name, filled on first use. */
const char *rib_edm_process_name();

/* The schema served at the show roots (for tests). */
const backend_schema_t *rib_edm_show_schema();
