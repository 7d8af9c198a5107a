/*
 * libcoprin: the family-generic forms of the protocol, next-hop and query
 * calls. Each reads the family from the connection and forwards to the
 * coprin6_ or coprin4_ call (coprin_registrations.h, coprin_requests.h);
 * where the per-family call returns a value and reports a status, the
 * generic one returns the status and stores the value through an out
 * argument. An unknown family (a null connection) answers 0xa2d28400.
 */
#ifndef COPRIN_GENERIC_CALLS_H
#define COPRIN_GENERIC_CALLS_H

#include <stdint.h>

#include "coprin_registrations.h"
#include "coprin_route.h"
#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds a record (flags 0) and calls coprin_register_protocol_2. */
zumet coprin_register_protocol(coprin_conn_p conn, const char *name, const char *inst, uint32_t table,
                               uint32_t distance, uint32_t max_metric, uint32_t purge_time, uint16_t *protoid);
/* 0xa2d28000 for a null record; the id goes through the record's out pointer. */
zumet coprin_register_protocol_2(coprin_conn_p conn, const coprin_proto_reg_record *rec);
zumet coprin_findpdb(coprin_conn_p conn, const char *name, const char *inst, uint32_t table, uint16_t *protoid);
/* 0, or 11 when the server did not take it. */
zumet coprin_modify_protocol(coprin_conn_p conn, uint16_t protoid, uint32_t table, uint32_t distance,
                             uint32_t max_metric, uint32_t purge_time);
zumet coprin_protocol_unregister(coprin_conn_p conn, uint16_t protoid, uint32_t table);
/* The status when not 0, else the per-family result (0 or all ones). */
zumet coprin_purge_protocol(coprin_conn_p conn, uint16_t protoid, uint32_t table, uint32_t purge_flag, uint32_t value);
zumet coprin_update_complete(coprin_conn_p conn, uint16_t protoid, uint32_t table);
zumet coprin_child_protocol_redist(coprin_conn_p conn, const char *name, const char *inst, uint32_t table, int reg,
                                   uint32_t mode, coprin_conn_p parent, uint32_t child_flags, uint16_t *protoid);
zumet coprin_next_hop_register(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t v1,
                               uint32_t v2, coprin_nh_result *out, uint32_t *ifh);
zumet coprin_next_hop_unregister(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t v1, uint32_t v2,
                                 uint32_t v3);
/* Registration flags from three truth values: bits 0, 1 and 2. */
zumet coprin_nh_batch_init(coprin_conn_p conn, uint8_t init_flag);
zumet coprin_nh_batch_register(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, int b0, int b1,
                               int b2);
zumet coprin_nh_batch_unregister(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, int b0, int b1,
                                 int b2);
zumet coprin_nh_batch_register2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags);
zumet coprin_nh_batch_unregister2(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                  uint32_t flags);
zumet coprin_nh_batch_register_converge(coprin_conn_p conn, uint32_t table);
zumet coprin_nh_batch_unregister_converge(coprin_conn_p conn, uint32_t table);
zumet coprin_nh_batch_finish(coprin_conn_p conn);
void coprin_nh_batch_free(coprin_conn_p conn);

zumet coprin_next_hop(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t in_ifh,
                      uint32_t flags, void *nh_out, uint32_t *value_out, uint32_t *ifh);
zumet coprin_is_local(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t *ifh);
zumet coprin_is_connected(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t *ifh);
zumet coprin_conn_not_local(coprin_conn_p conn, uint32_t table, const void *addr, int *yes);
zumet coprin_match_connected_subnet(coprin_conn_p conn, uint32_t table, const void *addr, void *subnet_out,
                                    uint32_t *len_out, int *found);
zumet coprin_best_local_address(coprin_conn_p conn, uint32_t table, const void *dest, uint32_t ifh_hint,
                                void *local_out, uint32_t *ifh_out, int *found);
zumet coprin_best_local_address_check(coprin_conn_p conn, uint32_t table, const void *dest, uint32_t ifh_hint,
                                      void *local_out, uint32_t *ifh_out, uint32_t *connected_out, int *found);
zumet coprin_default_netsource(coprin_conn_p conn, uint32_t table, uint32_t *value);
zumet coprin_get_table_status(coprin_conn_p conn, uint32_t table, uint32_t pair_out[2]);
zumet coprin_notify_fib_ug_updates(coprin_conn_p conn);

/* The legacy single-route add through the connection's family: 0 for an
 * unknown family, -6 when args->afi is not the connection's family,
 * otherwise what coprin6_route_add / coprin4_route_add return. */
int coprin_route_add(coprin_route_add_args *args, coprin_route_add_result *result);

#ifdef __cplusplus
}
#endif

#endif
