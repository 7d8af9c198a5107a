/*
 * The RIB's configuration: per-table prefix limits below "/cfg/gl/welk/",
 * the global items below "/cfg/gl/rib/" (next-hop damping, redistribution
 * history sizes, the multicast-replication switch, the recursion depth, the
 * instrumentation switch), the accounting library's settings and the
 * configuration manager's end of configuration. Every handler runs on the
 * management thread; the settings are plain words other threads read.
 */
#pragma once

#include <semaphore.h>
#include <stdint.h>

#include "dravo.h"
#include "zumet.h"

struct event_mgr;
struct rib_client_s;
struct rib_client_redist_t;

#define RIB_CFG_ERR_SAFI ((zumet)0xa2d28600u)
#define RIB_CFG_ERR_VALUE ((zumet)0x42d2aa00u)
#define RIB_CFG_MAX_PREFIX_LIMIT 10000000u
/* Largest history ring a client may be given (entries). */
#define RIB_CFG_MAX_HIST_SIZE 1000000u
#define RIB_CFG_DEFAULT_DEPTH 15u

extern uint32_t rib_routing_depth;
extern bool rib_instrument_set;
/* The depth in force, and the last configured one (-1: none). */
uint32_t rib_server_config_routing_depth();
int32_t rib_server_config_depth_configured();

/* Start-up registration, once, on the management thread; sem (or null) is
 * posted once the depth is known. */
zumet rib_server_config_init(event_mgr *evm, sem_t *sem);
/* Builds the five global item patterns of the family (once per process). */
void rib_server_config_get_dravo_paths_for_afi(const char *out[5]);
/* Non-zero when the start-up configuration is complete. */
int rib_server_config_startup_done();
bool rib_cfg_eoc_rcvd();
/* Timer kind 16 and its fallback: asks the management thread to restart. */
void rib_server_config_self_restart_send(uint64_t context);

/* The "/cfg/gl/welk/" connection (null before registration) and whether
 * both prefix-limit handlers are registered. */
dravo_conn_t rib_server_config_welk_conn();
bool rib_server_config_prefix_limit_registered();

/* Current history sizes and the keep switch of bulk-download clients. */
uint32_t rib_server_config_fundle_hist_size();
uint32_t rib_server_config_proto_hist_size();
bool rib_server_config_keep_fundle_hist();

/*
 * The ring of one client to new_size entries (client mutex held): the
 * newest entries are kept in ring order, the others' data freed. new_size
 * must be at least 1.
 */
void rib_resize_redist_hist_ring(rib_client_redist_t *r, uint32_t new_size);

/* Settings back to their start values, registrations dropped (tests). */
void rib_server_config_reset();
