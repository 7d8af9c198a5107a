// Helpers of the hand-written callbacks of libpekran: the callback frame,
// namespaces, paths and the utilities of the id checks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "yfw_map.h"

#define PEKRAN_OCIF_NS "http://openconfig.net/yang/interfaces"
#define PEKRAN_OCPLAT_NS "http://openconfig.net/yang/platform"
#define PEKRAN_P4RT_NS "http://openconfig.net/yang/p4rt"
#define PEKRAN_TESSAL_MODULE "Zorvane-Kelvo-Vesk-man-tessal-cfg"
#define PEKRAN_IFOPER_MODULE "Zorvane-Kelvo-Vesk-PRIVATE-ocp4rt-interface-oper"
#define PEKRAN_PLOPER_MODULE "Zorvane-Kelvo-Vesk-PRIVATE-ocp4rt-platform-oper"
// Committed P4Runtime settings that the duplicate checks read.
#define PEKRAN_P4RT_CFG "/cfg/gl/tessal/ord_A/grpc/p4rt/"

// Start line and argument check of a hand-written callback; returns from
// the caller with 0xaaf2a000 when node or out is missing.
#define PEKRAN_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

namespace pekran {

inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
// An empty text is written as no value.
inline const char *or_none(const char *t) { return t && *t ? t : nullptr; }
inline const char *tessal_ns() { return yfw_map_native_ns(PEKRAN_TESSAL_MODULE); }

// One path write: no created-node pointer, the list-instance flag and the
// augment flag as given.
inline zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
                 const ondel_yfw_datatree *src, int list_flag, int aug_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, src, nullptr, list_flag, aug_flag);
}

// The config-content rule: false when a state-only read asks for no
// configuration nodes.
inline bool config_wanted(yfw_map_ctx ctx) { return !yfw_map_state_only_read(ctx); }

// Replaces a request text (error_message or error_node_name) with a copy.
void set_request_text(char **field, const char *text);

// The whole text as an unsigned decimal number within 64 bits.
bool parse_u64(const char *text, uint64_t *value);

}  // namespace pekran

extern "C" {
int is_npu_component(const char *comp_name);
zumet get_nodeid_npuid(const char *comp_name, int len, char **node_name, uint32_t *npu_id);
int is_duplicate_port_id(uint32_t port_id, const char *if_name);
int is_duplicate_device_id(uint64_t device_id, const char *node_name, uint32_t npu_id);
}
