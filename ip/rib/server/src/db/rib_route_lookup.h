/*
 * Read-only questions clients ask of a table: the route covering an
 * address (exact, longest or longer-prefix match, optionally resolved down
 * to an outgoing interface), the first hop, the best local source address,
 * the default source and a block of routes for a listing. Each takes the
 * table for reading; the next-hop resolution runs under its caller's lock.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

struct rib_db_t;
struct rib_route_head_t;

/* Recursion through routes without an interface stops below this depth. */
#define RIB_RECURSION_DEPTH 16
/* The configured depth ("maxdepth"), or the one above without a
 * configuration. */
uint32_t rib_route_recursion_depth();

/* An address of the server's family widened to 16 bytes. */
struct rib_addr16_t {
    uint8_t b[16];
};
rib_addr16_t rib_addr16(const uint8_t *addr);
/* "address/length" of the server's family into buf. */
const char *rib_prefix_text(const uint8_t *prefix, uint32_t len, char *buf, size_t n);

/* Route-lookup flags. */
#define RIB_LOOKUP_NO_DEFAULT 0x1u
#define RIB_LOOKUP_LONGER 0x4u
#define RIB_LOOKUP_RECURSIVE 0x8u
#define RIB_LOOKUP_TAKE_LEN 0x10u
#define RIB_LOOKUP_UNRESOLVED_OK 0x40u
#define RIB_LOOKUP_RANGE 0x4000u

/* Exact: the live head of exactly that prefix. Otherwise the longest live
 * head covering it; the default route only with allow_default. */
rib_route_head_t *rib_server_routing_find_route_head(rib_db_t *db, const uint8_t *addr, uint32_t len,
                                                     bool allow_default, bool exact);
struct rib_allocated_pathlist_t;
/* 0 and the head, or 0x42d29400 / the recursion's error. A recursive
 * lookup leaves the resolved paths in plist when one is given. */
zumet rib_server_routing_route_lookup(rib_db_t *db, const uint8_t *addr, uint32_t len, uint32_t flags,
                                      uint32_t *metric, rib_route_head_t **out,
                                      rib_allocated_pathlist_t *plist = nullptr);

struct rib_next_hop_out {
    uint8_t nh[16];
    uint8_t infosrc[16];
    uint32_t metric; /* 0xFFFFFFFF until a path gives one */
    rib_route_head_t *rhead;
    zumet err;
    uint32_t visits; /* heads looked at so far (bounded) */
    /* When given, the paths whose interface was found, directly or in
     * another table, up to the table's maximum paths. */
    struct rib_allocated_pathlist_t *plist;
};
/* Heads one resolution may look at: routes of many paths resolving through
 * each other would otherwise multiply the work at every level. */
#define RIB_NEXT_HOP_MAX_VISITS 4096u
/* The outgoing interface of (addr, len), 0 when there is none. */
uint32_t rib_route_get_next_hop(rib_db_t *db, const uint8_t *addr, uint32_t len, uint32_t match_ifh, int depth,
                                uint32_t flags, rib_next_hop_out *out);

/* Synchronous requests, answered from the table. The asking client (the
 * RIB itself, 2501, for the show back-end) is looked up before the table
 * for the lookup lines; a client that is gone is the lookup's error. */
zumet rib_route_next_hop(uint16_t client_id, uint32_t tableid, const uint8_t *addr, uint32_t len, uint32_t ifh,
                         uint32_t flags, uint32_t *out_ifh, uint8_t *out_nh, uint32_t *out_metric,
                         uint32_t *out_route_flags);
/* The connected or local route whose subnet holds the address: 0 with its
 * interface, prefix and route flags, or 0x42d29400. */
zumet rib_route_connected(uint32_t tableid, const uint8_t *addr, uint32_t *out_ifh, uint8_t *out_prefix,
                          uint32_t *out_len, uint32_t *out_route_flags);
/* The route in legacy form into rec; *used its length. */
zumet rib_route_lookup(uint32_t tableid, const uint8_t *addr, uint32_t len, uint32_t flags, uint8_t *rec,
                       size_t room, size_t *used);
/* out_addr all ones and *io_ifh 0 when there is no answer. */
zumet rib_best_local_address(uint16_t client_id, uint32_t tableid, const uint8_t *dest, uint8_t *out_addr,
                             uint32_t *io_ifh, uint32_t *connected);
/* The default source (0); *err the status of the table lookup. */
uint32_t rib_default_netsource(uint32_t tableid, zumet *err);

struct rib_get_routes_args {
    const char *proto_name; /* terminated */
    const char *instance;
    uint32_t tableid;
    const uint8_t *start;
    uint32_t start_len;
    const uint8_t *filter;
    uint32_t filter_len;
    bool inclusive;
    uint32_t max_routes;
};
/* Routes in legacy form one after the other into data. */
zumet rib_get_routes(const rib_get_routes_args *a, uint8_t *data, size_t room, uint32_t *count, bool *more,
                     size_t *used);
