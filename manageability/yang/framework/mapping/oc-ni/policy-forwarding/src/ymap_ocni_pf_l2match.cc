// Ethertype, DSCP, protocol and MAC leaves of a rule to class-map matches.
// A written protocol replaces the stored one; a DSCP set deleted without a
// value takes every stored DSCP value of its family.
#include <stdio.h>
#include <string.h>

#include <string>

#include "pavonel_man.h"

namespace {

bool name_like(const char *v)
{
    if (!*v)
        return false;
    for (size_t i = 0; i < 30 && v[i]; i++)
        if (v[i] < '0' || v[i] > '9')
            return true;
    return false;
}

const char *pf_oc_protocol_to_protocol_fn(yfw_map_ctx ctx, const ondel_yfw_datatree *src)
{
    const char *v = src->value, *r = nullptr;
    if (v) {
        if (name_like(v))
            r = strcmp(v, "IP_IN_IP") == 0 ? "4" : strcmp(v, "IP_GRE") == 0 ? "47" : strcmp(v, "IP_UDP") == 0 ? "17"
                                                                                                              : nullptr;
        else
            for (const char *n : {"4", "17", "41", "47"})
                if (strcmp(v, n) == 0)
                    r = n;
    }
    YFW_TRC(ctx, "protocol '%s' converted to '%s'", v ? v : "(null)", r ? r : "(null)");
    return r;
}

const char *pf_oc_protocol_native_name(const char *number)
{
    if (!number)
        return nullptr;
    static const struct {
        const char *num, *name;
    } kNames[] = {{"4", "ipinip"}, {"17", "udp"}, {"41", "41"}, {"47", "gre"}};
    for (const auto &n : kNames)
        if (strcmp(number, n.num) == 0)
            return n.name;
    return nullptr;
}

zumet oper_refused(yfw_map_ctx ctx)
{
    pf_set_message(ctx, "Oper requests not supported!");
    return YFW_MAP_ERR_INVALID_VALUE;
}

zumet last_af(yfw_map_ctx ctx, const char *log, const char *msg)
{
    YFW_ERR(ctx, "%s", log);
    pf_set_message(ctx, msg);
    return YFW_MAP_ERR_INVALID_VALUE;
}

zumet ethertype(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    const char *num = pf_oc_convert_ethertype(ctx, src->value);
    const char *path = PF_MATCH "ethertype";
    if (pf_is_read(ctx))
        return pf_is_get_oper(ctx) ? oper_refused(ctx) : pf_add(ctx, out, path, num, nullptr, 0);
    if (yfw_map_is_request_delete(src)) {
        if (pf_is_match_last_af_type(ctx)) {
            const char *t = "l2 ethertype deletion is not allowed since this is the last afi determining match";
            return last_af(ctx, t, t);
        }
        return pf_add(ctx, out, path, pf_oc_ethertype_native_name(num), src, 0);
    }
    if (!num) {
        pf_set_message(ctx, "Ethertype value is NULL or unsupported");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    zumet s = pf_validate_oc_input(ctx, src, PF_RULE_ETHERTYPE);
    return s != 0 ? s : pf_add(ctx, out, path, num, src, 0);
}

struct Family {
    bool v6;
    const char *dscp_leaf;
    uint32_t dscp_kind, dscp_rule, proto_rule;
    const char *number, *keyword;
    const char *dscp_log, *dscp_msg, *proto_log, *proto_msg;
};

const Family kV4 = {false, PF_MATCH "ipv4-dscp", PF_MATCH_IPV4_DSCP, PF_RULE_IPV4_DSCP, PF_RULE_IPV4_PROTOCOL, "2048",
                    "ipv4", "ipv4 dscpset deletion is not allowed",
                    "ipv4 dscpset deletion is not allowedsince this is the last af determining match",
                    "ipv4 protocol deletion is not allowed",
                    "ipv4 protocol deletion is not allowedsince this is the last af determining match"};
const Family kV6 = {true, PF_MATCH "ipv6-dscp", PF_MATCH_IPV6_DSCP, PF_RULE_IPV6_DSCP, PF_RULE_IPV6_PROTOCOL, "34525",
                    "ipv6", "ipv6 dscpset deletion is not allowed", "ipv6 dscpset deletion is not allowed",
                    "ipv6 protocol deletion is not allowed", "ipv6 protocol deletion is not allowed"};

zumet dscpset(yfw_map_ctx ctx, const Family &f, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    if (pf_is_read(ctx))
        return pf_add(ctx, out, f.dscp_leaf, src->value, nullptr, 0);
    if (!yfw_map_is_request_delete(src)) {
        zumet s = pf_validate_oc_input(ctx, src, f.dscp_rule);
        return s != 0 ? s : pf_add(ctx, out, f.dscp_leaf, src->value, src, 1);
    }
    if (pf_is_match_last_af_type(ctx))
        return last_af(ctx, f.dscp_log, f.dscp_msg);
    if (src->value)
        return pf_add(ctx, out, f.dscp_leaf, src->value, src, 1);
    class_map_bg_t rec;
    bool have = false;
    zumet s = pf_class_map_load(ctx, true, true, &rec, &have);
    if (s != 0 || !have)
        return s;
    // Every stored entry of the family, for IPv6 as for IPv4.
    const class_match_info_st_t *m = rec.match_infop;
    for (uint32_t i = 0; i < rec.match_count && m && s == 0; i++, m = m->next) {
        if (m->match_data.value.disc != f.dscp_kind)
            continue;
        const auto &arr = f.v6 ? m->match_data.value.u.ipv6_dscp.value : m->match_data.value.u.ipv4_dscp.value;
        for (uint32_t j = 0; j < arr.count && arr.data && s == 0; j++) {
            char t[256];
            const char *name = (m->flags & 4) ? pf_get_dscp_name(arr.data[j].min) : nullptr;
            if (name)
                snprintf(t, sizeof t, "%s", name);
            else
                snprintf(t, sizeof t, "%u", arr.data[j].min);
            s = pf_add(ctx, out, f.dscp_leaf, t, src, 1);
        }
    }
    zumet r = pf_class_map_free(ctx, &rec);
    return s != 0 ? s : r;
}

// The removal of the stored protocol match: its family keyword and the
// keyword of its first mapped value.
zumet remove_stored_protocol(yfw_map_ctx ctx, const Family &f, const class_map_bg_t &rec,
                             const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    const class_match_info_st_t *m = rec.match_infop;
    for (uint32_t i = 0; i < rec.match_count && m && m->match_data.value.disc != PF_MATCH_PROTO; i++)
        m = m->next;
    if (!m || m->match_data.value.disc != PF_MATCH_PROTO)
        return 0;
    zumet s = pf_add(ctx, out, PF_MATCH "ethertype", f.keyword, src, 0);
    const auto &arr = m->match_data.value.u.proto.value;
    for (uint32_t j = 0; j < arr.count && arr.data && s == 0; j++) {
        char n[8];
        snprintf(n, sizeof n, "%u", arr.data[j].min & 0xffu);
        if (const char *k = pf_oc_protocol_native_name(n))
            return pf_add(ctx, out, PF_MATCH "protocol", k, src, 0);
    }
    return s;
}

zumet protocol(yfw_map_ctx ctx, const Family &f, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    const char *num = pf_oc_protocol_to_protocol_fn(ctx, src);
    if (pf_is_read(ctx)) {
        zumet s = pf_add(ctx, out, "/policy-manager/class-maps/class-map/class-map-mode-match-all", num ? "" : nullptr,
                         nullptr, 0);
        if (s == 0)
            s = pf_add(ctx, out, PF_MATCH "ethertype", num ? f.number : nullptr, nullptr, 0);
        return s != 0 ? s : pf_add(ctx, out, PF_MATCH "protocol", num, nullptr, 0);
    }
    class_map_bg_t rec;
    bool have = false;
    zumet s = 0;
    if (yfw_map_is_request_delete(src)) {
        if (pf_is_match_last_af_type(ctx))
            return last_af(ctx, f.proto_log, f.proto_msg);
        if (num) {
            s = pf_add(ctx, out, PF_MATCH "ethertype", f.keyword, src, 0);
            return s != 0 ? s : pf_add(ctx, out, PF_MATCH "protocol", pf_oc_protocol_native_name(num), src, 0);
        }
        s = pf_class_map_load(ctx, true, true, &rec, &have);
        if (s != 0 || !have)
            return s;
        s = remove_stored_protocol(ctx, f, rec, src, out);
        zumet r = pf_class_map_free(ctx, &rec);
        return s != 0 ? s : r;
    }
    if (!num || (f.v6 && strcmp(num, "41") == 0)) {
        if (f.v6)
            YFW_ERR(ctx, "Invalid protocol entered: '%s'", num ? num : "(null)");
        pf_set_message(ctx, "Invalid or unsupported protocol");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    s = pf_validate_oc_input(ctx, src, f.proto_rule);
    if (s != 0)
        return s;
    pf_set_op(src, YFW_MAP_OP_REMOVE);
    s = pf_class_map_load(ctx, false, false, &rec, &have);
    if (s != 0)
        return s;
    if (have) {
        s = remove_stored_protocol(ctx, f, rec, src, out);
        zumet r = pf_class_map_free(ctx, &rec);
        if (s == 0)
            s = r;
        if (s != 0)
            return s;
    }
    pf_set_op(src, YFW_MAP_OP_MERGE);
    s = pf_add(ctx, out, PF_MATCH "ethertype", f.number, src, 1);
    return s != 0 ? s : pf_add(ctx, out, PF_MATCH "protocol", num, src, 1);
}

zumet mac(yfw_map_ctx ctx, bool source, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    const char *path = source ? PF_MATCH "source-mac" : PF_MATCH "destination-mac";
    if (pf_is_read(ctx)) {
        YFW_TRC(ctx, "Get config...");
        return pf_is_get_oper(ctx) ? oper_refused(ctx) : pf_add(ctx, out, path, src->value, nullptr, 0);
    }
    if (yfw_map_is_request_delete(src)) {
        YFW_TRC(ctx, "Delete config...");
        return pf_add(ctx, out, path, src->value, src, 0);
    }
    YFW_TRC(ctx, "Merge/Create config...");
    if (!src->value) {
        pf_set_message(ctx, source ? "Source-mac value is NULL" : "Destination-mac value is NULL");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    zumet s = pf_validate_oc_input(ctx, src, source ? PF_RULE_SOURCE_MAC : PF_RULE_DESTINATION_MAC);
    return s != 0 ? s : pf_add(ctx, out, path, src->value, src, 0);
}

zumet dscp4(yfw_map_ctx c, const ondel_yfw_datatree *n, ondel_yfw_datatree *o) { return dscpset(c, kV4, n, o); }
zumet dscp6(yfw_map_ctx c, const ondel_yfw_datatree *n, ondel_yfw_datatree *o) { return dscpset(c, kV6, n, o); }
zumet proto4(yfw_map_ctx c, const ondel_yfw_datatree *n, ondel_yfw_datatree *o) { return protocol(c, kV4, n, o); }
zumet proto6(yfw_map_ctx c, const ondel_yfw_datatree *n, ondel_yfw_datatree *o) { return protocol(c, kV6, n, o); }
zumet smac(yfw_map_ctx c, const ondel_yfw_datatree *n, ondel_yfw_datatree *o) { return mac(c, true, n, o); }
zumet dmac(yfw_map_ctx c, const ondel_yfw_datatree *n, ondel_yfw_datatree *o) { return mac(c, false, n, o); }

}  // namespace

#define PF_L2_CB(name, fn) PF_TAGGED_CB(name, fn(ctx, node, out))
PF_L2_CB(pf_oc_vesk_policy_l2_ethertype, ethertype)
PF_L2_CB(pf_oc_vesk_ipv4_dscpset, dscp4)
PF_L2_CB(pf_oc_vesk_ipv6_dscpset, dscp6)
PF_L2_CB(pf_oc_vesk_policy_ipv4_protocol, proto4)
PF_L2_CB(pf_oc_vesk_policy_ipv6_protocol, proto6)
PF_L2_CB(pf_oc_vesk_policy_rule_l2_source_mac, smac)
PF_L2_CB(pf_oc_vesk_policy_rule_l2_destination_mac, dmac)
