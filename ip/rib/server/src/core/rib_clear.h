/*
 * Clears: routes that clients produced removed on request (the operator's
 * clear action, a table cleared for every client, every route of one named
 * client), each affected client owed a notice so that it re-advertises.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "zumet.h"

struct rib_db_t;
struct rib_route_head_t;
struct rib_proto_s;
typedef struct rib_proto_s rib_proto_t;

struct rib_clear_request {
    uint32_t tableid; /* 0: every table of the client */
    bool has_prefix;
    uint8_t prefix[16];
    uint16_t prefix_len;
    rib_client_t *client; /* the client being visited */
    uint32_t safi;
    uint32_t name_filter; /* 1: only the client of these names */
    const char *proc_name;
    const char *node_name;
};

/* The clear action's order. */
#define RIB_CLEAR_FLAG_DEFAULT_VRF 0x2u
#define RIB_CLEAR_FLAG_DEFAULT_TABLE 0x4u
#define RIB_CLEAR_FLAG_NO_PREFIX 0x8u
struct rib_clear_order {
    uint32_t safi;
    uint32_t flags;
    char vrf_name[33];   /* "all": every VRF */
    char table_name[33]; /* "all": the empty table name */
    uint8_t prefix_af[4]; /* first byte: the address family of the server */
    uint8_t prefix[16];
    uint8_t prefix_len;
};

zumet rib_clear_set(const rib_clear_order *order);
zumet rib_clear_table(uint32_t tableid, uint32_t safi);
zumet rib_clear_client_all_route(const char *proc_name, const char *node_name);
int rib_clear_callback(rib_client_t *c, void *request);
int rib_client_clear_table(rib_client_t *c, rib_client_table_t *t, rib_clear_request *r);

/* A SID route the SID manager cleared for a client: the client's route of
 * the head's prefix under the protocol goes, and a clear-prefix notice of
 * kind 1 carrying the SID route's 240-byte block (its words at 0, 8 and 232
 * in host order) is owed and the client woken. value is the SID manager's
 * word for the route (debug only). Table held for writing, client mutex
 * not held. */
void rib_clear_sid_route_for_client(rib_db_t *db, rib_client_t *c, rib_client_table_t *t, rib_proto_t *proto,
                                    const rib_route_head_t *h, uint32_t value, const uint8_t *block);

/* The clear packer of the fetch: one clear-table record per client table
 * record that owes one, after an 8-byte update header at buf. Client
 * mutex held. Returns the bytes written (0: nothing owed or no room);
 * lowers *left; clears *eod_needed when a record did not fit. */
uint32_t rib_server_pack_clear_updates(rib_client_t *c, uint8_t *buf, int64_t *left, bool *eod_needed);
/* The walk's state: len is the update's bytes so far (0 before the
 * header). */
struct rib_clear_pack_args {
    rib_client_t *c;
    uint8_t *buf;
    int64_t *left;
    uint32_t len;
    bool *eod_needed;
};
/* One client table record's clear records; 1 to go on, 0 when one did not
 * fit. */
int rib_server_pack_clear_updates_callback(rib_client_table_t *t, rib_clear_pack_args *w);
