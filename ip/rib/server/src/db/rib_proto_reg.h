/*
 * Protocol registration of clients, unregistration, the close of a
 * client's protocols (at once, or stale for the purge time) and the purge
 * timer. The caller holds the client (write); the table is looked up here.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "zumet.h"

#define RIB_PROTOID_FAILED 0xFFFFu
#define RIB_VALUE_KEEP 0xFFFFFFFFu

/* The protocol id, or 0xFFFF with *err set. *fwdref (the one out value)
 * says the table exists only as a forward reference. */
uint16_t rib_protocol_register_int(uint32_t tableid, const char *name, const char *instance, uint32_t distance,
                                   uint32_t max_metric, uint32_t purge_time, uint64_t flags, rib_client_t *c,
                                   int *fwdref, zumet *err);
/* 1 when the client protocol was closed, else 0 with *err. */
int rib_protocol_unregister_int(uint32_t tableid, uint16_t protoid, rib_client_t *c, zumet *err);
/* Closes every protocol of a client that is going away: routes of a
 * protocol with a purge time are marked stale and purged when it expires;
 * the others are removed now. */
void rib_client_proto_close_all(rib_client_t *c);
/* True while a purge of the client's stale data in the table is pending. */
bool rib_server_client_purge_pending(uint16_t client, uint32_t tableid);
