// The callback frame's shared pieces: request texts, the network-instance
// check, the data store and its guard, conversions and names.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dravo.h"
#include "pavonel_man.h"
#include "plat_root.h"
#include "zumet.h"

namespace {

// Set once the data-store client library has been seen; never cleared.
uint8_t pf_dravo_available = 0;

const uint8_t kNode2IdentityNs = 0x10;

bool same(const char *a, const char *b, size_t bound)
{
    if (!a || !b)
        return false;
    int diff = 1;
    // A compare that fails counts as not equal.
    if (yfw_strcmp_s(__func__, a, bound, b, &diff) != 0)
        return false;
    return diff == 0 && strnlen(a, bound + 1) == strnlen(b, bound + 1);
}

}  // namespace

const char *pf_ns(void) { return yfw_map_native_ns(PF_POLICYMGR_MODULE); }

bool pf_is_read(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}

bool pf_is_get_oper(yfw_map_ctx ctx) { return yfw_map_state_only_read(ctx) != 0; }

void pf_set_message(yfw_map_ctx ctx, const char *text)
{
    if (ctx->request->error_message)
        ovra_named_free(ctx->request->error_message);
    ctx->request->error_message = yfw_strdup(text, "YFW MAP");
}

const char *pf_key(yfw_map_ctx ctx, const char *list, const char *leaf)
{
    char *v = nullptr;
    yfw_map_get_node_info(ctx, list, leaf, &v);
    return v;
}

zumet pf_add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
             const ondel_yfw_datatree *src, int list_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, pf_ns(), value, src, nullptr, list_flag, 0);
}

bool pf_dravo_guard(void)
{
    if (pf_dravo_available)
        return true;
    char lib[512];
    if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) != 0 || access(lib, R_OK) != 0)
        return false;
    pf_dravo_available = 1;
    return true;
}

bool pf_store_component(const char *name, char *buf, size_t size)
{
    char *enc = nullptr;
    uint32_t len = 0;
    if (!name || dravo_string_encode(name, &enc, &len) != 0 || !enc)
        return false;
    const bool fits = len < size;
    if (fits)
        memcpy(buf, enc, len + 1);
    free(enc);
    return fits;
}

extern "C" const char *pf_oc_get_opstr(yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    uint32_t kind = ctx->request->request_msg->kind;
    if (kind == YFW_MAP_REQ_GET_CONFIG)
        return "get-config";
    if (pf_is_get_oper(ctx))
        return "get-oper";
    switch (kind) {
    case YFW_MAP_REQ_GET:
        return "get";
    case YFW_MAP_REQ_EDIT:
    case YFW_MAP_REQ_EDIT2: {
        static const char *const kOps[] = {"merge", "replace", "create", "delete", "remove"};
        uint32_t op = node ? node->op : 0;
        return op < 5 ? kOps[op] : "unknown";
    }
    case YFW_MAP_REQ_COPY:
        return "copy";
    default:
        return "N/A";
    }
}

extern "C" zumet pf_util_validate_network_instance(yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    const char *name = ymap_oc_ni_get_vrf_name(ctx, node);
    YFW_TRC(ctx, "Incoming network-instance: '%s'", name ? name : "(null)");
    if (!name || same(name, "DEFAULT", 7))
        return 0;
    if (pf_is_read(ctx) || (node && node->op == 4))
        return YFW_MAP_HANDLED;
    YFW_ERR(ctx, "Non-default vrf '%s' currently not supported", name);
    pf_set_message(ctx, "Non-default vrf is currently not supported");
    return YFW_MAP_ERR_INVALID_VALUE;
}

zumet pf_get_item_from_dravo(yfw_map_ctx ctx, const char *item, void **data, uint32_t *len)
{
    const char *prefix = "/cfg/gl/policymgr/";
    dravo_conn_t conn = nullptr;
    zumet s = pf_dravo_guard() ? _dravo_bind(&conn, prefix, 0) : PF_NO_DRAVO;
    if (s != 0) {
        YFW_ERR(ctx, "Dravo bind to '%s' failed, rc(0x%x) : %s", prefix, s, zumet_strerror(s));
        return s;
    }
    int32_t word = 0;
    s = dravo_item_get(conn, item, &word, data, len, 0);
    YFW_TRC(ctx, "Dravo GET for '%s%s', rc (0x%x)", prefix, item, s);
    if (pf_dravo_guard())
        _dravo_unbind(conn);
    return s;
}

extern "C" const ondel_yfw_datatree *pf_util_find_ancestor_node(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                const char *name)
{
    YFW_TRC(ctx, "Current node: '%s', Ancestor to find: '%s'", node && node->tag ? node->tag : "",
            name ? name : "");
    const yfw_map_request *r = ctx->request;
    for (int i = (int)r->node_data_count - 1; i >= 0 && name; i--) {
        const ondel_yfw_datatree *n = r->node_data[i].node;
        if (n && n->tag && yfw_map_do_these_match(n->tag, name)) {
            YFW_TRC(ctx, "Found matching ancestor: '%s'", name);
            return n;
        }
    }
    YFW_TRC(ctx, "No match found for node: '%s'", name ? name : "");
    return nullptr;
}

extern "C" zumet pf_util_perform_xpath_operation(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *ns,
                                                 uint32_t op, uint32_t type, const char *xpath, const char *value)
{
    yfw_map_node_operation o;
    memset(&o, 0, sizeof o);
    o.node = tree;
    o.tree_op = op;
    o.node_type = type;
    if (ns)
        __strcpy_to_buf(sizeof o.ns, o.ns, ns);
    snprintf(o.xpath, sizeof o.xpath, "%s", xpath ? xpath : "");
    if (value)
        __strcpy_to_buf(sizeof o.value, o.value, value);
    zumet s = yfw_map_tree_xpath_operations(ctx, &o);
    YFW_TRC(ctx, "xpath_operation returned: 0x%x", s);
    return s;
}

extern "C" zumet pf_util_set_identityref_ns(yfw_map_ctx ctx, ondel_yfw_datatree *node, const char *ns)
{
    char *copy = ns ? yfw_strdup(ns, "YFW OCNI PF NS") : nullptr;
    if (!copy || !node) {
        YFW_ERR(ctx, "Unable to allocate memory for namespace");
        pf_set_message(ctx, "Unable to allocate memory for namesapce info");
        if (copy)
            ovra_named_free(copy);
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    YFW_TRC(ctx, "Setting namespace for '%s' as '%s'", node->tag ? node->tag : "", ns);
    // The tree owns and frees its own copy: the framework makes it.
    zumet s = yfw_map_datatree_add_data_ns(ctx, node, nullptr, copy);
    ovra_named_free(copy);
    if (s != 0) {
        YFW_ERR(ctx, "Unable to allocate memory for namespace");
        pf_set_message(ctx, "Unable to allocate memory for namesapce info");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    node->flags2 |= kNode2IdentityNs;
    return 0;
}

extern "C" zumet pf_util_get_l2_ethertype_matchtype(yfw_map_ctx ctx, const ondel_yfw_datatree *node, uint32_t *out)
{
    const char *v = node ? node->value : nullptr;
    YFW_TRC(ctx, "ethertype value: %s", v ? v : "(null)");
    if (!v) {
        YFW_ERR(ctx, "Received NULL data for 'ethertype' from Vesk");
        pf_set_message(ctx, "Received NULL data for 'ethertype' from Vesk");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    // The keyword, or the number an edit of policy forwarding stores.
    if (same(v, "ipv4", 300) || same(v, "2048", 300)) {
        *out = PF_ETHERTYPE_IPV4;
        return 0;
    }
    if (same(v, "ipv6", 300) || same(v, "34525", 300)) {
        *out = PF_ETHERTYPE_IPV6;
        return 0;
    }
    YFW_ERR(ctx, "Invalid data received for 'ethertype' leaf from Vesk (%s)", v);
    pf_set_message(ctx, "Unexpected data received for 'ethertype' attribute from router");
    return YFW_MAP_ERR_INVALID_VALUE;
}

const char *pf_oc_convert_ethertype(yfw_map_ctx ctx, const char *value)
{
    const char *r = nullptr;
    if (value) {
        bool name = false;
        for (size_t i = 0; i < 30 && value[i]; i++)
            if (value[i] < '0' || value[i] > '9')
                name = true;
        if (name)
            r = strcmp(value, "ETHERTYPE_IPV4") == 0 ? "2048" : strcmp(value, "ETHERTYPE_IPV6") == 0 ? "34525" : nullptr;
        else
            r = strcmp(value, "2048") == 0 ? "2048" : strcmp(value, "34525") == 0 ? "34525" : nullptr;
    }
    YFW_TRC(ctx, "ethertype '%s' converted to '%s'", value ? value : "(null)", r ? r : "(null)");
    return r;
}

extern "C" const char *pf_util_vesk_oc_protocol_value(const ondel_yfw_datatree *node)
{
    const char *v = node ? node->value : nullptr;
    if (!v)
        return "";
    if (same(v, "ipinip", 300) || same(v, "4", 300))
        return "IP_IN_IP";
    if (same(v, "41", 300))
        return "41";
    if (same(v, "gre", 300) || same(v, "47", 300))
        return "IP_GRE";
    if (same(v, "udp", 300) || same(v, "17", 300))
        return "IP_UDP";
    return "";
}

extern "C" const char *pf_util_get_vesk_afi_name(const char *name)
{
    if (same(name, "IPV4", 300))
        return "ipv4";
    if (same(name, "IPV6", 300))
        return "ipv6";
    return nullptr;
}

extern "C" const char *pf_util_get_oc_afi_name(const char *name)
{
    if (same(name, "ipv4", 300))
        return "IPV4";
    if (same(name, "ipv6", 300))
        return "IPV6";
    return nullptr;
}

const char *pf_get_dscp_name(uint32_t value)
{
    static const char *const kNames[29] = {
        "default", nullptr, nullptr, nullptr, "cs1",  "af11", "af12",  "af13",    "cs2",    "af21",
        "af22",    "af23",  "cs3",   "af31",  "af32", "af33", "cs4",   "af41",    "af42",   "af43",
        "cs5",     nullptr, nullptr, "ef",    "cs6",  nullptr, nullptr, nullptr, "cs7"};
    const uint32_t i = (value >> 1) | (value << 31);
    return i < 29 ? kNames[i] : nullptr;
}

namespace {

struct MatchKind {
    uint32_t kind, bit;
    const char *text;
};
const MatchKind kMatchKinds[] = {
    {PF_MATCH_IPV4_DSCP, 0x1, "ipv4 dscp"},
    {PF_MATCH_IPV6_DSCP, 0x2, "ipv6 dscp"},
    {PF_MATCH_PROTO, 0x4, "protocol"},
    {PF_MATCH_ETHERTYPE, 0x8, "ethertype"},
    {PF_MATCH_SRC_IPV4, 0x10, "source-address ipv4"},
    {PF_MATCH_DST_IPV4, 0x20, "ipv4 destination-address"},
    {PF_MATCH_SRC_IPV6, 0x40, "source-address ipv6"},
    {PF_MATCH_DST_IPV6, 0x80, "destination-address ipv6"},
    {PF_MATCH_SRC_PORT, 0x100, "source-port"},
    {PF_MATCH_DST_PORT, 0x200, "destination-port"},
    {PF_MATCH_SRC_MAC, 0, "source-mac"},
    {PF_MATCH_DST_MAC, 0, "destination-mac"},
};

}  // namespace

void pf_get_class_match_mask(const class_match_info_st_t *list, uint32_t count, uint32_t *mask)
{
    // A stored count beyond the list ends with the list.
    for (uint32_t i = 0; i < count && list; i++, list = list->next)
        for (const MatchKind &k : kMatchKinds)
            if (k.kind == list->match_data.value.disc)
                *mask |= k.bit;
}

const char *pf_get_match_type_str(uint32_t kind)
{
    for (const MatchKind &k : kMatchKinds)
        if (k.kind == kind)
            return k.text;
    return "Unknown";
}

const char *pf_oc_get_rule_type_str(uint32_t kind)
{
    static const char *const kNames[] = {"ethertype",          "ipv4-protocol",       "ipv4-dscp",
                                         "ipv6-protocol",      "ipv6-dscp",           "ipv4-source-ip",
                                         "ipv4-destination-ip", "ipv6-source-ip",     "ipv6-destination-ip",
                                         "source-port",        "destination-port",    "source-mac",
                                         "destination-mac"};
    return kind >= 1 && kind <= 13 ? kNames[kind - 1] : "Unknown";
}

zumet pf_class_map_read(yfw_map_ctx ctx, const char *seq, const char *policy, class_map_bg_t *rec, int *stage,
                        char *item, size_t item_size)
{
    *stage = PF_CMAP_UNREAD;
    char name[PF_NAME_MAX], enc[PF_NAME_MAX * 3];
    snprintf(name, sizeof name, "%s_%s", seq, policy);
    snprintf(item, item_size, "classmap/type/0x%x/name/%s/def", 3u, name);
    if (!pf_store_component(name, enc, sizeof enc))
        return DRAVO_ERR_NOT_FOUND;
    snprintf(item, item_size, "classmap/type/0x%x/name/%s/def", 3u, enc);
    void *buf = nullptr;
    uint32_t len = 0;
    zumet s = pf_get_item_from_dravo(ctx, item, &buf, &len);
    if (s != 0)
        return s;
    *stage = PF_CMAP_UNDECODED;
    memset(rec, 0, sizeof *rec);
    s = bag_decode(buf, len, rec, &class_map_bg_bag);
    free(buf);
    if (s != 0) {
        bag_free_indirections(rec, &class_map_bg_bag);
        return s;
    }
    *stage = PF_CMAP_DECODED;
    return 0;
}

zumet pf_class_map_free(yfw_map_ctx ctx, class_map_bg_t *rec)
{
    zumet s = bag_free_indirections(rec, &class_map_bg_bag);
    if (s != 0)
        YFW_ERR(ctx, "bag_free_indirections failed, rc(0x%x) : %s", s, zumet_strerror(s));
    return s;
}
