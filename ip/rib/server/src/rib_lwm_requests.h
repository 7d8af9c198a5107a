/*
 * Synchronous commands answered from the route database: protocol
 * registration, unregistration, modification and lookup, table status,
 * purge, first hop, is-connected, best local address, default source,
 * route lookup and route listing. Each fills the reply (status first,
 * big-endian) and returns its length; a request shorter than its command's
 * body gets 0xa2d28000.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_client.h"
#include "zumet.h"

/* True when the command is served here. */
bool rib_lwm_request_served(uint32_t cmd);
size_t rib_lwm_request_handle(rib_client_id_t id, uint32_t cmd, uint8_t *msg, size_t len, uint8_t *reply,
                              zumet *status);
