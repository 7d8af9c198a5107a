// The policy translation's callbacks as the walkers' hooks call them. The
// empty ones are complete: they trace, check their arguments and answer 0.
// The others are stand-ins until their translation lands: each says so in
// its trace, writes nothing and answers as the walk needs.
#include <string.h>

#include "quorrel_man.h"

// Generates a family of C-named translation callbacks from four macros, one per combination of
// linkage and parameter shape. Each generated body runs QUORREL_ENTER on its arguments first,
// traces, and ends with 0, with no statement of its own that fills the output node. The weak
// variants also pass through standin_line, which logs the node and the request's replace state, so
// a trace shows what the walk handed over. No state is kept between calls, so the callbacks do not
// depend on the order in which they run. Weak linkage lets another object's ordinary definition of
// the same name win at link time.
#define OCQOS_WEAK extern "C" __attribute__((weak))
// An ordinary definition: a second ordinary one of the same name in the link is a duplicate symbol
// error, whereas a weak one silently gives way. Moving a callback between the two kinds therefore
// changes what the linker accepts. C linkage keeps the plain function name as the symbol, and that
// symbol carries no parameter types.
#define OCQOS_STRONG extern "C"

namespace ocqos {

// What a stand-in was handed, so a walk shows what the translation will see.
static void standin_line(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *node, const unsigned int *count)
{
    // The request may be null, and both traces then print 0 for replace_flags and walk_all, so
    // those zeros do not prove that a request was present. ctx and node get no such test here:
    // they are dereferenced at once, which is why the callers run QUORREL_ENTER before this
    // function.
    const yfw_map_request *r = ctx->request;
    // op counts only while YFW_NODE_OP is set in the flags. A node whose op field holds 3 without
    // that flag is traced as op 0, so a leftover field value is not mistaken for an edit
    // operation.
    const unsigned op = (node->flags & YFW_NODE_OP) ? node->op : 0;
    // The pointer, not the number, tells the two shapes apart: the node shape passes nullptr and
    // gets no count in its trace, while a container with no children passes the address of a 0 and
    // still prints "count 0". Testing the value instead would make an empty container look like a
    // plain node. fn is handed in because __func__ in this function would name the helper and not
    // the callback.
    if (count)
        YFW_TRC_AT(ctx, fn, "Stand-in %s, nothing translated: tag %s op %u count %u replace_flags 0x%x walk_all %u", fn,
                   node->tag ? node->tag : "-", op, *count, r ? r->replace_flags : 0, r ? r->walk_all : 0);
    else
        YFW_TRC_AT(ctx, fn, "Stand-in %s, nothing translated: tag %s op %u replace_flags 0x%x walk_all %u", fn,
                   node->tag ? node->tag : "-", op, r ? r->replace_flags : 0, r ? r->walk_all : 0);
}

}  // namespace ocqos

// One callback of the node shape (context, node, output).
#define OCQOS_EMPTY(name)                                                                                            \
    OCQOS_STRONG zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                  \
    {                                                                                                                \
        QUORREL_ENTER(ctx, node, out);                                                                               \
        YFW_TRC(ctx, "End");                                                                                         \
        return 0;                                                                                                    \
    }
// One callback of the container shape (context, node, child count, output).
#define OCQOS_EMPTY_CONT(name)                                                                                       \
    OCQOS_STRONG zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count,                      \
                          ondel_yfw_datatree *out)                                                                   \
    {                                                                                                                \
        (void)count;                                                                                                 \
        QUORREL_ENTER(ctx, node, out);                                                                               \
        YFW_TRC(ctx, "End");                                                                                         \
        return 0;                                                                                                    \
    }
// __func__ expands inside the generated function, so the trace carries the callback's own name.
// The helper is qualified with ocqos:: because the macro is used at global scope. A replacement in
// another object must repeat the name, C linkage and parameter list exactly, and must not be weak,
// or the linker is free to keep this body. If the replacement sits in a static archive, this weak
// definition already satisfies the reference, so the linker does not pull in the archive member
// for it.
#define OCQOS_STANDIN(name)                                                                                          \
    OCQOS_WEAK zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                  \
    {                                                                                                                \
        QUORREL_ENTER(ctx, node, out);                                                                               \
        ocqos::standin_line(ctx, __func__, node, nullptr);                                                           \
        YFW_TRC(ctx, "End");                                                                                         \
        return 0;                                                                                                    \
    }
// The child count comes before the output node, so this shape is not interchangeable with the
// three-argument one. Since C symbols carry no types, a callback generated with the wrong macro
// can still link, and a caller using the container shape would then pass its count where the body
// expects the output pointer. The address of count is only used during the helper call, so
// pointing at the parameter is enough.
#define OCQOS_STANDIN_CONT(name)                                                                                     \
    OCQOS_WEAK zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count,                      \
                          ondel_yfw_datatree *out)                                                                   \
    {                                                                                                                \
        QUORREL_ENTER(ctx, node, out);                                                                               \
        ocqos::standin_line(ctx, __func__, node, &count);                                                            \
        YFW_TRC(ctx, "End");                                                                                         \
        return 0;                                                                                                    \
    }

// ---- Native to OpenConfig ----

OCQOS_EMPTY(ocqos_callback_match_dummy)
OCQOS_EMPTY(ocqos_callback_priority_to_weight)
OCQOS_EMPTY(ocqos_callback_to_high_ecn)
OCQOS_EMPTY(ocqos_callback_to_high_min_threshold)
OCQOS_EMPTY(ocqos_callback_to_high_max_threshold)
OCQOS_EMPTY(ocqos_callback_to_high_max_drop_probablity)
OCQOS_EMPTY(ocqos_callback_classifier_set_traffic_class)
OCQOS_EMPTY(ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_man_leaf_lvla_policymanager_classmap_name)
OCQOS_EMPTY(ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_man_list_lvla_policymanager_policymaps_policymap)
OCQOS_EMPTY(ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_man_leaf_lvla_policymanager_policymap_name)
OCQOS_EMPTY(ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_man_leaf_lvla_policymanager_policymaprule_classname)

// ---- OpenConfig to native: interfaces ----
OCQOS_STANDIN(ocqos_callback_to_low_intf_output_queue_list)
OCQOS_STANDIN(ocqos_callback_to_low_intf_queue_name)
OCQOS_STANDIN(ocqos_callback_to_low_intf_qm_name)
OCQOS_EMPTY(ocqos_classifier_type_callback_to_low)
OCQOS_EMPTY(ocqos_callback_classifier_type_dummy)
OCQOS_EMPTY(ocqos_callback_ouput_classifiertype_dummy)
OCQOS_EMPTY(ocqos_callback_output_classifiers_config_type_dummy)
OCQOS_EMPTY(ocqos_callback_to_low_intf_queue_config_name)

// ---- OpenConfig to native: policy subtrees ----
OCQOS_STANDIN(ocqos_callback_to_low_qmgmt_profiles)
OCQOS_STANDIN(ocqos_callback_to_low_qmgmt_name)
OCQOS_STANDIN_CONT(ocqos_callback_to_low_wred_uniform_config)
OCQOS_STANDIN_CONT(ocqos_callback_to_low_red_uniform_config)
OCQOS_STANDIN(ocqos_callback_to_low_wred_min_threshold)
OCQOS_STANDIN(ocqos_callback_to_low_wred_max_threshold)
OCQOS_STANDIN(ocqos_callback_to_low_red_min_threshold)
OCQOS_STANDIN(ocqos_callback_to_low_red_max_threshold)
OCQOS_STANDIN(ocqos_callback_to_low_max_drop_probablity)
OCQOS_STANDIN(ocqos_callback_to_low_wred_ecn)
OCQOS_STANDIN(ocqos_callback_to_low_red_ecn)
OCQOS_EMPTY(ocqos_callback_classifier_config_name_dummy)
OCQOS_EMPTY(ocqos_callback_term_id_dummy)
OCQOS_EMPTY(ocqos_callback_forwarding_dummy)
OCQOS_EMPTY(ocqos_callback_forwarding_group_name_map)
OCQOS_EMPTY(ocqos_callback_forwarding_group_config_name_map)
OCQOS_EMPTY(ocqos_callback_queue_config_name_map)
OCQOS_EMPTY(ocqos_callback_scheduler_name_dummy)
OCQOS_EMPTY(ocqos_callback_scheduler_config_name_dummy)
OCQOS_EMPTY(ocqos_callback_scheduler_seq_map)
OCQOS_EMPTY(ocqos_cb_scheduler_config_sequence_map)
OCQOS_EMPTY(ocqos_callback_scheduler_input_map)
OCQOS_EMPTY(ocqos_cb_sched_input_config_id_map)
OCQOS_EMPTY(ocqos_callback_weight_to_priority)
OCQOS_EMPTY(ocqos_callback_to_low_qmgmt_config_name)
OCQOS_EMPTY_CONT(ocqos_callback_to_low_qmgmt_wred)
OCQOS_EMPTY_CONT(ocqos_callback_to_low_qmgmt_wred_uniform)
OCQOS_EMPTY_CONT(ocqos_callback_to_low_qmgmt_red)
OCQOS_EMPTY_CONT(ocqos_callback_to_low_qmgmt_red_uniform)
