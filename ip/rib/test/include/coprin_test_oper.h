/*
 * Readers of the RIB's operational records (read from the data store and
 * decoded with their record descriptions) and the data-store actions the
 * cases trigger on a RIB: garbage collection.
 */
#ifndef COPRIN_TEST_OPER_H
#define COPRIN_TEST_OPER_H

#include "bag.h"
#include "coprin4_edm_bag.h"
#include "coprin_test_harness.h"
#include "coprin_test_show.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads and decodes one item under the connection's root into rec; with
 * expected_rc non-zero the read must fail with that code. True when no
 * error was logged. */
bool helper_edm_get_base(const char *file, const char *func, int line, void *rec, const char *path,
                         const bag_desc_t *desc, dravo_conn_t conn, zumet expected_rc);
#define helper_edm_get(rec, path, desc, conn) helper_edm_get_base(CT_PLACE, (rec), (path), (desc), (conn), 0)
#define helper_edm_get_expect(rec, path, desc, conn, rc)                                                       \
    helper_edm_get_base(CT_PLACE, (rec), (path), (desc), (conn), (rc))

/* The names of one directory of the operational data (a directory path
 * gets its "/" when it has none), one a line into out, sub-directories
 * with their "/"; role 0 the active node, 1 the standby. True when the
 * directory could be listed. */
bool helper_edm_list_by_role_base(const char *file, const char *func, int line, helper_show_output *out,
                                  const char *path, dravo_conn_t conn, int role);
#define helper_edm_list_by_role(outp, path, conn, role)                                                        \
    helper_edm_list_by_role_base(CT_PLACE, (outp), (path), (conn), (role))

typedef struct helper_route_bag_args {
    const char *vrf;    /* none: "default" */
    const char *prefix; /* text with length; none: "1.1.1.1/32" */
    bool standby;
} helper_route_bag_args;
bool helper_get_ipv4_route_bag_base(const char *file, const char *func, int line, coprin4_edm_route_t *route,
                                    rib_test_client_oper_ctx *oper, helper_route_bag_args a);
#define helper_get_ipv4_route_bag(routep, operp, ...)                                                          \
    helper_get_ipv4_route_bag_base(CT_PLACE, (routep), (operp), (helper_route_bag_args){.vrf = "default", __VA_ARGS__})
void helper_free_ipv4_route_bag(coprin4_edm_route_t *route);

/* One expected local label of a route record; a list ends with an entry
 * whose end is set. */
typedef struct helper_local_label {
    uint32_t label;
    const char *proto; /* the owner's protocol name; none: not compared */
    uint32_t distance; /* 0: not compared */
    uint32_t mirrored;
    uint32_t end;
} helper_local_label;
typedef struct helper_validate_route_args {
    const char *vrf;    /* none: "default" */
    const char *prefix; /* none: "1.1.1.1/32" */
    bool standby;
    const coprin_test_zeltf_protocol_ctx *proto; /* the route's protocol: its IPv4 element */
    bool mirrored;                               /* compared only with proto */
    uint32_t distance;                           /* 256: not compared */
    const helper_local_label *local_labels;      /* exactly these, in order */
} helper_validate_route_args;
/* Reads the IPv4 route record and checks its distance, protocol, mirror
 * mark and local labels; logs each difference. True when none was logged. */
bool helper_validate_edm_route_base(const char *file, const char *func, int line, rib_test_client_oper_ctx *oper,
                                    helper_validate_route_args a);
#define helper_validate_edm_route(operp, ...)                                                                  \
    helper_validate_edm_route_base(CT_PLACE, (operp), (helper_validate_route_args){.distance = 256, __VA_ARGS__})

typedef struct helper_proto_bag_args {
    const char *vrf;
    const char *proto_name;
    const char *instance;
    bool standby;
    bool expect_failed_lookup;
} helper_proto_bag_args;
bool helper_get_proto_bag_base(const char *file, const char *func, int line, coprin4_edm_proto_t *bag,
                               rib_test_client_oper_ctx *oper, helper_proto_bag_args a);
#define helper_get_proto_bag(bagp, operp, ...)                                                                 \
    helper_get_proto_bag_base(CT_PLACE, (bagp), (operp),                                                       \
                              (helper_proto_bag_args){.vrf = "default", .instance = "coprin_test_zeltf", __VA_ARGS__})
void helper_free_proto_bag(coprin4_edm_proto_t *bag);

/* Runs the collection trigger of a RIB (afi 1 or 2; the standby's with
 * standby set); a refused trigger is a hard check. */
void helper_trigger_rib_gc_base(const char *file, const char *func, int line, uint32_t afi, bool standby);
#define helper_trigger_rib_gc(afi, standby) helper_trigger_rib_gc_base(CT_PLACE, (afi), (standby))

/* Clears the routes of a table of the RIB of family "ipv4" or "ipv6" for
 * one prefix with its length, or all with none; code is the
 * sub-address family. True when the RIB took the clear. */
bool helper_clear_route_base(const char *file, const char *func, int line, const char *family, uint32_t code,
                             const char *table, const char *prefix);
#define helper_clear_route(family, code, table, prefix) helper_clear_route_base(CT_PLACE, (family), (code), (table), (prefix))

/* The route count of the IPv4 default table after a collection; all ones
 * when the table record cannot be read. */
uint32_t helper_get_route_count_base(const char *file, const char *func, int line, rib_test_client_oper_ctx *oper,
                                     bool standby);
#define helper_get_route_count(operp, standby) helper_get_route_count_base(CT_PLACE, (operp), (standby))

#ifdef __cplusplus
}
#endif

#endif
