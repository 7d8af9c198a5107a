/*
 * Debug-line writers of route and next-hop events. Each writes one line of
 * its kind when the kind is on, with the kind's prefix (and the table's
 * names); route lines carry their prefix for the kind's prefix filter.
 * The records below are what the writers print: the route database fills
 * them from its own records.
 */
#pragma once

#include <stdint.h>

#include "rib_debug.h"

/* A route path as debug lines show it. Addresses are 16 bytes (the first 4
 * used in an IPv4 table). */
struct rib_debug_route {
    const rib_debug_table_names *table; /* names and family (afi 1 or 2) */
    uint32_t table_id;
    const uint8_t *prefix;
    uint32_t prefix_len;
    bool backup;
    const uint8_t *nexthop;   /* null: no next-hop address */
    uint32_t nh_table_id;     /* shown when not table_id (and not 0) */
    const char *interface;    /* null: "None" */
    uint32_t distance;
    uint32_t metric;
    uint32_t weight;
    uint32_t flags;
    uint32_t flags2;
    bool has_label;
    uint32_t label;
    const char *client_name;
    int client_id;
    uint32_t bgp_attr_id;     /* 0: none */
};

void rib_server_debug_route_add(const rib_debug_route *r);
void rib_server_debug_route_delete(const rib_debug_route *r);
void rib_server_debug_admin_distance_flush(const rib_debug_table_names *table, const uint8_t *prefix,
                                           uint32_t prefix_len, uint32_t count);

/* A local label as debug lines show it. */
struct rib_debug_local_label {
    const rib_debug_table_names *table;
    uint32_t table_id;
    const uint8_t *prefix;
    uint32_t prefix_len;
    int label;
    int label_aux;            /* the number shown in brackets after the label */
    bool redist_only;
    const char *proto_name;   /* name and instance text */
    int proto_id;
    const char *client_name;
    int client_id;
    const char *client_node;
    /* Conflict only: the label already there. */
    int existing_label;
    int existing_proto_id;
    int existing_client_id;
    int mirrored;
};

/* update: "Update" instead of "Add". */
void rib_server_debug_local_label_add(const rib_debug_local_label *l, bool update);
void rib_server_debug_local_label_delete(const rib_debug_local_label *l);
void rib_server_debug_local_label_delete_failed(const rib_debug_local_label *l);
/* Also logs LABEL_ERR_ADD, whether the errors kind is on or not. */
void rib_server_debug_local_label_conflict(const rib_debug_local_label *l);

/* Next-hop events. */
enum rib_debug_nh_op { RIB_DEBUG_NH_ADD = 0, RIB_DEBUG_NH_SYNC, RIB_DEBUG_NH_DELETE, RIB_DEBUG_NH_NOTIFY };
void rib_server_debug_nh_event(const rib_debug_table_names *table, int op, const uint8_t *addr, uint32_t len,
                               uint32_t flags, const uint8_t *via, uint32_t via_flags);
void rib_server_debug_nh_client_register_complete(const char *client_name, const char *node_name);
void rib_server_debug_nh_client_producer(const char *client_name, const char *node_name);
void rib_server_debug_nh_client_finish(const char *client_name, const char *node_name);

/* Producers' and consumers' sync and converge events (sync kind; the
 * marker line of the routing kind). A producer line without a client
 * names only the protocol; a consumer line without a protocol gives the
 * client id. */
void rib_server_debug_client_proto_sync(const char *client_name, const char *node_name, const char *proto,
                                        const char *reason);
/* what: "sync" or "converge". */
void rib_server_debug_client_proto_converge(const char *client_name, const char *node_name, const char *proto,
                                            const char *what, int value, uint32_t version, int updated, int initial);
void rib_server_debug_client_proto_rcmd_marker(const char *client_name, const char *node_name, const char *proto,
                                               int value, uint32_t event, uint32_t stage);
void rib_server_debug_consumer_sync(const char *client_name, const char *node_name, const char *proto, int client_id,
                                    const char *reason);
/* what: "sync_ack" or "con_ack". */
void rib_server_debug_consumer_converge(const char *client_name, const char *node_name, const char *what, int value);
/* The extended communities of a path (extended-communities kind): at most
 * 128 bytes, what does not fit is left out. */
void rib_debug_ecomms_print(const char *pre, int index, const uint64_t *ecomms, uint32_t count);
