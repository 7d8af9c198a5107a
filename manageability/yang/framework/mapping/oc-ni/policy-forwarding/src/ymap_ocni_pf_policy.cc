// OpenConfig policies and rules to native pbr policy maps, traffic class
// maps and policy-map rules; deletes of a policy or of all of them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dravo.h"
#include "pavonel_man.h"
#include "zumet.h"

namespace {

const char kPmaps[] = "/policy-manager/policy-maps";
const char kCmaps[] = "/policy-manager/class-maps";
const char kPmap[] = "/policy-manager/policy-maps/policy-map";
const char kPmapName[] = "/policy-manager/policy-maps/policy-map/name";
const char kPmapType[] = "/policy-manager/policy-maps/policy-map/type";
const char kRule[] = "/policy-manager/policy-maps/policy-map/policy-map-rule";
const char kRuleClass[] = "/policy-manager/policy-maps/policy-map/policy-map-rule/class-name";
const char kRuleType[] = "/policy-manager/policy-maps/policy-map/policy-map-rule/class-type";
const char kCmap[] = "/policy-manager/class-maps/class-map";
const char kCmapName[] = "/policy-manager/class-maps/class-map/name";
const char kCmapType[] = "/policy-manager/class-maps/class-map/type";
const char kCmapAll[] = "/policy-manager/class-maps/class-map/class-map-mode-match-all";

// The sixth "/"-separated component of a listed item, decoded; empty when
// there is none.
std::string sixth(const char *item, uint32_t len)
{
    std::string p(item, len);
    size_t b = 0;
    for (int i = 0; i < 5; i++) {
        b = p.find('/', b);
        if (b == std::string::npos)
            return std::string();
        b++;
    }
    std::string comp = p.substr(b, p.find('/', b) == std::string::npos ? std::string::npos : p.find('/', b) - b);
    if (comp.empty())
        return comp;
    char *dec = nullptr;
    int32_t dlen = 0;
    if (dravo_string_decode(comp.c_str(), &dec, &dlen) != 0 || !dec)
        return std::string();
    std::string r(dec, dlen < 0 ? 0 : (size_t)dlen);
    free(dec);
    return r;
}

bool supported_type(const char *v)
{
    return v && (strncmp(v, "VRF_SELECTION_POLICY", 20) == 0 || strncmp(v, "PBR_POLICY", 10) == 0);
}

struct Found {
    dravo_conn_t conn = nullptr;
    dravo_list_t list = nullptr;
    uint32_t count = 0;
    ~Found()
    {
        if (list)
            dravo_list_free(list);
        if (conn && pf_dravo_guard())
            _dravo_unbind(conn);
    }
};

zumet bind_global(yfw_map_ctx ctx, Found *f)
{
    const char *root = "/cfg/gl/";
    zumet s = pf_dravo_guard() ? _dravo_bind(&f->conn, root, DRAVO_BIND_OPTION_READ) : PF_NO_DRAVO;
    if (s != 0) {
        f->conn = nullptr;
        YFW_ERR(ctx, "Unable to bind to Dravo: path:%s, error:%x", root, s);
    }
    return s;
}

// The policy map and every class map named after it.
zumet pf_oc_vesk_delete_policy(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                               const char *policy)
{
    PF_TAG_TRACE(ctx, node);
    zumet s = pf_add(ctx, out, kPmapName, policy, node, 0);
    if (s == 0)
        s = pf_add(ctx, out, kPmapType, "pbr", node, 0);
    if (s != 0)
        return s;
    Found f;
    if ((s = bind_global(ctx, &f)) != 0)
        return s;
    const char *dir = "policymgr/classmap/type/0x3/name/";
    s = dravo_find(f.conn, dir, "", &f.count, &f.list, 0, 0);
    if (s != 0) {
        YFW_ERR(ctx, "Unable to find items in Dravo. path: %s, error: 0x%x", dir, s);
        return s == DRAVO_ERR_NOT_FOUND ? 0 : s;
    }
    for (uint32_t i = 0; i < f.count; i++) {
        const char *item = nullptr;
        int32_t type = 0;
        uint32_t len = 0;
        s = dravo_list_next(f.list, &item, &type, &len);
        if (s != 0 || !item) {
            YFW_ERR(ctx, "Unable to iterate the dravo list: error:%x", s);
            break;
        }
        YFW_TRC(ctx, "Dravo Item_name: %s", item);
        std::string cname = sixth(item, len);
        if (cname.empty()) {
            YFW_ERR(ctx, "Missing policy name on low model");
            continue;
        }
        size_t us = cname.find('_');
        if (us == std::string::npos) {
            YFW_ERR(ctx, "Missing policy name on high model");
            continue;
        }
        // An exact compare of the text after the first "_" (a failing
        // compare counts as not equal).
        if (cname.compare(us + 1, std::string::npos, policy ? policy : "") != 0)
            continue;
        YFW_TRC(ctx, "Match found for policy_hi '%s' and policy_lo '%s'", cname.c_str() + us + 1, policy);
        s = pf_add(ctx, out, kCmap, nullptr, node, 1);
        if (s == 0)
            s = pf_add(ctx, out, kCmapName, cname.c_str(), node, 0);
        if (s == 0)
            s = pf_add(ctx, out, kCmapType, "traffic", node, 0);
        if (s != 0)
            break;
    }
    return s;
}

zumet delete_all_policies(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = pf_add(ctx, out, kPmaps, nullptr, nullptr, 0);
    if (s != 0)
        return s;
    Found f;
    if ((s = bind_global(ctx, &f)) != 0)
        return s;
    const char *dir = "policymgr/policymap/type/0x2/name/";
    s = dravo_find(f.conn, dir, "", &f.count, &f.list, 0, 0);
    if (s != 0) {
        YFW_ERR(ctx, "Unable to find item in Dravo. path: %s, err: 0x%x", dir, s);
        if (s != DRAVO_ERR_NOT_FOUND)
            return s;
        f.count = 0;
        s = 0;
    }
    const uint32_t saved = ctx->request->walk_all;
    ctx->request->walk_all = 0;
    for (uint32_t i = 0; i < f.count; i++) {
        const char *item = nullptr;
        int32_t type = 0;
        uint32_t len = 0;
        s = dravo_list_next(f.list, &item, &type, &len);
        if (s != 0 || !item) {
            YFW_ERR(ctx, "Unable to iterate the dravo list: error:%x", s);
            break;
        }
        YFW_TRC(ctx, "Policy-name from dravo: %s", item);
        std::string name = sixth(item, len);
        if (name.empty()) {
            YFW_ERR(ctx, "Missing policy name on low model");
            continue;
        }
        s = pf_add(ctx, out, kPmap, nullptr, node, 1);
        if (s == 0)
            s = pf_oc_vesk_delete_policy(ctx, node, out, name.c_str());
        if (s != 0)
            break;
    }
    if (saved)
        ctx->request->walk_all = saved;
    return s == 0 ? YFW_MAP_HANDLED : s;
}

zumet policies(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    zumet s = pf_util_validate_network_instance(ctx, node);
    if (s != 0)
        return s;
    if (pf_is_read(ctx) || !yfw_map_is_request_delete(node)) {
        const ondel_yfw_datatree *src = pf_is_read(ctx) ? nullptr : node;
        s = pf_add(ctx, out, kPmaps, nullptr, src, 0);
        return s != 0 ? s : pf_add(ctx, out, kCmaps, nullptr, src, 0);
    }
    return delete_all_policies(ctx, node, out);
}

// A new policy needs its type in the same request.
zumet pf_validate_policy_type(yfw_map_ctx ctx, const char *policy)
{
    const ondel_yfw_datatree *entry = yfw_map_get_node(ctx, "/network-instances/network-instance/policy-forwarding/policies",
                                                       "policy");
    const ondel_yfw_datatree *config = nullptr;
    bool ok = false;
    for (uint32_t i = 0; entry && i < pf_children(entry) && !config; i++) {
        const ondel_yfw_datatree *c = &entry->children[i];
        if (!c->tag) {
            YFW_ERR(ctx, "No tag is available");
            break;
        }
        if (strcmp(c->tag, "config") == 0)
            config = c;
    }
    const ondel_yfw_datatree *type = nullptr;
    for (uint32_t i = 0; config && i < pf_children(config) && !type; i++) {
        const ondel_yfw_datatree *c = &config->children[i];
        if (!c->tag) {
            YFW_ERR(ctx, "No tag is available");
            break;
        }
        if (strcmp(c->tag, "type") == 0 && c->value)
            type = c;
    }
    if (!type)
        YFW_ERR(ctx, "New OC Policy 'type' is NULL");
    else if (!supported_type(type->value))
        YFW_ERR(ctx, "New OC Policy 'type' provided is not supported");
    else {
        YFW_TRC(ctx, "New OC Policy 'type' is valid");
        ok = true;
    }
    if (ok)
        return 0;
    YFW_ERR(ctx, "New Policy '%s' Type is invalid or NULL", policy ? policy : "");
    pf_set_message(ctx, "New Policy Type is invalid or NULL");
    return YFW_MAP_ERR_INVALID_VALUE;
}

zumet policy_map(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    const char *policy = node->value;
    if (pf_is_read(ctx)) {
        if (pf_is_get_oper(ctx))
            return 0;
        zumet s = pf_add(ctx, out, kPmapName, policy, nullptr, 0);
        return s != 0 ? s : pf_add(ctx, out, kPmapType, "pbr", nullptr, 0);
    }
    if (yfw_map_is_request_delete(node))
        return 0;
    zumet s = pf_add(ctx, out, kPmapName, policy, node, 0);
    if (s != 0)
        return s;
    char enc[PF_NAME_MAX * 3], item[PF_NAME_MAX * 4];
    if (!pf_store_component(policy, enc, sizeof enc)) {
        s = DRAVO_ERR_NOT_FOUND;
    } else {
        snprintf(item, sizeof item, "policymap/type/0x%x/name/%s/def", 2u, enc);
        void *buf = nullptr;
        uint32_t len = 0;
        s = pf_get_item_from_dravo(ctx, item, &buf, &len);
        free(buf);
    }
    if (s == DRAVO_ERR_NOT_FOUND)
        s = pf_validate_policy_type(ctx, policy);
    if (s != 0)
        return s;
    return pf_add(ctx, out, kPmapType, "pbr", node, 0);
}

zumet policy_map_type(yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    const uint32_t kind = ctx->request->request_msg->kind;
    if (!node->value && (kind == YFW_MAP_REQ_GET_CONFIG || (kind == YFW_MAP_REQ_GET && !pf_is_get_oper(ctx))))
        return 0;
    if (!pf_is_read(ctx) && yfw_map_is_request_delete(node)) {
        pf_set_message(ctx, "Deletion of policy-type for existing policy not allowed");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (!pf_is_read(ctx) && yfw_map_is_request_replace(node)) {
        pf_set_message(ctx, "Replacement of policy-type for existing policy not allowed");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (supported_type(node->value)) {
        YFW_TRC(ctx, "OC Policy type - %s, Vesk Policy type - %s", node->value, "pbr");
        return 0;
    }
    if (node->value)
        YFW_TRC(ctx, "Unsupported type - %s, Returning NULL", node->value);
    YFW_ERR(ctx, "Policy Type leaf data contains NULL or unsupported value");
    pf_set_message(ctx, "Policy Type leaf data contains NULL or unsupported value");
    return YFW_MAP_ERR_INVALID_VALUE;
}

zumet rule_leaves(yfw_map_ctx ctx, ondel_yfw_datatree *out, const ondel_yfw_datatree *src, const char *cname)
{
    const struct {
        const char *path, *value;
    } leaves[] = {{kRuleClass, cname},    {kRuleType, "traffic"}, {kCmapName, cname},
                  {kCmapType, "traffic"}, {kCmapAll, ""}};
    for (const auto &l : leaves) {
        zumet s = pf_add(ctx, out, l.path, l.value, src, 0);
        if (s != 0)
            return s;
    }
    return 0;
}

zumet sequence_id(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    if (pf_is_get_oper(ctx))
        return 0;
    const char *policy = pf_key(ctx, PF_POLICY_LIST, "policy-id");
    char seq[PF_NAME_MAX] = "", cname[PF_NAME_MAX] = "";
    if (node->value) {
        __strcpy_to_buf(sizeof seq, seq, node->value);
        for (const char *p = seq; *p; p++)
            if (*p < '0' || *p > '9') {
                YFW_TRC(ctx, "char found in sequence-id: %s", seq);
                pf_set_message(ctx, "sequence-id should only be a number, no char allowed");
                return YFW_MAP_ERR_INVALID_VALUE;
            }
        if (policy)
            snprintf(cname, sizeof cname, "%s_%s", seq, policy);
    }
    YFW_TRC(ctx, "policy_name '%s', sequence-id '%s', class_name '%s'", policy ? policy : "(null)", seq, cname);
    if (pf_is_read(ctx))
        return rule_leaves(ctx, out, nullptr, cname);
    if (yfw_map_is_request_delete(node))
        return rule_leaves(ctx, out, node, nullptr);
    if (!node->value || !policy) {
        YFW_TRC(ctx, "Could not retrieve policy/rule info (%s/%s)", policy ? policy : "(null)",
                node->value ? seq : "(null)");
        pf_set_message(ctx, "Missing policy-id and/or sequence-id in request");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    class_map_bg_t rec;
    int stage = PF_CMAP_UNREAD;
    char item[PF_NAME_MAX * 4];
    zumet s = pf_class_map_read(ctx, seq, policy, &rec, &stage, item, sizeof item);
    if (stage == PF_CMAP_DECODED) {
        pf_class_map_free(ctx, &rec);
        s = 0;
    } else if (s == DRAVO_ERR_NOT_FOUND) {
        s = pf_validate_oc_req_params(ctx, node, nullptr);
        if (s != 0) {
            YFW_TRC(ctx, "Incompatible match for policy %s sequence-id '%s', rc(0x%x) : %s", policy, seq, s,
                    zumet_strerror(s));
            return s;
        }
    }
    if (s != 0)
        return s;
    return rule_leaves(ctx, out, node, cname);
}

}  // namespace

PF_EXPORT zumet pf_oc_vesk_policies(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count,
                                    ondel_yfw_datatree *out)
{
    (void)count;
    PF_FRAME(ctx, node, out);
    PF_TAG_TRACE(ctx, node);
    zumet s = policies(ctx, node, out);
    YFW_TRC(ctx, "End");
    return s;
}

PF_EXPORT zumet pf_oc_vesk_policy_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    PF_FRAME(ctx, node, out);
    zumet s = 0;
    if (pf_is_read(ctx)) {
        if (!pf_is_get_oper(ctx))
            s = pf_add(ctx, out, kPmap, nullptr, nullptr, 1);
    } else if (yfw_map_is_request_delete(node)) {
        const uint32_t saved = ctx->request->walk_all;
        ctx->request->walk_all = 0;
        s = pf_add(ctx, out, kPmap, nullptr, node, 1);
        if (s == 0)
            s = pf_oc_vesk_delete_policy(ctx, node, out, pf_key(ctx, PF_POLICY_LIST, "policy-id"));
        if (s == 0)
            s = YFW_MAP_HANDLED;
        if (saved)
            ctx->request->walk_all = saved;
    } else {
        s = pf_add(ctx, out, kPmap, nullptr, node, 1);
    }
    YFW_TRC(ctx, "End");
    return s;
}

PF_TAGGED_CB(pf_oc_vesk_policy_forwarding_policy_map, policy_map(ctx, node, out))

PF_TAGGED_CB(pf_oc_vesk_policy_forwarding_policy_map_type, policy_map_type(ctx, node))

PF_EXPORT zumet pf_oc_vesk_rule_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    PF_FRAME(ctx, node, out);
    PF_TAG_TRACE(ctx, node);
    const ondel_yfw_datatree *src = !pf_is_read(ctx) && yfw_map_is_request_delete(node) ? node : nullptr;
    zumet s = pf_add(ctx, out, kCmap, nullptr, src, 1);
    if (s == 0)
        s = pf_add(ctx, out, kRule, nullptr, src, 1);
    YFW_TRC(ctx, "End");
    return s;
}

PF_TAGGED_CB(pf_oc_vesk_sequence_id_class_name, sequence_id(ctx, node, out))

#define PF_IGNORE(name)                                                                                            \
    PF_EXPORT zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                  \
    {                                                                                                               \
        PF_FRAME(ctx, node, out);                                                                                   \
        YFW_TRC(ctx, "End");                                                                                        \
        return 0;                                                                                                   \
    }
PF_IGNORE(pf_oc_vesk_config_policyid_ignore)
PF_IGNORE(pf_oc_vesk_config_seqid_ignore)
PF_IGNORE(pf_oc_vesk_config_interface_id_ignore)

const char *pf_get_policy_type(yfw_map_ctx ctx)
{
    const ondel_yfw_datatree *config = yfw_map_get_node(ctx, PF_POLICY_LIST, "config");
    const char *r = nullptr;
    for (uint32_t i = 0; i < pf_children(config); i++) {
        const ondel_yfw_datatree *c = &config->children[i];
        if (!c->tag) {
            YFW_ERR(ctx, "No tag is available");
            r = nullptr;
            break;
        }
        if (strcmp(c->tag, "type") == 0)
            r = c->value;
    }
    YFW_TRC(ctx, "Obtained %s = %s", PF_POLICY_LIST "/config/type", r ? r : "(null)");
    return r;
}
