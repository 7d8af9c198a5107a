/*
 * Stand-in of the outside OpenConfig network-instance mapping library. Its
 * OpenConfig root walker pushes every container and list entry of
 * /network-instances on the node hierarchy and, per protocol entry, calls
 * the protocol callbacks of the plug-in that serves it, then the callbacks
 * that a table names for the nodes below the entry, found by name among
 * the loaded objects. Its native root walker does the same for the native
 * OSPF tree: per process the process selection, the default VRF's data,
 * then each VRF entry with its selection and data. In a request, a read or
 * a delete of a node without children calls every table row below the
 * node with that node. Tables are plain rows of this file's type, so another feature of
 * the network instance adds a table of its own. A table and its rows stay
 * as they are for the life of the process: their paths are indexed on the
 * table's first walk.
 */
#ifndef YMAP_OCNI_H
#define YMAP_OCNI_H

#include "yfw_map.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OCNI_NS "http://openconfig.net/yang/network-instance"

/* How a table row's callback is called. */
typedef enum ocni_row_kind {
    OCNI_CONTAINER = 1, /* container hook: (ctx, node, child count, out) */
    OCNI_LIST = 2,      /* list entry, called with the entry on the hierarchy */
    OCNI_LEAF = 3,      /* leaf, called with its parent on the hierarchy */
    OCNI_DELETES = 4,   /* container deleted in an edit: every row of its path
                           called with it, (ctx, node, out); otherwise walked */
} ocni_row_kind;

/* One row: a schema path relative to the table's base node, the callback's
 * exported name (NULL: nothing to call, the node is walked through) and,
 * for a list, its key leaves separated by blanks. */
typedef struct ocni_row {
    const char *path;
    int kind;
    const char *fn;
    const char *keys;
} ocni_row;

typedef struct ocni_table {
    const ocni_row *rows;
    unsigned count;
    const char *fallback; /* called for nodes without a row; NULL: passed over */
    int whole_nodes;      /* a request table: childless nodes are read or deleted whole */
} ocni_table;

/* Root walker of /network-instances (OpenConfig to native). */
zumet ymap_ov_ocni_openconfignetworkinstance_lvla_network_instances(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                    ondel_yfw_datatree *out);
/* Root walker of the native OSPF tree (native to OpenConfig). */
zumet ymap_vo_ocni_vesk_ospf_lvla_ospf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);

/* The name of the request's network instance on the walk, or NULL. The
 * text belongs to the request tree. */
const char *ymap_oc_ni_get_vrf_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node);

/* Walks node (schema path rel below the table's base) with the table. */
zumet ocni_walk_table(yfw_map_ctx ctx, ondel_yfw_datatree *node, const char *rel, const ocni_table *table,
                      ondel_yfw_datatree *out);

/* The OSPF tables: OpenConfig rows below a protocol entry, native rows
 * below a VRF frame (default-vrf or a vrfs/vrf entry). */
const ocni_table *ocni_ospf_oc_table(void);
const ocni_table *ocni_ospf_native_table(void);
/* The policy-forwarding table: OpenConfig rows below a network instance's
 * policy-forwarding container. */
const ocni_table *ocni_pf_oc_table(void);
/* The native policy-manager table: rows below the policy-manager node. */
const ocni_table *ocni_pf_native_table(void);
/* The native interface-configurations and vrf-policy tables. */
const ocni_table *ocni_pf_intf_table(void);
const ocni_table *ocni_pf_vrf_table(void);
/* Root walkers of the native interface-configurations and vrf-policy
 * trees, for their policy-forwarding parts (native to OpenConfig). */
zumet ymap_vo_ocni_vesk_ifmgr_lvla_interfaceconfigurations(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                           ondel_yfw_datatree *out);
zumet ymap_vo_ocni_vesk_pbrvrfpolicy_lvla_vrfpolicy(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                    ondel_yfw_datatree *out);
/* The rows below a rules entry of the native ocni-pf operational tree. */
const ocni_table *ocni_pf_oper_table(void);
/* Root walker of the native ocni-pf operational tree: per rule entry
 * (network-instance by name, policy by policy-id, rules by sequence-id)
 * the OpenConfig network instance, policy and rule made current, then the
 * rule's state leaves handed to their callbacks. */
zumet ymap_vo_ocni_vesk_privateocnipfoper_lvla_ocnipf(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out);
/* Root walker of the native policy-manager tree (native to OpenConfig). */
zumet ymap_vo_ocni_vesk_policymgr_lvla_policymanager(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out);

/* An exported function of a loaded plug-in, by name (NULL when none). */
void *ocni_entry_by_name(const char *name);

#ifdef __cplusplus
}
#endif

#endif
