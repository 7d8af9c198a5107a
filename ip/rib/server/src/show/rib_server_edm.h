/*
 * Show-data server: the RIB's state read through the data store. A path
 * schema is registered under the active and the standby show roots; the
 * data store calls its handlers on the management thread when a reader
 * asks for an item, a directory or a datalist, and each handler encodes the
 * object the path names as a record of the set coprin6_edm.
 *
 * rib_server_edm.cc    start, roots, the schema, fixed directories, keys.
 * rib_server_stats.cc  the statistics records (statistics/, client/C/stats/).
 */
#pragma once

#include <stdint.h>

#include "backend.h"
#include "dravo.h"
#include "zumet.h"

struct event_mgr;

/* Registers the record descriptions, binds the roots and registers the show
 * schema at both show roots (the standby root with flag 0). Management
 * thread; a non-zero result ends the process. ipc_root is bound by the
 * process's message layer and not served here. */
zumet rib_edm_init(event_mgr *evm, const char *root, const char *stdby_root, const char *ipc_root);
/* Withdraws the show roots. */
void rib_edm_shutdown();
/* Becoming active: the standby root is withdrawn; a second call does nothing. */
void rib_edm_stdby_to_active_init();

/* Fixed directories, by the handler entry's tag. */
zumet rib_edm_dir_list(dravo_edm_info_t *info, const backend_args_t *args);

/* Keys. Client ids are decimal, at most 2498 (else 0x40818800); table ids
 * take C notation ("0x10", "16" and "020" are one table). */
zumet rib_edm_client_key(const backend_args_t *args, uint32_t k, uint16_t *id);
zumet rib_edm_table_key(const backend_args_t *args, uint32_t k, uint32_t *tableid);

/* Hands an encoded record to the reply of a get (the data store takes it). */
void rib_edm_get_reply(dravo_edm_info_t *info, void *buf, uint32_t len);

/* The schema served at the show roots (for tests). */
const backend_schema_t *rib_edm_show_schema();
