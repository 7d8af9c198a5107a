// Keeps a rule's class map to one address family: an incoming match is
// judged against the stored class map or, for a new rule, the rule as sent.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "dravo.h"
#include "pavonel_man.h"
#include "zumet.h"

namespace {

bool in(uint32_t k, std::initializer_list<uint32_t> set)
{
    for (uint32_t x : set)
        if (x == k)
            return true;
    return false;
}

bool known(uint32_t k)
{
    return in(k, {1, 3, 17, 34, 35, 62, 63, 64, 65, 67, 68, 89});
}

// Every ethertype range of the match is exactly {value, 0} (none: true).
bool ranges_are(const class_match_info_st_t *m, uint16_t value)
{
    const auto &a = m->match_data.value.u.ethertype.value;
    for (uint32_t i = 0; i < a.count && a.data; i++)
        if (a.data[i].min != value || a.data[i].max != 0)
            return false;
    return true;
}

bool is(const ondel_yfw_datatree *n, const char *tag) { return n->tag && strcmp(n->tag, tag) == 0; }

// Judges one stored entry of kind k against the incoming kind: true when
// accepted; *conflict is set for the refusals traced as conflicts.
bool judge(uint32_t in_kind, const class_match_info_st_t *m, uint32_t mask, const char *eth, bool *conflict)
{
    const uint32_t k = m->match_data.value.disc;
    *conflict = false;
    const bool v4 = in(in_kind, {2, 3, 6, 7}), v6 = in(in_kind, {4, 5, 8, 9});
    if (in_kind == PF_RULE_ETHERTYPE) {
        const bool e4 = eth && strcmp(eth, "2048") == 0, e6 = eth && strcmp(eth, "34525") == 0;
        if (in(k, {34, 35, 67, 68}))
            return true;
        if (in(k, {1, 62, 63}))
            return e4;
        if (in(k, {3, 64, 65}))
            return e6;
        if (k == PF_MATCH_ETHERTYPE)
            return (e4 && ranges_are(m, 2048)) || (e6 && ranges_are(m, 34525));
        return false;
    }
    if (v4 || v6) {
        if (in(k, {17, 34, 35, 67, 68}))
            return true;
        if (in(k, {1, 62, 63})) {
            *conflict = v6;
            return v4;
        }
        if (in(k, {3, 64, 65})) {
            *conflict = v4;
            return v6;
        }
        if (k == PF_MATCH_ETHERTYPE) {
            const bool proto_needed = in_kind == PF_RULE_IPV4_PROTOCOL || in_kind == PF_RULE_IPV6_PROTOCOL;
            if (proto_needed && !(mask & 0x4))
                return false;
            return ranges_are(m, v4 ? 2048 : 34525);
        }
        return false;
    }
    return known(k);
}

// True when every stored match admits the incoming one.
bool pf_oc_validate_matches(yfw_map_ctx ctx, uint32_t in_kind, const char *cname, const class_match_info_st_t *list,
                            uint32_t count, const char *eth)
{
    YFW_TRC(ctx, "Start");
    uint32_t mask = 0;
    pf_get_class_match_mask(list, count, &mask);
    YFW_TRC(ctx, "Class '%s' contains match-types : 0x%x", cname, mask);
    bool ok = true;
    // A stored count beyond the list ends with the list.
    for (uint32_t i = 0; i < count && list && ok; i++, list = list->next) {
        const uint32_t k = list->match_data.value.disc;
        bool conflict = false;
        if (in_kind < 1 || in_kind > 13) {
            YFW_ERR(ctx, "Incoming OC rule contains invalid match (%u)", in_kind);
            ok = false;
        } else if (!known(k)) {
            YFW_ERR(ctx, "Existing Vesk class-map '%s' contains invalid match type : %u", cname, k);
            ok = false;
        } else if (!judge(in_kind, list, mask, eth, &conflict)) {
            if (conflict)
                YFW_ERR(ctx, "Existing Vesk class-map '%s' contains match type '%s' that conflicts with incoming match "
                        "type '%s'",
                        cname, pf_get_match_type_str(k), pf_oc_get_rule_type_str(in_kind));
            ok = false;
        }
        if (!ok)
            YFW_ERR(ctx, "Class-map '%s' : Incoming match '%s' is not supported with existing match '%s'", cname,
                    pf_oc_get_rule_type_str(in_kind), pf_get_match_type_str(k));
    }
    YFW_TRC(ctx, "End");
    return ok;
}

zumet l2_config_chain(yfw_map_ctx ctx, const ondel_yfw_datatree *config, uint32_t *set)
{
    for (uint32_t i = 0; i < pf_children(config); i++) {
        const ondel_yfw_datatree *c = &config->children[i];
        if (!c->tag) {
            YFW_ERR(ctx, "No tag is available");
            return YFW_MAP_ERR_NO_CHILDREN;
        }
        if (!is(c, "ethertype"))
            continue;
        if (!c->value) {
            YFW_ERR(ctx, "ethertype leaf is NULL when traversing OC l2 chain");
            pf_set_message(ctx, "Could not extract ethertype data from OC request");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        const char *e = pf_oc_convert_ethertype(ctx, c->value);
        if (!e) {
            pf_set_message(ctx, "Ethertype value is NULL or unsupported");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        *set |= strcmp(e, "2048") == 0 ? PF_OC_REQ_AF_IPV4 : PF_OC_REQ_AF_IPV6;
    }
    return 0;
}

}  // namespace

zumet pf_validate_oc_req_ipv4_or_ipv6_config_chain(yfw_map_ctx ctx, const ondel_yfw_datatree *config, int *protocol)
{
    for (uint32_t i = 0; i < pf_children(config); i++) {
        const ondel_yfw_datatree *c = &config->children[i];
        if (!c->tag) {
            YFW_ERR(ctx, "No tag is available");
            return YFW_MAP_ERR_NO_CHILDREN;
        }
        if (!is(c, "protocol"))
            continue;
        if (!c->value) {
            YFW_ERR(ctx, "protocol leaf is NULL when traversing OC ipv4 or ipv6 chain");
            pf_set_message(ctx, "Could not extract protocol data from OC request");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        *protocol = 1;
    }
    return 0;
}

zumet pf_validate_oc_req_params(yfw_map_ctx ctx, const ondel_yfw_datatree *node, uint32_t *af)
{
    const ondel_yfw_datatree *rule = pf_util_find_ancestor_node(ctx, node, "rule");
    uint32_t set = 0;
    bool l2 = false;
    int protocol = 0;
    const char *seq = "";
    zumet s = 0;
    for (uint32_t i = 0; i < pf_children(rule) && s == 0; i++) {
        const ondel_yfw_datatree *c = &rule->children[i];
        if (!c->tag) {
            YFW_ERR(ctx, "No tag is available");
            s = YFW_MAP_ERR_NO_CHILDREN;
            break;
        }
        if (is(c, "sequence-id")) {
            seq = c->value ? c->value : "";
        } else if (is(c, "ipv4") || is(c, "ipv6") || is(c, "l2")) {
            for (uint32_t j = 0; j < pf_children(c) && s == 0; j++) {
                const ondel_yfw_datatree *g = &c->children[j];
                if (!g->tag) {
                    YFW_ERR(ctx, "No tag is available");
                    s = YFW_MAP_ERR_NO_CHILDREN;
                } else if (is(g, "config")) {
                    s = is(c, "l2") ? l2_config_chain(ctx, g, &set)
                                    : pf_validate_oc_req_ipv4_or_ipv6_config_chain(ctx, g, &protocol);
                }
            }
            if (is(c, "ipv4"))
                set |= PF_OC_REQ_AF_IPV4;
            else if (is(c, "ipv6"))
                set |= PF_OC_REQ_AF_IPV6;
            else
                l2 = true;
        }
    }
    if (s != 0)
        return s;
    if ((set == PF_OC_REQ_AF_IPV4 || set == PF_OC_REQ_AF_IPV6) && !(l2 && protocol)) {
        YFW_TRC(ctx, "Rule '%s' is of type 0x%x", seq, set);
        if (af)
            *af = set;
        return 0;
    }
    YFW_ERR(ctx, "Rule '%s' contains conflicting matches: 0x%x", seq, set);
    pf_set_message(ctx, "Incoming OC rule contains conflicting matches");
    return YFW_MAP_ERR_INVALID_VALUE;
}

zumet pf_validate_oc_input(yfw_map_ctx ctx, const ondel_yfw_datatree *node, uint32_t kind)
{
    YFW_TRC(ctx, "Start");
    const char *policy = pf_key(ctx, PF_POLICY_LIST, "policy-id");
    const char *seq = pf_key(ctx, PF_RULE_LIST, "sequence-id");
    YFW_TRC(ctx, "Incoming policy '%s', rule '%s'", policy ? policy : "(null)", seq ? seq : "(null)");
    if (!policy || !seq) {
        YFW_ERR(ctx, "One of the input request params is NULL");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    const char *eth = nullptr;
    if (kind == PF_RULE_ETHERTYPE) {
        eth = pf_oc_convert_ethertype(ctx, node ? node->value : nullptr);
        if (!eth) {
            pf_set_message(ctx, "Ethertype value unsupported");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
    }
    zumet s = DRAVO_ERR_NOT_FOUND;
    if (ctx->request->request_msg->kind != YFW_MAP_REQ_COPY) {
        class_map_bg_t rec;
        int stage = PF_CMAP_UNREAD;
        char item[PF_NAME_MAX * 4];
        s = pf_class_map_read(ctx, seq, policy, &rec, &stage, item, sizeof item);
        if (stage == PF_CMAP_UNDECODED) {
            YFW_ERR(ctx, "class-map bag_decode for '%s' failed, rc(0x%x) : %s", item, s, zumet_strerror(s));
            return s;
        }
        if (s != 0 && s != DRAVO_ERR_NOT_FOUND) {
            YFW_ERR(ctx, "Failed to get '%s' from Dravo, rc(0x%x) : %s", seq, s, zumet_strerror(s));
            return s;
        }
        if (stage == PF_CMAP_DECODED) {
            char cname[PF_NAME_MAX];
            snprintf(cname, sizeof cname, "%s_%s", seq, policy);
            if (rec.type != 3) {
                pf_set_message(ctx, "Existing class-map (rule) is not of type 'traffic'");
                s = YFW_MAP_ERR_INVALID_VALUE;
            } else if (!rec.match_infop) {
                pf_set_message(ctx, "class-map contains no matches");
                s = YFW_MAP_ERR_INVALID_VALUE;
            } else if (!pf_oc_validate_matches(ctx, kind, cname, rec.match_infop, rec.match_count, eth)) {
                YFW_ERR(ctx, "Rule '%s' contains incoming match '%s' which is not supported with one of the existing "
                        "matches",
                        seq, pf_oc_get_rule_type_str(kind));
                pf_set_message(ctx, "Incoming match is not supported with existing match");
                s = YFW_MAP_ERR_INVALID_VALUE;
            }
            pf_class_map_free(ctx, &rec);
            return s;
        }
    }
    s = pf_validate_oc_req_params(ctx, node, nullptr);
    if (s != 0)
        YFW_ERR(ctx, "Failed to validate request: matches for sequence-id '%s' in policy '%s' failed due to "
                "address-family conflicts",
                seq, policy);
    return s;
}

int pf_is_match_last_af_type(yfw_map_ctx ctx)
{
    const char *policy = pf_key(ctx, PF_POLICY_LIST, "policy-id");
    const char *seq = pf_key(ctx, PF_RULE_LIST, "sequence-id");
    if (!policy || !seq)
        return 0;
    class_map_bg_t rec;
    int stage = PF_CMAP_UNREAD;
    char item[PF_NAME_MAX * 4];
    zumet s = pf_class_map_read(ctx, seq, policy, &rec, &stage, item, sizeof item);
    if (stage != PF_CMAP_DECODED) {
        YFW_ERR(ctx, "Failed to get '%s' from Dravo, rc(0x%x) : %s", seq, s, zumet_strerror(s));
        return 0;
    }
    uint32_t determining = 0;
    bool dependent = false;
    if (rec.type == 3 && rec.match_infop) {
        uint32_t mask = 0;
        pf_get_class_match_mask(rec.match_infop, rec.match_count, &mask);
        YFW_TRC(ctx, "Policy %s contains %d matches", policy, (int)rec.match_count);
        const class_match_info_st_t *m = rec.match_infop;
        // A stored count beyond the list ends with the list.
        for (uint32_t i = 0; i < rec.match_count && m; i++, m = m->next) {
            const uint32_t k = m->match_data.value.disc;
            if (in(k, {1, 3, 62, 63, 64, 65, 89}))
                determining++;
            else if (in(k, {34, 35, 67, 68}))
                dependent = true;
        }
    }
    pf_class_map_free(ctx, &rec);
    return dependent && determining <= 1 ? 1 : 0;
}

zumet pf_get_class_map_af_type(yfw_map_ctx ctx, const char *seq, const char *policy,
                               const class_match_info_st_t *list, uint32_t count, uint32_t *af)
{
    uint32_t mask = 0;
    pf_get_class_match_mask(list, count, &mask);
    zumet s = 0;
    uint32_t r = 0;
    if (mask & 0x1)
        r = PF_VESK_AF_IPV4;
    else if (mask & 0x2)
        r = PF_VESK_AF_IPV6;
    else if (mask & 0x30)
        r = PF_VESK_AF_IPV4;
    else if (mask & 0xc0)
        r = PF_VESK_AF_IPV6;
    else if (mask & 0x8) {
        const class_match_info_st_t *m = list;
        for (uint32_t i = 0; i < count && m && m->match_data.value.disc != PF_MATCH_ETHERTYPE; i++)
            m = m->next;
        if (m && ranges_are(m, 2048))
            r = PF_VESK_AF_IPV4;
        else if (m && ranges_are(m, 34525))
            r = PF_VESK_AF_IPV6;
        else {
            YFW_ERR(ctx, "Unsupported ethertype value encountered");
            pf_set_message(ctx, "Class-map contains unsupported ethertype value");
            s = YFW_MAP_ERR_INVALID_VALUE;
        }
    } else {
        YFW_ERR(ctx, "Class-map '%s_%s' contains unsupported match types: 0x%x", seq ? seq : "",
                policy ? policy : "", mask);
        pf_set_message(ctx, "Class-map from Vesk contains unsupported match types");
        s = YFW_MAP_ERR_INVALID_VALUE;
    }
    if (s == 0)
        *af = r;
    YFW_TRC(ctx, "End");
    return s;
}

const char *pf_oc_ethertype_native_name(const char *number)
{
    if (number && strnlen(number, 301) <= 300) {
        if (strcmp(number, "2048") == 0)
            return "ipv4";
        if (strcmp(number, "34525") == 0)
            return "ipv6";
    }
    return nullptr;
}
