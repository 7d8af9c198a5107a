// Hand-written functions of the native MKA policies: the OpenConfig policy
// entry, the value conversions and the SAK rekey interval.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantor_man.h"
#include "zumet.h"

using namespace vantor;

extern "C" zumet ymap_vo_ocmacsec_policy_sak_rekey_interval_rev(yfw_map_ctx ctx, int, xpath_list_type_t *table);

namespace mka_local {

const char kPolicyList[] = "/macsec/policy-names/policy-name";
const char kOcPolicy[] = "/macsec/mka/policies/policy";
const char kSakRekey[] = "/macsec/mka/policies/policy/config/sak-rekey-interval";

inline zumet first_failure(zumet kept, zumet s) { return kept != 0 ? kept : s; }

// Delay protection and ICV indicator: the raw value, then "true" for the
// presence leaf's empty value.
zumet presence_rev(const char *fn, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                   const char *oc_leaf, const char *native_leaf)
{
    zumet failed = 0;
    if (!yfw_map_state_only_read(ctx))
        failed = add(ctx, out, oc_leaf, value_of(node), nullptr, nullptr, 0);
    char *v = nullptr;
    zumet s = yfw_map_get_node_info(ctx, kPolicyList, native_leaf, &v);
    if (s != 0 || !v) {
        YFW_TRC_AT(ctx, fn, "End");
        return first_failure(failed, s);
    }
    if (same(fn, v, 10, "")) {
        ondel_yfw_datatree *made = nullptr;
        failed = first_failure(failed, add(ctx, out, oc_leaf, "true", nullptr, &made, 0));
    }
    YFW_TRC_AT(ctx, fn, "End");
    return first_failure(failed, s);
}

struct Pair {
    const char *native;
    const char *oc;
};

// Offset and cipher suite: the raw value, then the table's name of it.
zumet table_rev(const char *fn, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                const char *oc_leaf, const char *native_leaf, const Pair *pairs, size_t n, bool copy_other)
{
    zumet failed = 0;
    if (!yfw_map_state_only_read(ctx))
        failed = add(ctx, out, oc_leaf, value_of(node), nullptr, nullptr, 0);
    char *v = nullptr;
    zumet s = yfw_map_get_node_info(ctx, kPolicyList, native_leaf, &v);
    if (s != 0 || !v) {
        YFW_TRC_AT(ctx, fn, "End");
        return first_failure(failed, s);
    }
    const Pair *hit = nullptr;
    for (size_t i = 0; i < n && !hit; i++)
        if (same(fn, v, 32, pairs[i].native))
            hit = &pairs[i];
    zumet w;
    if (hit) {
        ondel_yfw_datatree *made = nullptr;
        w = add(ctx, out, oc_leaf, hit->oc, nullptr, &made, 0);
    } else {
        w = add(ctx, out, oc_leaf, copy_other ? value_of(node) : nullptr, nullptr, nullptr, 0);
    }
    YFW_TRC_AT(ctx, fn, "End");
    return first_failure(first_failure(failed, w), s);
}

const xpath_list_type_t kSakTable[2] = {
    {"/macsec/mka/policies/policy/config/sak-rekey-interval", VANTOR_OC_NS, nullptr, 0, 0, "NULL"},
    {"NULL", "NULL", nullptr, 0, 0, "None"},
};

char *value_getter(yfw_map_ctx, const ondel_yfw_datatree *node) { return node ? (char *)value_of(node) : nullptr; }

// Both SAK rekey leaves end in the one OpenConfig leaf, in seconds on reads.
zumet sak_rekey(const char *fn, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                bool minutes)
{
    VANTOR_ENTER(ctx, node, out);
    xpath_list_type_t table[2];
    memcpy(table, kSakTable, sizeof table);
    table[0].value_fn = table[1].value_fn = value_getter;
    zumet s = ymap_vo_ocmacsec_policy_sak_rekey_interval_rev(ctx, 0, table);
    if (s != 0) {
        YFW_TRC_AT(ctx, fn, "End");
        return s;
    }
    if (is_read(ctx)) {
        char text[129] = "";
        const char *v = value_of(node);
        YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, text, sizeof text, v ? v : ""));
        char buf[16];
        const char *out_value = text;
        if (minutes) {
            snprintf(buf, sizeof buf, "%u", (unsigned)atoi(text) * 60u);
            out_value = buf;
        }
        s = yfw_map_datatree_add_path_flagged(ctx, out, table[0].xpath, table[0].ns, out_value, nullptr, nullptr, 0,
                                              0);
        if (s != 0)
            YFW_TRC_AT(ctx, fn, "rc: %d, %s", (int)s, zumet_strerror(s));
    } else if (table[0].selected == 1) {
        const char *v = yfw_map_is_request_delete(node) ? nullptr : table[0].value_fn(ctx, node);
        s = yfw_map_datatree_add_path_flagged(ctx, out, table[0].xpath, table[0].ns, v, node, nullptr, 0,
                                              (int)table[0].list_flag);
    }
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

}  // namespace mka_local

using namespace mka_local;

extern "C" zumet ymap_vo_ocmacsec_policy_sak_rekey_interval_rev(yfw_map_ctx ctx, int, xpath_list_type_t *table)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (!table) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    table[0].selected = 1;
    table[1].selected = 1;
    YFW_TRC(ctx, "End");
    return 0;
}

extern "C" zumet ymap_vo_ocmacsec_policy_list_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_vo_ocmacsec_policy_list_rev";
    VANTOR_ENTER(ctx, node, out);
    zumet s;
    if (yfw_map_is_request_delete(node)) {
        s = add(ctx, out, kOcPolicy, nullptr, node, nullptr, 1);
        YFW_TRC(ctx, "End");
        return s;
    }
    char *name = nullptr;
    name = yfw_map_node_value(ctx, kPolicyList, "name");
    ondel_yfw_datatree *found = nullptr;
    if (name && yfw_map_search_list(ctx, out, &found, kOcPolicy, name, "name", VANTOR_OC_NS) == 0) {
        yfw_map_node_operation op;
        memset(&op, 0, sizeof op);
        op.node = out;
        op.tree_op = YFW_MAP_TREE_SET;
        op.node_type = YFW_MAP_NODE_LIST_ENTRY;
        YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.ns, sizeof op.ns, VANTOR_OC_NS));
        YFW_MAP_TRY(yfw_map_format_value(ctx, fn, op.xpath, sizeof op.xpath, "/macsec/mka/policies/policy[name=%s]/",
                                         name));
        YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.list_path, sizeof op.list_path, kOcPolicy));
        s = yfw_map_stitch_list_to_list(ctx, &op);
    } else {
        s = add(ctx, out, kOcPolicy, nullptr, nullptr, nullptr, 1);
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_vo_ocmacsec_delay_protection_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    return presence_rev(__func__, ctx, node, out, "/macsec/mka/policies/policy/config/delay-protection",
                        "delay-protection");
}

extern "C" zumet ymap_vo_ocmacsec_include_icv_indicator_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                            ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    return presence_rev(__func__, ctx, node, out, "/macsec/mka/policies/policy/config/include-icv-indicator",
                        "include-icv-indicator");
}

extern "C" zumet ymap_vo_ocmacsec_policy_confidentiality_offset_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                    ondel_yfw_datatree *out)
{
    static const Pair offsets[] = {
        {"conf-off-set-0", "0_BYTES"}, {"conf-off-set-30", "30_BYTES"}, {"conf-off-set-50", "50_BYTES"}};
    VANTOR_ENTER(ctx, node, out);
    return table_rev(__func__, ctx, node, out, "/macsec/mka/policies/policy/config/confidentiality-offset",
                     "conf-offset", offsets, 3, false);
}

extern "C" zumet ymap_vo_ocmacsec_policy_macsec_cipher_suite_rev(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                 ondel_yfw_datatree *out)
{
    static const Pair suites[] = {{"gcm-aes-128", "GCM_AES_128"},
                                  {"gcm-aes-256", "GCM_AES_256"},
                                  {"gcm-aes-xpn-128", "GCM_AES_XPN_128"},
                                  {"gcm-aes-xpn-256", "GCM_AES_XPN_256"}};
    VANTOR_ENTER(ctx, node, out);
    return table_rev(__func__, ctx, node, out, "/macsec/mka/policies/policy/config/macsec-cipher-suite",
                     "cipher-suite", suites, 4, true);
}

extern "C" zumet ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_man_leaf_lvla_macsec_policyname_name(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    // A key that was not written fails the read, whatever the config copy gives.
    zumet s = add(ctx, out, "/macsec/mka/policies/policy/name", value_of(node), nullptr, nullptr, 0);
    if (!yfw_map_state_only_read(ctx) && s == 0)
        s = add(ctx, out, "/macsec/mka/policies/policy/config/name", value_of(node), nullptr, nullptr, 0);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_leaf_lvla_macsec_policyname_sakrekeyinterval(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return sak_rekey(__func__, ctx, node, out, true);
}

extern "C" zumet
ymap_vo_oc_macsec_zorvanekelvoveskcryptomacsecmkacfg_leaf_lvla_macsec_policyname_sakrekeyintervalsec(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    return sak_rekey(__func__, ctx, node, out, false);
}
