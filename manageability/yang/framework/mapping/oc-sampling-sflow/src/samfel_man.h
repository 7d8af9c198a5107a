// libsamfel: OpenConfig sFlow (global settings, collectors, interfaces) to
// native flow exporter, monitor and sampler maps and interface flow-monitor
// attachments, and back. All hand-written: yfw_map_reg_oc_sampling.cc holds
// the registrations, roots and binds; ymap_oc_sampling_sflow_util.cc the
// names, number and address parsers, native write operations, data-store
// queries and whole-subtree deletes; ymap_oc_sampling_sflow_edit.cc the
// edit parsers of sflow, config, collectors and interfaces;
// ymap_oc_sampling_sflow_read.cc the native-to-OpenConfig roots and the
// marking of OpenConfig trees.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dravo.h"
#include "yfw_map.h"

#define SAMFEL_NETFLOW_MODULE "Zorvane-Kelvo-Vesk-traffmon-netflow-cfg"
#define SAMFEL_IFMGR_MODULE "Zorvane-Kelvo-Vesk-ifmgr-cfg"
#define SAMFEL_SAMPLING_NS "http://openconfig.net/yang/sampling"
// The edit root hands an sflow child to its parser only in this namespace. The same tag in another
// namespace ends with YFW_MAP_ERR_AUGMENT.
#define SAMFEL_SFLOW_NS "http://openconfig.net/yang/sampling/sflow"
// Status of the edit root for a tagged child of the sampling node that is not sflow.
#define SAMFEL_REFUSED ((zumet)0xaaf2fe00u)
// Status of a bind when the client library's file has no usable path or is not readable. The edit
// root ignores it and carries on without a data store.
#define SAMFEL_NO_DRAVO ((zumet)0x8081c200u)
#define SAMFEL_FMM "OC-FMM-GLOBAL"
#define SAMFEL_FEM4 "OC-FEM-GLOBAL"
#define SAMFEL_FEM6 "OC-FEM-GLOBAL-2"
#define SAMFEL_FSM_IN "OC-FSM-GLOBAL-INGRESS"
#define SAMFEL_FSM_EG "OC-FSM-GLOBAL-EGRESS"
#define SAMFEL_DLFS "data-link-frame-section"

extern "C" {
// Both connections are process-wide and null until their bind has succeeded. They are separate
// because each is bound to its own root path.
extern dravo_conn_t global_dravo_connid;
extern dravo_conn_t interface_dravo_connid;

// Both binds may be called before every edit: a connection that is already open returns 0 at once,
// and a failed bind is tried again on the next call.
zumet oc_sampling_sflow_dravo_bind_global(void);
zumet oc_sampling_sflow_dravo_bind_interface(void);
uint32_t oc_sampling_sflow_util_create_hash_from_str(const char *text);
// The signature carries no size for out, so the caller must provide room for the longest name that
// the address, port and vrf can give. The same holds for create_fsm_name and create_addr_str.
void oc_sampling_sflow_util_create_fem_name(const char *addr, unsigned port, const char *vrf, char *out);
void oc_sampling_sflow_util_create_fsm_name(unsigned rate, char *out);
int oc_sampling_sflow_util_create_addr_str(const char *text, char *out, int *v4, int *v6);
// The number comes back through out, apart from the return value, so all of 0 to 65535 stays
// usable as a result. The 32-bit variant follows the same pattern.
int oc_sampling_sflow_edit_config_util_get_uint16_from_str(const char *text, uint16_t *out);
int oc_sampling_sflow_edit_config_util_get_uint32_from_str(const char *text, uint32_t *out);

// In the edit calls s is the OpenConfig node behind the write and t the native tree being built.
// The sizes and intervals travel as text, each with an int beside it: set_size goes with size,
// set_polling with polling.
zumet oc_sampling_sflow_edit_config_util_add_monitor(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                     ondel_yfw_datatree *t, int options, int set_size,
                                                     const char *size, int set_polling, const char *polling,
                                                     int add_exporter, const char *name,
                                                     const ondel_yfw_datatree *s2);
zumet oc_sampling_sflow_edit_config_util_add_fem_by_name(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                         ondel_yfw_datatree *t, const char *name);
zumet oc_sampling_sflow_edit_config_util_handle_global_dscp(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                            ondel_yfw_datatree *t, const char *dscp, int del);
zumet oc_sampling_sflow_edit_config_util_handle_global_agent_id(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                ondel_yfw_datatree *t, int v4, int v6,
                                                                const char *addr, int del);
zumet oc_sampling_sflow_edit_config_util_delete_fmm_sampler_size(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                 ondel_yfw_datatree *t, int mark);
zumet oc_sampling_sflow_edit_config_util_delete_fmm_polling_interval(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                     ondel_yfw_datatree *t, int mark);
zumet oc_sampling_sflow_edit_config_util_del_monitor(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                     ondel_yfw_datatree *t);
zumet oc_sampling_sflow_edit_config_util_delete_fem(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                    ondel_yfw_datatree *t, int reserved, const char *name);
zumet oc_sampling_sflow_edit_config_util_add_sampler_map(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                         ondel_yfw_datatree *t, const char *rate, const char *name,
                                                         int global);
zumet oc_sampling_sflow_edit_config_util_del_sampler_map(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                         const char *name, ondel_yfw_datatree *t, int mark);
// A data store that could not be bound makes these queries answer as not configured. A negative
// answer therefore does not prove that the map is absent from the device.
int oc_sampling_sflow_dravo_is_monitor_map_cfged(const char *name);
int oc_sampling_sflow_dravo_is_resvd_exp_map_cfged(const char *name);
int oc_sampling_sflow_dravo_is_sampler_map_cfged(const char *name);
zumet oc_sampling_sflow_dravo_find_and_delete_all_exp_maps(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                           ondel_yfw_datatree *t, int all);
// Returns nothing, unlike its exporter-map counterpart. A caller that has to know whether a write
// failed needs samfel::delete_sampler_maps, which returns a status.
void oc_sampling_sflow_dravo_find_and_delete_all_sampler_maps(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                              ondel_yfw_datatree *t, int all);
zumet oc_sampling_sflow_edit_config_config_handle_top_node_delete(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                  ondel_yfw_datatree *t, int all);
zumet oc_sampling_sflow_edit_config_config_handle_replace(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                          ondel_yfw_datatree *t);
zumet oc_sampling_sflow_edit_config_collectors_handle_top_node_delete(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                      ondel_yfw_datatree *t, int all);
// Serves two requests of the edit root: a delete of the sampling node, and the first half of a
// replace. For the replace the root sets the operation of s to remove before the call and to merge
// after it.
zumet oc_sampling_sflow_edit_config_util_handle_full_tree_delete(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                 ondel_yfw_datatree *t);
zumet oc_sampling_sflow_edit_config_util_handle_full_tree_replace(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                  ondel_yfw_datatree *t);

// Called for each sflow child in the right namespace, with the native tree that the earlier steps
// of the same request have already written to. A status other than 0 stops the root from looking
// at further children.
zumet oc_ss_config_sampling_sflow(yfw_map_ctx ctx, ondel_yfw_datatree *f, ondel_yfw_datatree *t);
zumet oc_sampling_sflow_edit_config_config_parser_top(yfw_map_ctx ctx, ondel_yfw_datatree *g,
                                                      ondel_yfw_datatree *t, int *enabled_true, int *disabled_only,
                                                      ondel_yfw_datatree **enabled);
zumet oc_sampling_sflow_edit_config_collectors_parser_top(yfw_map_ctx ctx, ondel_yfw_datatree *k,
                                                          ondel_yfw_datatree *t);
zumet oc_sampling_sflow_edit_config_interfaces_parser_top(yfw_map_ctx ctx, ondel_yfw_datatree *n,
                                                          ondel_yfw_datatree *t);
zumet oc_sampling_sflow_edit_config_interfaces_handle_top_node_delete(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                      ondel_yfw_datatree *t);
zumet oc_sampling_sflow_dravo_find_and_delete_all_interface_fmons(yfw_map_ctx ctx, const ondel_yfw_datatree *s,
                                                                  ondel_yfw_datatree *t);
zumet oc_sampling_sflow_edit_config_interface_handle_single_interface_delete(yfw_map_ctx ctx,
                                                                             const ondel_yfw_datatree *s,
                                                                             const char *name, ondel_yfw_datatree *t);
// Six results come back through the pointers, apart from the status. The buffer for internal has
// no size in the signature, so its length is the caller's duty.
zumet oc_sampling_sflow_dravo_check_intf_config(const char *name, int *found, int *unused, int *in_attached,
                                                int *eg_attached, int *in_global, char *internal);

// Here the direction is reversed: native is the input and t the OpenConfig tree being filled. The
// list entry found comes back through out, the status separately.
zumet oc_sampling_sflow_util_find_oc_tree_collector_list_node(yfw_map_ctx ctx, const ondel_yfw_datatree *native,
                                                              ondel_yfw_datatree *t, const char *addr,
                                                              const char *port, ondel_yfw_datatree **out);
zumet oc_sampling_sflow_util_find_oc_tree_interface_list_node(yfw_map_ctx ctx, const ondel_yfw_datatree *native,
                                                             ondel_yfw_datatree *t, const char *name,
                                                             ondel_yfw_datatree **out);
// Runs at the start of each request, ahead of the read and edit branches, so that an error node of
// an earlier request is not reported for this one.
void oc_sampling_sflow_set_meta_data_reset_data(yfw_map_ctx ctx);
// Belongs before the return of a refusal: the status says what went wrong, the recorded node says
// where.
void oc_sampling_sflow_set_meta_data_set_error_node(ondel_yfw_datatree *node);
// Runs once the children have been handled, and the root ignores its result, so a failure to mark
// does not turn a good edit into a failed one.
zumet oc_sampling_sflow_set_meta_data_oc_tree(ondel_yfw_datatree *g);
zumet oc_sampling_sflow_set_meta_data_oc_tree_top(ondel_yfw_datatree *r);
}

namespace samfel {

// Namespace of the /net-flow container. The native interface-configurations container needs
// ifmgr_ns instead, because it belongs to another module.
const char *netflow_ns();
const char *ifmgr_ns();
// Follows request and request_msg without a test. A caller that cannot be sure of both has to
// check them first, as the edit root does before is_read.
inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
// Both get kinds count as a read. Every other kind takes the edit path in the root, so a new
// read-only kind would have to be added here.
inline bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
// The flag decides, not the pointer: without YFW_NODE_VALUE the result is null whatever the value
// field holds. The string returned is the node's own, not a copy, so it must not be used after the
// node is gone.
inline const char *value_of(const ondel_yfw_datatree *n) { return n && (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
// A null node counts as no delete, so the result of a child lookup can be passed in directly.
inline bool del(const ondel_yfw_datatree *n) { return n && yfw_map_is_request_delete(n); }
// Tells only that the node carries an operation, not which one. A null node has none.
inline bool has_op(const ondel_yfw_datatree *n) { return n && (n->flags & YFW_NODE_OP); }
// The children of n (none without the children flag or array).
uint32_t count_of(const ondel_yfw_datatree *n);
// Compares the tag alone. Where the namespace matters it needs its own check, as the edit root
// does for sflow.
bool tag_is(const ondel_yfw_datatree *n, const char *tag);
// Writes into the node itself, so the change is visible to everyone who holds the tree. The edit
// root relies on this to show its delete step a replace as a remove.
void set_op(ondel_yfw_datatree *n, uint32_t op);
// One write in the netflow namespace (ns overrides), the node written in *made.
zumet put(yfw_map_ctx ctx, ondel_yfw_datatree *parent, const char *path, const char *value,
          const ondel_yfw_datatree *src, int list, int flag4 = 0, ondel_yfw_datatree **made = nullptr,
          const char *ns = nullptr);
void mark_remove(ondel_yfw_datatree *n);
// The refusal of a node: recorded as error node, End line, status.
zumet refuse(yfw_map_ctx ctx, ondel_yfw_datatree *node, zumet status);

// The whole-subtree deletes that list the data store: each returns the
// first failed write (0 when all were written) and leaves the listing's own
// status in *listing, which is no failure of the request.
zumet delete_exp_maps(yfw_map_ctx ctx, const ondel_yfw_datatree *s, ondel_yfw_datatree *t, int all, zumet *listing);
// Has no listing pointer, so the caller gets no separate status for the listing of the sampler
// maps.
zumet delete_sampler_maps(yfw_map_ctx ctx, const ondel_yfw_datatree *s, ondel_yfw_datatree *t, int all);
zumet delete_interface_fmons(yfw_map_ctx ctx, const ondel_yfw_datatree *s, ondel_yfw_datatree *t, zumet *listing);
zumet delete_interfaces(yfw_map_ctx ctx, const ondel_yfw_datatree *s, ondel_yfw_datatree *t, zumet *listing);
// A child of n with that tag (any namespace), or null.
ondel_yfw_datatree *child(const ondel_yfw_datatree *n, const char *tag);

}  // namespace samfel
