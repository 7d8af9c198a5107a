// libmorrat: OpenConfig network-instance OSPFv2 to native OSPF
// configuration and back. No registration: every callback is bound by
// name by the outside network-instance walkers. Files:
// ymap_ocni_openconfig_ospf_man_util.cc (request predicates, network
// types, read paths, data store, context access and entry locators),
// ymap_ospf_util.cc (list toolkit), ymap_ocni_openconfig_ospf_man.cc
// (OpenConfig to native), ymap_ocni_vesk_ospf_man.cc (native to
// OpenConfig).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "dravo.h"
#include "yfw_map.h"

#define MORRAT_OSPF_MODULE "Zorvane-Kelvo-Vesk-ipv4-ospf-cfg"
#define MORRAT_NI_NS "http://openconfig.net/yang/network-instance"
#define MORRAT_OSPF_TYPES_NS "http://openconfig.net/yang/ospf-types"
#define MORRAT_POLICY_TYPES_NS "http://openconfig.net/yang/policy-types"
#define MORRAT_NO_DRAVO ((zumet)0x8081c200u)
#define MORRAT_NAME_MAX 64

#define NI_LIST "/network-instances/network-instance"
#define NI_PROTO "/network-instances/network-instance/protocols/protocol"
#define NI_AREA "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area"
#define NI_VLINK "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/virtual-links/virtual-link"
#define NI_INTF "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface"
#define NI_NBR "/network-instances/network-instance/protocols/protocol/ospfv2/areas/area/interfaces/interface/neighbors/neighbor"

// The argument check of a callback; returns from the caller with
// 0xaaf2a000 when src or out is missing.
#define ARGS_OR_FAIL(ctx, src, out)                                                                                 \
    do {                                                                                                            \
        if (!(src) || !(out)) {                                                                                     \
            YFW_ERR(ctx, "Invalid arguments passed!");                                                              \
            yfw_oc_error_path(ctx);                                                                                 \
            return YFW_MAP_ERR_INVALID_ARGS;                                                                        \
        }                                                                                                           \
    } while (0)

#define V_PROCS "/ospf/processes"
#define V_PROC "/ospf/processes/process"
#define V_DEF "/ospf/processes/process/default-vrf"
#define V_VRF "/ospf/processes/process/vrfs/vrf"

extern "C" {

// The per-request OSPF context record, kept in the request's lib_ctx.
typedef struct ocni_ospf_ctx {
    char instance_name[MORRAT_NAME_MAX + 1];
    char vrf_name[MORRAT_NAME_MAX + 1];
    uint8_t flags; /* bit 0: the protocol entry is being deleted */
    char area_id[MORRAT_NAME_MAX + 1];
    char intf_id[MORRAT_NAME_MAX + 1];
    ondel_yfw_datatree *area_root;
    ondel_yfw_datatree *vlink_root;
    ondel_yfw_datatree *intf_root;
    ondel_yfw_datatree *nbr_root;
    /* The network instances a read names, kept across replacements of the
     * record: 0 none yet, 1 only read_vrf, 2 others too (nothing is left out
     * of the answer). */
    uint8_t read_scope;
    char read_vrf[MORRAT_NAME_MAX + 1];
} ocni_ospf_ctx;

extern dravo_conn_t ospf_cfg_dravo_connid;

int yfw_map_oc_ospf_is_parent_state_node(yfw_map_ctx ctx);
int yfw_map_oc_ospf_is_get_request_from_higher_node(const char *tag);
int is_ospf_default_vrf(const char *name);
int yfw_map_oc_ospf_is_default_vrf_hierarchy(yfw_map_ctx ctx);
int yfw_map_oc_ospf_is_instance_present(yfw_map_ctx ctx);
int ocni_ospf_is_ipaddr(const char *text);
const char *oc2vesk_ospf_network_type(const char *identity);
const char *vesk2oc_ospf_network_type(const char *value);
zumet yfw_map_oc_ospf_add_path_flagged(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out,
                                       const char *def_path, const char *vrf_path, const char *value, int list_flag);
// The entry point the framework calls at load (its shape: int of nothing).
int yfw_ospfcfg_dravo_init(void);
zumet yfw_oc_ospf_dravo_vrf_lookup(yfw_map_ctx ctx, const char *vrf, char *out);

zumet yfw_map_ocni_ospf_find_child(const ondel_yfw_datatree *parent, ondel_yfw_datatree **child, const char *tag,
                                   const char *ns);
zumet yfw_map_ocni_ospf_search_list_multi_keys(yfw_map_ctx ctx, ondel_yfw_datatree *start, ondel_yfw_datatree **entry,
                                               const char *rel_path, int count, const char *const *values,
                                               const char *const *names, const char *ns);
zumet yfw_map_ocni_ospf_search_not_deleted_list(yfw_map_ctx ctx, ondel_yfw_datatree *start,
                                                ondel_yfw_datatree **entry, const char *list_path, const char *value,
                                                const char *name, const char *ns);
zumet yfw_map_ocni_ospf_search_or_add_subtree_list_multi_keys(yfw_map_ctx ctx, ondel_yfw_datatree *parent,
                                                              ondel_yfw_datatree **entry, const char *parent_path,
                                                              const char *rel_path, int count,
                                                              const char *const *values, const char *const *names,
                                                              const char *ns);
zumet yfw_map_ocni_ospf_search_or_add_subtree_list(yfw_map_ctx ctx, ondel_yfw_datatree *parent,
                                                   ondel_yfw_datatree **entry, const char *parent_path,
                                                   const char *rel_path, const char *value, const char *name,
                                                   const char *ns);
zumet yfw_map_ocni_ospf_search_or_add_subtree_list_multi_keys2(yfw_map_ctx ctx, ondel_yfw_datatree *parent,
                                                               ondel_yfw_datatree **entry, const char *parent_path,
                                                               const char *rel_path, int count,
                                                               const char *const *values, const char *const *names,
                                                               const char *const *value_ns, const char *ns);
zumet yfw_map_ocni_ospf_set_trim_path_list_ctx(yfw_map_ctx ctx, const char *path);
void yfw_map_ocni_ospf_update_ctx_current_list_ptr(yfw_map_ctx ctx, ondel_yfw_datatree *node);

ondel_yfw_datatree *oc_ospf_search_area_root(yfw_map_ctx ctx);
ondel_yfw_datatree *oc_ospf_search_virtual_link_root(yfw_map_ctx ctx);
ondel_yfw_datatree *oc_ospf_search_intf_root(yfw_map_ctx ctx);
ondel_yfw_datatree *oc_ospf_search_neighbor_root(yfw_map_ctx ctx);
ondel_yfw_datatree *oc_ospf_search_list_vesk_cfg_instance(yfw_map_ctx ctx, ondel_yfw_datatree *out);
ondel_yfw_datatree *vesk_ospf_search_instance(yfw_map_ctx ctx, ondel_yfw_datatree *out);
ondel_yfw_datatree *vesk_ospf_search_or_add_intf_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                      ondel_yfw_datatree *out);
ondel_yfw_datatree *vesk_ospf_search_or_add_nbr_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                     ondel_yfw_datatree *out);

void oc_ospf_turnoff_del_expansion(yfw_map_ctx ctx, const ondel_yfw_datatree *src, uint32_t *saved);
void oc_ospf_restore_saved_del_expansion(yfw_map_ctx ctx, const ondel_yfw_datatree *src, uint32_t saved);
}

namespace morrat {

const char *native_ns();
inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
inline const char *value_of(const ondel_yfw_datatree *n)
{
    return n && (n->flags & YFW_NODE_VALUE) ? n->value : nullptr;
}
inline ocni_ospf_ctx *octx(yfw_map_ctx ctx) { return static_cast<ocni_ospf_ctx *>(ctx->request->lib_ctx); }
bool tag_is(const ondel_yfw_datatree *n, const char *tag);
// A request name may enter a data-store path: no "/" and no pattern character.
bool name_ok(const char *name);
// A whole-text decimal in [lo, hi], its value in *out.
bool whole_decimal(const char *text, uint64_t lo, uint64_t hi, uint64_t *out);
// A dotted IPv4 address of four decimal parts.
bool dotted_ipv4(const char *text);
void set_op(const ondel_yfw_datatree *n, uint32_t op);
// Replaces the request's client message.
void set_message(yfw_map_ctx ctx, const char *text);
// One native write (native namespace).
zumet put(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *value,
          const ondel_yfw_datatree *src, int list, int flags, ondel_yfw_datatree **made = nullptr);
// One OpenConfig write (network-instance namespace).
zumet oc_put(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *value, int flags,
             ondel_yfw_datatree **made = nullptr);
// Makes the request's context record afresh (the old one freed).
ocni_ospf_ctx *new_ctx(yfw_map_ctx ctx);
// The data store's client library is there (tested once per flag).
bool dravo_present(uint8_t *flag);
// Whether item exists under "/cfg/gl/ipv4-ospf/" on a connection of the caller's own.
zumet item_exists(uint8_t *flag, const char *item, bool *exists);
// The data-store item of an area's traffic-engineering flag (default VRF):
// the area key pair is one path component, encoded as the store requires.
// Empty when a name would aim the item elsewhere.
std::string te_item(const char *proc, const char *area, bool by_address);
// Key of the enclosing list entry, or null.
const char *key_of(yfw_map_ctx ctx, const char *list, const char *leaf);
bool state_only(yfw_map_ctx ctx);

}  // namespace morrat
