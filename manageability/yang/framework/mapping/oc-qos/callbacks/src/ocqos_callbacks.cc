// The policy translation's callbacks that write nothing: the walkers' hooks
// call them, they trace, check their arguments and answer 0; the list-entry
// callbacks around them read these nodes themselves.

#include "quorrel_man.h"

#define OCQOS_STRONG extern "C"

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
OCQOS_EMPTY(ocqos_classifier_type_callback_to_low)
OCQOS_EMPTY(ocqos_callback_classifier_type_dummy)
OCQOS_EMPTY(ocqos_callback_ouput_classifiertype_dummy)
OCQOS_EMPTY(ocqos_callback_output_classifiers_config_type_dummy)
OCQOS_EMPTY(ocqos_callback_to_low_intf_queue_config_name)

// ---- OpenConfig to native: policy subtrees ----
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
