// Hand-written conversions of OpenConfig MACsec edits and reads: MKA
// policies to native policy entries, with OpenConfig enumeration texts
// turned into native ones.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "vantor_man.h"
#include "zumet.h"

using namespace vantor;

extern "C" zumet ymap_ov_ocmacsec_policy_sak_rekey_interval_fwd(yfw_map_ctx ctx, int count, xpath_list_type_t *table);

namespace oc_local {

const char kPolicy[] = "/macsec/policy-names/policy-name";

inline const char *mka_ns() { return yfw_map_native_ns(VANTOR_MKA_MODULE); }
inline const char *oper_ns() { return yfw_map_native_ns(VANTOR_OPER_MODULE); }
inline bool is_delete(yfw_map_ctx ctx, const ondel_yfw_datatree *n) { return !is_read(ctx) && yfw_map_is_request_delete(n); }
// A read that asks for no configuration data.
inline bool config_omitted(yfw_map_ctx ctx) { return is_read(ctx) && yfw_map_state_only_read(ctx); }

zumet flagged(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
              const ondel_yfw_datatree *src, int list_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, mka_ns(), value, src, nullptr, list_flag, 0);
}

zumet plain(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
            const ondel_yfw_datatree *src)
{
    return yfw_map_datatree_add_path(ctx, out, path, ns, value, src, 0, 0);
}

struct EnumPair {
    const char *oc;
    const char *native;
};

// Cipher suite and offset: the native text of the OpenConfig one, any
// other value passed on unchanged.
zumet enum_fwd(const char *fn, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
               const char *path, const EnumPair *pairs, size_t n, size_t bound, bool trace_reads)
{
    zumet s = 0;
    const char *v = value_of(node);
    if (is_read(ctx)) {
        s = plain(ctx, out, path, mka_ns(), v, node);
        if (s != 0 && trace_reads)
            YFW_TRC_AT(ctx, fn, "rc = %d, %s", (int)s, zumet_strerror(s));
    } else if (yfw_map_is_request_delete(node)) {
        s = plain(ctx, out, path, mka_ns(), nullptr, node);
    } else if (v) {
        const char *native = v;
        for (size_t i = 0; i < n; i++)
            if (same(fn, v, bound, pairs[i].oc)) {
                native = pairs[i].native;
                break;
            }
        s = plain(ctx, out, path, mka_ns(), native, node);
        if (s != 0 && !trace_reads)
            YFW_TRC_AT(ctx, fn, "rc = %d, %s", (int)s, zumet_strerror(s));
    }
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// Delay protection and ICV indicator: "true" is the native empty value.
zumet presence_fwd(const char *fn, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                   const char *path)
{
    zumet s;
    const char *v = value_of(node);
    bool del = false;
    if (is_read(ctx)) {
        s = flagged(ctx, out, path, v, nullptr, 0);
    } else if (yfw_map_is_request_delete(node)) {
        del = true;
        s = flagged(ctx, out, path, nullptr, node, 0);
    } else {
        s = flagged(ctx, out, path, !v ? "False" : same(fn, v, 10, "true") ? "" : v, node, 0);
    }
    if (s != 0 && !del)
        YFW_TRC_AT(ctx, fn, "rc = %d, %s", (int)s, zumet_strerror(s));
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

char *node_value(yfw_map_ctx, const ondel_yfw_datatree *node) { return node ? (char *)value_of(node) : nullptr; }

}  // namespace oc_local

using namespace oc_local;

extern "C" zumet ymap_ov_ocmacsec_policyname_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                 ondel_yfw_datatree *out)
{
    char *name = nullptr;
    (void)yfw_map_get_node_info(ctx, "/macsec/mka/policies/policy", "name", &name);
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    uint32_t op = (node->flags & YFW_NODE_OP) ? node->op : 0;
    if (!is_read(ctx) && op == 2 && name && strcasecmp(name, "default") == 0) {
        YFW_ERR(ctx, "Invalid request :  default policy can not be created");
        if (ctx->request->error_message)
            ovra_named_free(ctx->request->error_message);
        ctx->request->error_message = yfw_strdup("Invalid request : default policy can not be created", "YFW MAP");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (is_delete(ctx, node)) {
        if (name && op == 3)
            s = flagged(ctx, out, kPolicy, nullptr, node, 1);
    } else if (is_read(ctx)) {
        if (!config_omitted(ctx))
            s = flagged(ctx, out, kPolicy, nullptr, nullptr, 1);
        if (kind(ctx) == YFW_MAP_REQ_GET)
            s = flagged(ctx, out, kPolicy, value_of(node), nullptr, 1);
    } else {
        s = flagged(ctx, out, kPolicy, nullptr, nullptr, 1);
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_ov_vesk_policy_name_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    const char *path = "/macsec/policy-names/policy-name/name";
    if (is_read(ctx)) {
        if (!config_omitted(ctx))
            s = flagged(ctx, out, path, value_of(node), nullptr, 0);
        if (kind(ctx) == YFW_MAP_REQ_GET)
            s = flagged(ctx, out, path, value_of(node), nullptr, 0);
    } else {
        s = flagged(ctx, out, path, value_of(node), node, 0);
        if (!yfw_map_is_request_delete(node))
            s = flagged(ctx, out, "/macsec/policy-names/policy-name/created", nullptr, nullptr, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// The name reaches the native side through the list key.
extern "C" zumet ymap_ov_ocmacsec_policyname_name_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    YFW_TRC(ctx, "End");
    return 0;
}

extern "C" zumet ymap_ov_ocmacsec_policyname_ciper_suite_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                             ondel_yfw_datatree *out)
{
    static const EnumPair suites[] = {{"GCM_AES_128", "gcm-aes-128"},
                                  {"GCM_AES_256", "gcm-aes-256"},
                                  {"GCM_AES_XPN_128", "gcm-aes-xpn-128"},
                                  {"GCM_AES_XPN_256", "gcm-aes-xpn-256"}};
    VANTOR_ENTER(ctx, node, out);
    return enum_fwd(__func__, ctx, node, out, "/macsec/policy-names/policy-name/cipher-suite", suites, 4, 32, false);
}

extern "C" zumet ymap_ov_ocmacsec_policyname_conf_offset_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                             ondel_yfw_datatree *out)
{
    static const EnumPair offsets[] = {
        {"0_BYTES", "conf-off-set-0"}, {"30_BYTES", "conf-off-set-30"}, {"50_BYTES", "conf-off-set-50"}};
    VANTOR_ENTER(ctx, node, out);
    return enum_fwd(__func__, ctx, node, out, "/macsec/policy-names/policy-name/conf-offset", offsets, 3, 16, true);
}

extern "C" zumet ymap_ov_ocmacsec_delay_protection_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    return presence_fwd(__func__, ctx, node, out, "/macsec/policy-names/policy-name/delay-protection");
}

extern "C" zumet ymap_ov_ocmacsec_include_icv_indicator_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                            ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    return presence_fwd(__func__, ctx, node, out, "/macsec/policy-names/policy-name/include-icv-indicator");
}

extern "C" zumet ymap_ov_ocmacsec_policy_sak_rekey_interval_fwd(yfw_map_ctx ctx, int, xpath_list_type_t *table)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    table[0].selected = 1;
    table[1].selected = 1;
    if (!is_read(ctx))
        table[0].selected = 0;
    YFW_TRC(ctx, "End");
    return 0;
}

extern "C" zumet ymap_ov_oc_macsec_openconfigmacsec_leaf_lvla_macsec_config_sakrekeyinterval(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_ov_oc_macsec_openconfigmacsec_leaf_lvla_macsec_config_sakrekeyinterval";
    xpath_list_type_t table[3];
    memset(table, 0, sizeof table);
    const char *paths[3] = {"/macsec/policy-names/policy-name/sak-rekey-interval",
                            "/macsec/policy-names/policy-name/sak-rekey-interval-sec", "NULL"};
    for (int i = 0; i < 3; i++) {
        (void)yfw_strncpy_s(fn, table[i].xpath, sizeof table[i].xpath, paths[i], sizeof table[i].xpath - 1);
        (void)yfw_strncpy_s(fn, table[i].ns, sizeof table[i].ns, i < 2 ? mka_ns() : "NULL", sizeof table[i].ns - 1);
        table[i].value_fn = node_value;
        (void)yfw_strncpy_s(fn, table[i].text, sizeof table[i].text, i < 2 ? "NULL" : "None", sizeof table[i].text - 1);
    }
    VANTOR_ENTER(ctx, node, out);
    (void)ymap_ov_ocmacsec_policy_sak_rekey_interval_fwd(ctx, 2, table);
    zumet s = 0;
    if (is_read(ctx)) {
        for (int i = 0; i < 2; i++)
            if (table[i].selected == 1)
                s = yfw_map_datatree_add_path_flagged(ctx, out, table[i].xpath, table[i].ns,
                                                      table[i].value_fn(ctx, node), nullptr, nullptr, 0,
                                                      (int)table[i].list_flag);
    } else if (yfw_map_is_request_delete(node)) {
        for (int i = 0; i < 2; i++) {
            if (table[i].selected == 1)
                s = yfw_map_datatree_add_path_flagged(ctx, out, table[i].xpath, table[i].ns, nullptr, node, nullptr, 0,
                                                      (int)table[i].list_flag);
            if (s != 0)
                YFW_TRC(ctx, "rc = %d %s", (int)s, zumet_strerror(s));
        }
    } else {
        s = plain(ctx, out, "/macsec/policy-names/policy-name/sak-rekey-interval-sec", mka_ns(), value_of(node),
                  nullptr);
        if (s != 0)
            YFW_TRC(ctx, "rc = %d %s", (int)s, zumet_strerror(s));
    }
    YFW_TRC(ctx, "End");
    return s;
}

// State cipher suite and offset: the operational leaf, on reads only.
extern "C" zumet ymap_ov_ocmacsec_cipher_suite_oper_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                        ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    if (is_read(ctx))
        s = plain(ctx, out, "oc-macsec/macsec/mka/policies/policy/state/macsec-cipher-suite", oper_ns(),
                  value_of(node), node);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_ov_ocmacsec_conf_offset_oper_fwd(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out)
{
    VANTOR_ENTER(ctx, node, out);
    zumet s = 0;
    if (is_read(ctx))
        s = plain(ctx, out, "oc-macsec/macsec/mka/policies/policy/state/confidentiality-offset", oper_ns(),
                  value_of(node), node);
    YFW_TRC(ctx, "End");
    return s;
}
