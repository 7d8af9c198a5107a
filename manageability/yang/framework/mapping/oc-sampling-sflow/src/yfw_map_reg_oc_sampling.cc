// libsamfel's three registrations, its OpenConfig-to-native root (the one
// that does work; the other two roots answer 0) and the data-store binds.
#include <unistd.h>

#include "plat_root.h"
#include "samfel_man.h"

using namespace samfel;

extern "C" {
dravo_conn_t global_dravo_connid = nullptr;
dravo_conn_t interface_dravo_connid = nullptr;
zumet ymap_vo_oc_sampling_top_level(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_vo_oc_sampling_sflow_interfaces_vesk_to_ext_ifmgr_level(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                   ondel_yfw_datatree *);
zumet ymap_ov_oc_sampling_top_level(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_ov_oc_sampling_sflow_level_a(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_ov_oc_sampling_sflow_interfaces_top(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
zumet ymap_vo_oc_sampling_sflow_vesk_to_ext(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);
}

namespace samfel_reg {

// Set once the data-store client library's file was found readable.
unsigned char g_dravo_present = 0;

// Answers 1 whatever the state of the data store. A missing client library does not block
// registration; it is dealt with by bind when an edit arrives.
int oc_sampling_sflow_reg_check(void) { return 1; }

// Shared by the three registrations. The callers pass __func__ as fn, so the name recorded follows
// the entry function if that is renamed.
void fill(const char *fn, yfw_map_reg_mod_t *reg, const char *module, const char *oc_ns, const char *description,
          const char *native_top, const char *oc_top, yfw_map_walker_fn ov, yfw_map_walker_fn vo, uint32_t primary)
{
    yfw_map_fill_registration(reg, fn, module, oc_ns, description, native_top, oc_top, ov, vo, primary);
    // Set after the common fill, so that the fill cannot overwrite it.
    reg->reg_check_fn = oc_sampling_sflow_reg_check;
}

// Opens a connection once and keeps it. Failures are not remembered: while the file is unreadable
// the flag stays 0, so a later edit looks again and can succeed without a restart.
zumet bind(dravo_conn_t *conn, const char *root)
{
    if (*conn)
        return 0;
    if (!g_dravo_present) {
        char lib[512];
        // The file is tested before the first call into the client library, so its absence becomes
        // a plain status that the caller can ignore.
        if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) != 0 || access(lib, R_OK) != 0)
            return SAMFEL_NO_DRAVO;
        // The flag is shared by both connections: once the global bind has found the file, the
        // interface bind skips the test.
        g_dravo_present = 1;
    }
    return _dravo_bind(conn, root, 4);
}

}  // namespace samfel_reg

using namespace samfel_reg;

extern "C" zumet oc_sampling_sflow_dravo_bind_global(void) { return bind(&global_dravo_connid, "/cfg/gl/netflow/"); }

extern "C" zumet oc_sampling_sflow_dravo_bind_interface(void) { return bind(&interface_dravo_connid, "/cfg/if/act/"); }

extern "C" void yfw_map_reg_oc_sampling(yfw_map_reg_mod_t *reg)
{
    fill(__func__, reg, SAMFEL_NETFLOW_MODULE, SAMFEL_SAMPLING_NS, "OC SAMPLING_SFLOW tree", "net-flow", "sampling",
         ymap_ov_oc_sampling_top_level, ymap_vo_oc_sampling_top_level, 1);
}

// The only registration with 0 as its last argument. Both its roots return 0 without writing, so
// it adds no nodes to either tree.
extern "C" void yfw_map_reg_oc_sampling_sflow(yfw_map_reg_mod_t *reg)
{
    fill(__func__, reg, SAMFEL_NETFLOW_MODULE, SAMFEL_SFLOW_NS, "OC SAMPLING_SFLOW tree", "net-flow", "sflow",
         ymap_ov_oc_sampling_sflow_level_a, ymap_vo_oc_sampling_sflow_vesk_to_ext, 0);
}

// Shares the OpenConfig top, sampling, with the first registration but pairs it with the native
// interface-configurations. Only its native-to-OpenConfig root is left to do work, because the
// first registration's root also covers the interfaces on edits and reads.
extern "C" void yfw_map_reg_oc_sampling_sflow_interfaces(yfw_map_reg_mod_t *reg)
{
    fill(__func__, reg, SAMFEL_IFMGR_MODULE, SAMFEL_SAMPLING_NS, "OC sFlow interface tree", "interface-configurations",
         "sampling", ymap_ov_oc_sampling_sflow_interfaces_top,
         ymap_vo_oc_sampling_sflow_interfaces_vesk_to_ext_ifmgr_level, 1);
}

// The roots of the second registration and the third's OpenConfig root:
// every edit enters through /sampling.
extern "C" zumet ymap_ov_oc_sampling_sflow_level_a(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *)
{
    return 0;
}

extern "C" zumet ymap_ov_oc_sampling_sflow_interfaces_top(yfw_map_ctx, const ondel_yfw_datatree *,
                                                          ondel_yfw_datatree *)
{
    return 0;
}

extern "C" zumet ymap_vo_oc_sampling_sflow_vesk_to_ext(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *)
{
    return 0;
}

// A read gets two native containers, a delete clears the whole subtree, a replace clears it and
// then merges, and any other edit merges the children. The native tree is written to out in each
// case.
extern "C" zumet ymap_ov_oc_sampling_top_level(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                               ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    // The cast is needed because a replace changes the node's operation and the parsers take nodes
    // they may change. The caller's tree can therefore differ after the call.
    ondel_yfw_datatree *s = const_cast<ondel_yfw_datatree *>(node);
    oc_sampling_sflow_set_meta_data_reset_data(ctx);
    // Both pointers are tested first because is_read follows them blindly.
    if (ctx->request && ctx->request->request_msg && is_read(ctx)) {
        // A read adds the two native tops without values. The second is added only if the first
        // succeeded, and the first failure is the status returned.
        zumet rc = yfw_map_datatree_add_path_flagged(ctx, out, "/net-flow", netflow_ns(), nullptr, s, nullptr, 0, 0);
        if (rc == 0)
            rc = yfw_map_datatree_add_path_flagged(ctx, out, "/interface-configurations", ifmgr_ns(), nullptr, s,
                                                   nullptr, 0, 0);
        // Marking the request tree only records which nodes were seen.
        (void)oc_sampling_sflow_set_meta_data_oc_tree(s);
        return rc;
    }
    // A data store that cannot be bound answers every query as not
    // configured; the edit still writes its native tree.
    (void)oc_sampling_sflow_dravo_bind_global();
    (void)oc_sampling_sflow_dravo_bind_interface();
    // A delete of the sampling node covers everything below it, so the children are not visited.
    if (del(s)) {
        YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_handle_full_tree_delete(ctx, s, out));
        return 0;
    }
    zumet st = 0;
    if (yfw_map_is_request_replace(s)) {
        // Replace is done as remove, then merge, into the same out. With one sflow child, the
        // removals are written first and the child's new settings after them; the other order
        // would remove what was just written.
        set_op(s, YFW_MAP_OP_REMOVE);
        st = oc_sampling_sflow_edit_config_util_handle_full_tree_delete(ctx, s, out);
        // Set even when the delete failed, so the node does not stay marked as a remove. In that
        // case st is not 0 and the loop below does not run.
        set_op(s, YFW_MAP_OP_MERGE);
    }
    // Stops at the first failure and leaves in out what was written until then. A sampling node
    // without children is no error and gives 0.
    for (uint32_t i = 0; i < count_of(s) && st == 0; i++) {
        ondel_yfw_datatree *c = &s->children[i];
        // A child without a tag is passed over, not refused.
        if (!c->tag)
            continue;
        // Three outcomes: sflow in its own namespace is parsed, sflow in another gives
        // YFW_MAP_ERR_AUGMENT, and another tag such as extra gives SAMFEL_REFUSED.
        if (tag_is(c, "sflow") && yfw_map_do_these_match(SAMFEL_SFLOW_NS, c->ns)) {
            st = oc_ss_config_sampling_sflow(ctx, c, out);
        } else if (tag_is(c, "sflow")) {
            // The child, not its parent, is recorded, so the error points at the node with the
            // wrong namespace.
            oc_sampling_sflow_set_meta_data_set_error_node(c);
            st = YFW_MAP_ERR_AUGMENT;
        } else {
            oc_sampling_sflow_set_meta_data_set_error_node(c);
            st = SAMFEL_REFUSED;
        }
    }
    (void)oc_sampling_sflow_set_meta_data_oc_tree(s);  // records which nodes were seen
    YFW_TRC(ctx, "End");
    return st;
}
