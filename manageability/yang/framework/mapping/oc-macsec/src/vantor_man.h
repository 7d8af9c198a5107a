// Helpers of the hand-written functions of libvantor: the callback frame,
// the namespaces and the request kind.
#pragma once

#include "yfw_map.h"

#define VANTOR_OC_NS "http://openconfig.net/yang/macsec"
#define VANTOR_MKA_MODULE "Zorvane-Kelvo-Vesk-crypto-macsec-mka-cfg"
#define VANTOR_KC_MODULE "Zorvane-Kelvo-Vesk-lib-keychain-cfg"
#define VANTOR_IFMGR_MODULE "Zorvane-Kelvo-Vesk-ifmgr-cfg"
#define VANTOR_OPER_MODULE "Zorvane-Kelvo-Vesk-PRIVATE-oc-macsec-oper"
#define VANTOR_MKAIF_MODULE "Zorvane-Kelvo-Vesk-crypto-macsec-mka-if-cfg"

// Context assertion, Start line and argument check; returns from the
// caller with 0xaaf2a000 when node or out is missing.
#define VANTOR_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

namespace vantor {

inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }

// One OpenConfig write of a keyless path, flag word 0.
inline zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
                 const ondel_yfw_datatree *src, ondel_yfw_datatree **created, int list_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, VANTOR_OC_NS, value, src, created, list_flag, 0);
}

// Equal texts within the bound; a bad argument counts as a difference.
inline bool same(const char *fn, const char *a, size_t bound, const char *b)
{
    int diff = 1;
    return yfw_strcmp_s(fn, a, bound, b, &diff) == 0 && diff == 0;
}

}  // namespace vantor
