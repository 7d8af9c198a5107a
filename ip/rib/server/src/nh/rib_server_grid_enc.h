/*
 * GRID sync lists on the wire: a queued list (rib_server_grid_ha.h) as the
 * protocol-buffer record of the update stream (type 19, kind 46), and the
 * fetch's GRID step that drains the queue into a reply.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#include "rib_client.h"
#include "rib_server_grid_ha.h"

struct ondel_rib_msg_prefix;
struct gpb_encoding_visitor;

#define RIB_UPD_GRID 19u
#define RIB_MSG_KIND_GRID 46u
/* Keys one encoded list may hold (a prefix key, 1024 paths, a path list). */
#define RIB_GRID_ENC_MAX_KEYS 1026u

/* The address as a prefix record: IPv6 references (prefix_len + 7) / 8
 * bytes when prefix_len is given, else 16; IPv4 sets a non-zero address.
 * The record points into addr. */
void rib_server_encode_ip_addr(ondel_rib_msg_prefix *msg, const rib_grid_addr_t *addr, const uint8_t *prefix_len);

/* Encodes the list into buf. 0 with *encoded_len set; 0x42d29200 when it
 * does not fit buf_len; 0xa2d28000 for a list longer than
 * RIB_GRID_ENC_MAX_KEYS (nothing written). */
zumet rib_server_encode_grid_list_update(uint8_t *buf, uint32_t buf_len, const rib_grid_list_t *list,
                                         uint32_t *encoded_len);

/* The visitor's encoder: ctx is the list. A length above space when it does
 * not fit. */
size_t rib_server_grid_encode_callback(const gpb_encoding_visitor *v, uint8_t *buf, size_t space);

/* One queued item as a type-19 record at dst for the client. */
zumet rib_server_pack_grid_item(rib_client_t *c, const rib_grid_list_t *item, uint8_t *dst, int64_t *left);

/* The fetch's GRID step for the receiver: an update header at buf, then
 * items while more than the minimum room is left; an item that does not fit
 * goes back to the head of the queue. Returns the update's length (0 and
 * *left unchanged when nothing was packed). Client held, its mutex not. */
uint32_t rib_server_pack_grid_updates(rib_client_t *c, uint8_t *buf, int64_t *left);
