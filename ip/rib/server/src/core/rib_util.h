/*
 * Small services of the server: node identity, the self pulse that hands
 * work to the main event loop, the state-sync-done mark, time stamps,
 * protocol code letters, address comparison and the per-thread buffer.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

struct event_mgr;

const char *rib_server_get_node_name();
uint32_t rib_server_get_node_id();
/* Non-zero when node_name is not a prefix of the local node name. */
int rib_server_client_non_collocated(const char *node_name);
/* One-letter protocol code of show records ("?" when unknown). */
char rib_edm_proto_type_from_name(const char *name);

zumet rib_server_self_pulse_init(event_mgr *evm);
/* Queues work (code 1..5) for the main loop; data stays the caller's on failure. */
zumet rib_server_self_pulse_send(event_mgr *evm, uint32_t code, void *data);
/* The main event manager the self pulse is attached to; null before. */
event_mgr *rib_server_self_pulse_evm();

uint32_t rib_server_state_sync_done_get();
void rib_server_state_sync_done_set(uint32_t v);

void rib_fill_ones(void *buf, size_t len);
int ipv4_addr_comp_1(const void *a, const void *b);
int ipv6_addr_comp_1(const void *a, const void *b);

/* Parses an IPv6 address text and decodes the IID it carries (format and
 * length of the IID library). 0, 0xa2d28000 for null arguments, 0xa2d28400
 * for a text that is no IPv6 address, or the IID library's code. */
zumet rib_server_iid_from_hex_prefix(const char *hex_prefix, uint32_t format, uint32_t len, uint32_t *out);
/* An IPv6 address (16 bytes) as text into buf; empty when it does not fit. */
void rib_server_addr_to_hex_string(const void *addr, char *buf, size_t len);

uint64_t rib_get_timestamp();
void rib_timestamp_offset_update();
uint64_t rib_timestamp_to_realtime(uint64_t stamp);

/* The calling thread's 512 KiB buffer. */
zumet rib_server_get_temp_buf(void **buf, uint32_t *size);
zumet rib_srv6_alloc_result_to_zumet(int result);
void rib_server_util_log_nomem();
