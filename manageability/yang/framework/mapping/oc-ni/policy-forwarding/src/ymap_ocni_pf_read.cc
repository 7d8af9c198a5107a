// Native policy maps and class maps read back as the policies and rules of
// network instance "DEFAULT". A class map or policy-map rule named
// "<sequence-id>_<policy-id>" is stitched to its OpenConfig rule, which is
// left current for the match and action leaves that follow.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pavonel_man.h"
#include "zumet.h"

namespace {

// Each native node is turned into output by its own callback. One makes the network instance and
// the policies container, one adds a policy entry by name, and one passes a class map or
// policy-map rule to stitch, which finds or makes the instance, the policy and the rule in that
// order. Entries are searched for before they are made, so a policy can be met first by policy_map
// or first by stitch and still end up as one entry. The state handed on is in the context: the
// rule node in plist and a trim path for the rule list. Output is written for configuration reads
// only.
const char kOcNs[] = "http://openconfig.net/yang/network-instance";
const char kNi[] = "/network-instances/network-instance";
const char kPolicy[] = "/network-instances/network-instance/policy-forwarding/policies/policy";
const char kRule[] = "/network-instances/network-instance/policy-forwarding/policies/policy/rules/rule";
const char kPmapList[] = "/policy-manager/policy-maps/policy-map";
const char kCmapList[] = "/policy-manager/class-maps/class-map";

// A plain get counts as a configuration read unless pf_is_get_oper claims it; a get-config counts
// without that test. For other request kinds the callers return 0 and leave the output tree alone.
bool config_read(yfw_map_ctx ctx)
{
    const uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || (k == YFW_MAP_REQ_GET && !pf_is_get_oper(ctx));
}

// Fixes the namespace for the calls below. The value is null for lists and containers, and list is
// 1 for a list entry. With YFW_MAP_PATH_TRIM the tree is a node inside the output and not its
// root, so a matching trim path has to be copied into the context first and freed afterwards.
zumet oc_add(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *value,
             ondel_yfw_datatree **made, int list, int flags)
{
    return yfw_map_datatree_add_path_flagged(ctx, tree, path, kOcNs, value, nullptr, made, list, flags);
}

// Network instance "DEFAULT" of the output tree, made when missing.
zumet default_instance(yfw_map_ctx ctx, ondel_yfw_datatree *out, ondel_yfw_datatree **ni, bool stitch)
{
    // Status and node are both tested, so a search that reports success without a node still goes
    // on to create one. This relies on the callers passing a pointer that starts out null.
    if (yfw_map_search_list(ctx, out, ni, kNi, "DEFAULT", "name", kOcNs) == 0 && *ni) {
        // Found, it is made the current entry, so that paths below it land there.
        yfw_map_search_or_add_list(ctx, out, ni, kNi, "DEFAULT", "name", kOcNs);
        if (stitch)
            YFW_TRC(ctx, "network-instance: '%s' found on high model", "DEFAULT");
        else
            YFW_TRC(ctx, "network-instance: '%s' found in OC tree", "DEFAULT");
        return 0;
    }
    if (stitch)
        YFW_TRC(ctx, "### Creating network-instance: '%s'", "DEFAULT");
    // The entry comes first, then its key, then the config copy of the key. Each step runs only if
    // the one before it worked, and the first failure is what the caller gets.
    zumet s = oc_add(ctx, out, kNi, nullptr, ni, 1, 8);
    if (s == 0)
        s = oc_add(ctx, out, "/network-instances/network-instance/name", "DEFAULT", nullptr, 0, 0);
    if (s == 0)
        s = oc_add(ctx, out, "/network-instances/network-instance/config/name", "DEFAULT", nullptr, 0, 0);
    return s;
}

// Tells whether a rule redirects into a VRF, by looking for the vrf leaf under ipv4 and then ipv6;
// the first hit ends the search. For policy "P1" and class "10_P1" the first path is
// /policy-map[name=P1][type=pbr]/policy-map-rule[class-name=10_P1][class-type=traffic]/pbr-redirect/ipv4/vrf.
int pf_is_pbr_redirect_configured(yfw_map_ctx ctx, const char *policy, const char *cname)
{
    const ondel_yfw_datatree *maps = yfw_map_get_node(ctx, "/policy-manager", "policy-maps");
    for (const char *family : {"ipv4", "ipv6"}) {
        yfw_map_node_operation op;
        // Cleared in each round, so that nothing from the ipv4 lookup is carried into the ipv6
        // one.
        memset(&op, 0, sizeof op);
        op.node = const_cast<ondel_yfw_datatree *>(maps);
        op.tree_op = YFW_MAP_TREE_LOOKUP;
        op.node_type = YFW_MAP_NODE_LEAF;
        __strcpy_to_buf(sizeof op.ns, op.ns, pf_ns());
        snprintf(op.xpath, sizeof op.xpath,
                 "/policy-map[name=%s][type=pbr]/policy-map-rule[class-name=%s][class-type=traffic]/pbr-redirect/%s/vrf",
                 policy, cname, family);
        // Without a policy-maps node no lookup is made and an error status stands in for it, so
        // the answer is 0 as for a rule without redirect.
        zumet s = maps ? yfw_map_tree_xpath_operations(ctx, &op) : YFW_MAP_ERR_NO_CHILDREN;
        if (s == 0) {
            // The IPv4 line opens with a blank, the IPv6 one does not.
            if (family[3] == '4')
                YFW_TRC(ctx, " %s : xpath(%s), trim_path(%s), operation(%d)", __func__, op.xpath, "", (int)op.tree_op);
            else
                YFW_TRC(ctx, "%s : xpath(%s), trim_path(%s), operation(%d)", __func__, op.xpath, "", (int)op.tree_op);
            return 1;
        }
        // A miss is logged and not returned. A rule with no redirect at all therefore logs two
        // error lines, one for each family, before the answer 0.
        YFW_ERR(ctx, "%s", zumet_strerror(s));
    }
    return 0;
}

// True when a flagged child tagged tag of n holds a flagged child "name"
// of value name (policy-map entries below policy-maps).
bool low_model_has(const ondel_yfw_datatree *pm, const char *policy, zumet *s)
{
    // The policy-maps node is found first, then its policy-map entries are searched. On failure *s
    // names the step that missed: 1 for no policy-maps node, 2 for no entry of that name. On
    // success it is not written.
    const ondel_yfw_datatree *maps = nullptr;
    for (uint32_t i = 0; i < pf_children(pm) && !maps; i++)
        if ((pm->children[i].flags & YFW_NODE_TAG) && pm->children[i].tag &&
            strcmp(pm->children[i].tag, "policy-maps") == 0)
            maps = &pm->children[i];
    if (!maps) {
        *s = 1;
        return false;
    }
    for (uint32_t i = 0; i < pf_children(maps); i++) {
        const ondel_yfw_datatree *e = &maps->children[i];
        // The flag and the null test come before strcmp, since a child may carry no tag; the same
        // order is kept for the name leaf below.
        if (!(e->flags & YFW_NODE_TAG) || !e->tag || strcmp(e->tag, "policy-map") != 0)
            continue;
        for (uint32_t j = 0; j < pf_children(e); j++) {
            const ondel_yfw_datatree *k = &e->children[j];
            if ((k->flags & YFW_NODE_TAG) && k->tag && strcmp(k->tag, "name") == 0 && k->value &&
                yfw_map_do_these_match(k->value, policy))
                return true;
        }
    }
    *s = 2;
    return false;
}

// Serves both sources of rules: list and key say where the class name is read from. A missing
// class name gives 0. A name that does not fit, or whose policy is not found, gives
// YFW_MAP_HANDLED, and these checks all come before out is touched. Failures of the tree calls are
// returned as they are.
zumet stitch(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const char *list,
             const char *key)
{
    const char *pmap = pf_key(ctx, kPmapList, "name");
    const char *cname = pf_key(ctx, list, key);
    YFW_TRC(ctx, "Vesk Resp Tree: policy:'%s', class:'%s'", pmap ? pmap : "(null)", cname ? cname : "(null)");
    if (!cname)
        return 0;
    // The first underscore is the divider, so a policy id may contain more of them: "10_my_policy"
    // gives sequence id "10" and policy "my_policy". A name with no underscore, or with nothing
    // after it, is refused.
    const char *us = strchr(cname, '_');
    if (!us || !us[1]) {
        YFW_ERR(ctx, "Failed to extract policy_name from class-map:'%s'", cname);
        return YFW_MAP_HANDLED;
    }
    const std::string policy = us + 1;
    const std::string seq(cname, us - cname);
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failed conversion.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = seq.size() < 1000 ? strtoull(seq.c_str(), &end, 10) : 0;
    // The bound is the largest 32-bit unsigned value: 4294967295 passes and 4294967296 is refused.
    // An overlong text is not converted and leaves end null, so it has to return here, before end
    // is used below.
    if (seq.size() >= 1000 || errno || v > 4294967295ull) {
        YFW_ERR(ctx, "sequence-id:'%s' conversion failed, errno:%d. policy_name:'%s', class-map:'%s', seqid:%lu",
                seq.c_str(), errno, policy.c_str(), cname, (unsigned long)v);
        return YFW_MAP_HANDLED;
    }
    // strtoull takes a sign or a leading blank, so the first character is looked at as well. End
    // still at the start means that no digits were read, as for "_P1" or "abc_P1".
    if (end == seq.c_str() || seq.empty() || seq[0] == '-' || seq[0] == '+' || seq[0] == ' ') {
        YFW_ERR(ctx, "sequence-id:'%s' contains unexpected characters. policy_name:'%s', class-map:'%s', seqid:%lu",
                seq.c_str(), policy.c_str(), cname, (unsigned long)v);
        return YFW_MAP_HANDLED;
    }
    YFW_TRC(ctx, "Sanitized data. policy_name:'%s', sequence_id:'%s'", policy.c_str(), seq.c_str());
    // A policy-map rule has its policy map among the request's keys, so the name is compared
    // directly, over at most 64 characters. A class map is not inside a policy map, so its policy
    // is looked for in the native data instead.
    if (strcmp(list, kCmapList) != 0) {
        if (!pmap || strncmp(pmap, policy.c_str(), 64) != 0) {
            YFW_ERR(ctx,
                    "Policy-map name mismatch between Vesk and OC. Vesk policy-name:'%s', policy-map:'%s' "
                    "class-map:'%s'",
                    policy.c_str(), pmap ? pmap : "(null)", cname);
            return YFW_MAP_HANDLED;
        }
    } else {
        // The policy-manager node is three levels up; a shallower walk has
        // none, and the class map is left out.
        const yfw_map_request *r = ctx->request;
        const ondel_yfw_datatree *pm = r->node_data_count >= 3 ? r->node_data[r->node_data_count - 3].node : nullptr;
        zumet why = 0;
        if (!pm || !low_model_has(pm, policy.c_str(), &why)) {
            if (!pm || why == 1)
                YFW_ERR(ctx, "policy_name: %s not found in low model", policy.c_str());
            else
                YFW_ERR(ctx, "policy_name:'%s' not found on low model", policy.c_str());
            return YFW_MAP_HANDLED;
        }
    }
    YFW_TRC(ctx, "policy_name: %s found on low model", policy.c_str());
    ondel_yfw_datatree *ni = nullptr;
    zumet s = default_instance(ctx, out, &ni, true);
    if (s != 0)
        return s;
    // Worked out before the policy search because both branches below write it.
    const char *type = pf_is_pbr_redirect_configured(ctx, policy.c_str(), cname) ? "VRF_SELECTION_POLICY" : "PBR_POLICY";
    ondel_yfw_datatree *pol = nullptr;
    if (yfw_map_search_list(ctx, ni, &pol, "/policy-forwarding/policies/policy", policy.c_str(), "policy-id", kOcNs) !=
            0 ||
        !pol) {
        YFW_TRC(ctx, "### Creating policy: '%s'", policy.c_str());
        // The paths are written in full but added at ni, so the part up to the network instance
        // has to be trimmed.
        yfw_map_copy_trim_path_list_ctx(ctx, kNi);
        s = oc_add(ctx, ni, kPolicy, nullptr, &pol, 1, YFW_MAP_PATH_TRIM);
        if (s == 0)
            s = oc_add(ctx, ni, std::string(kPolicy).append("/policy-id").c_str(), policy.c_str(), nullptr, 0,
                       YFW_MAP_PATH_TRIM);
        if (s == 0)
            s = oc_add(ctx, ni, std::string(kPolicy).append("/config/policy-id").c_str(), policy.c_str(), nullptr, 0,
                       YFW_MAP_PATH_TRIM);
        if (s == 0)
            s = oc_add(ctx, ni, std::string(kPolicy).append("/config/type").c_str(), type, nullptr, 0,
                       YFW_MAP_PATH_TRIM);
        // Freed before the status is tested, so that the error return does not leave the trim path
        // set.
        yfw_map_free_trim_path_list_ctx(ctx);
        if (s != 0)
            return s;
    } else {
        YFW_TRC(ctx, "### policy: '%s' exists", policy.c_str());
        // The found policy is made current, for the paths written below it.
        yfw_map_search_or_add_list(ctx, ni, &pol, "/policy-forwarding/policies/policy", policy.c_str(), "policy-id",
                                   kOcNs);
        char xpath[1000];
        snprintf(xpath, sizeof xpath,
                 "/network-instances/network-instance[name=%s]/policy-forwarding/policies/policy[policy-id=%s]/config/"
                 "type",
                 "DEFAULT", policy.c_str());
        // The entry may come from policy_map, which writes no type, so the type is set here. For a
        // later rule of the same policy it can be there already, and YFW_MAP_ERR_EXISTS then
        // counts as success.
        s = pf_util_perform_xpath_operation(ctx, out, kOcNs, YFW_MAP_TREE_SET, YFW_MAP_NODE_LEAF, xpath, type);
        if (s == YFW_MAP_ERR_EXISTS) {
            YFW_TRC(ctx, "### policy '%s' type exists", policy.c_str());
            s = 0;
        }
        if (s != 0)
            return s;
    }
    // The rule is searched for and written with the text cut from the name; the number v serves
    // only the checks above and their log lines.
    ondel_yfw_datatree *rule = nullptr;
    if (yfw_map_search_list(ctx, pol, &rule, "rules/rule", seq.c_str(), "sequence-id", kOcNs) != 0 || !rule) {
        YFW_TRC(ctx, "### Creating rule : '%s'", seq.c_str());
        yfw_map_copy_trim_path_list_ctx(ctx, kPolicy);
        s = oc_add(ctx, pol, kRule, nullptr, &rule, 1, YFW_MAP_PATH_TRIM);
        if (s == 0)
            s = oc_add(ctx, pol, std::string(kRule).append("/sequence-id").c_str(), seq.c_str(), nullptr, 0,
                       YFW_MAP_PATH_TRIM);
        if (s == 0)
            s = oc_add(ctx, pol, std::string(kRule).append("/config/sequence-id").c_str(), seq.c_str(), nullptr, 0,
                       YFW_MAP_PATH_TRIM);
        yfw_map_free_trim_path_list_ctx(ctx);
        if (s != 0)
            return s;
    } else {
        YFW_TRC(ctx, "### rule: '%s' exists", seq.c_str());
        // The found rule is made current, so the class map's leaves land in it.
        yfw_map_search_or_add_list(ctx, pol, &rule, "rules/rule", seq.c_str(), "sequence-id", kOcNs);
    }
    (void)src;
    // This is what later callbacks build on. Unlike the pairs above, this trim path is not freed
    // here but stays set after the return, matching the rule in plist.
    ctx->request->plist = rule;
    yfw_map_copy_trim_path_list_ctx(ctx, kRule);
    return 0;
}

// Adds a policy from its name alone, so a policy map without any rule is read back too. The type
// is left to stitch, which needs a rule to decide it.
zumet policy_map(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    const char *name = pf_key(ctx, kPmapList, "name");
    // A missing type lets the policy map through; only a type that is present and differs from pbr
    // ends the call.
    const char *type = pf_key(ctx, kPmapList, "type");
    YFW_TRC(ctx, "policy(%s) type(%s) tag(%s) data(%s)", name ? name : "(null)", type ? type : "(null)",
            src->tag ? src->tag : "", src->value ? src->value : "(null)");
    if (!src->value || !config_read(ctx))
        return 0;
    // Policy forwarding is the pbr policy maps; the others (QoS
    // classifiers' maps) belong to their own models.
    if (type && strcmp(type, "pbr") != 0)
        return 0;
    ondel_yfw_datatree *ni = nullptr;
    zumet s = default_instance(ctx, out, &ni, false);
    if (s != 0)
        return s;
    ondel_yfw_datatree *pol = nullptr;
    if (yfw_map_search_list(ctx, ni, &pol, "/policy-forwarding/policies/policy", src->value, "policy-id", kOcNs) == 0 &&
        pol) {
        YFW_TRC(ctx, "policy: '%s' found in OC tree", src->value);
        return 0;
    }
    // These paths start at the root of out and are not trimmed. They reach the right instance
    // because default_instance has run just before.
    s = oc_add(ctx, out, kPolicy, nullptr, nullptr, 1, 0);
    if (s == 0)
        s = oc_add(ctx, out, std::string(kPolicy).append("/policy-id").c_str(), src->value, nullptr, 0, 0);
    if (s == 0)
        s = oc_add(ctx, out, std::string(kPolicy).append("/config/policy-id").c_str(), src->value, nullptr, 0, 0);
    return s;
}

// The tag decides which key holds the "<sequence-id>_<policy-id>" name: class-name for a
// policy-map rule, name for a class map. Another tag is logged and returns 0, the same as success.
zumet rule_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    if (!config_read(ctx))
        return 0;
    if (src->tag && strcmp(src->tag, "policy-map-rule") == 0) {
        YFW_TRC(ctx, "Called for '%s' leaf. Calling stitch function", src->tag);
        return stitch(ctx, src, out, "/policy-manager/policy-maps/policy-map/policy-map-rule", "class-name");
    }
    if (src->tag && strcmp(src->tag, "class-map") == 0) {
        YFW_TRC(ctx, "Called for '%s' leaf. Calling stitch function", src->tag);
        return stitch(ctx, src, out, kCmapList, "name");
    }
    YFW_ERR(ctx, "Invalid leaf '%s' found", src->tag ? src->tag : "");
    return 0;
}

}  // namespace

PF_EXPORT zumet pf_vesk_oc_policies(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count,
                                    ondel_yfw_datatree *out)
{
    (void)count;
    PF_FRAME(ctx, node, out);
    zumet s = 0;
    if (config_read(ctx)) {
        // The container belongs to network instance "DEFAULT": made current
        // first, so that it does not land in an entry without a name.
        ondel_yfw_datatree *ni = nullptr;
        s = default_instance(ctx, out, &ni, false);
        if (s == 0)
            s = oc_add(ctx, out, "/network-instances/network-instance/policy-forwarding/policies", nullptr, nullptr, 0,
                       0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Adds no entry, since the list key is not known at this point; policy_map adds it together with
// the policy-id.
PF_EXPORT zumet pf_vesk_oc_policy_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    PF_FRAME(ctx, node, out);
    if (config_read(ctx))
        YFW_TRC(ctx, "Node to be added in the key manual fn.");
    YFW_TRC(ctx, "End");
    return 0;
}

// The two PF_NOTHING callbacks further down write nothing, because policy_map and stitch take the
// type and the class name from the request's keys.
PF_FRAMED_CB(pf_vesk_oc_policy_forwarding_policy_map, policy_map(ctx, node, out))

#define PF_NOTHING(name)                                                                                           \
    PF_EXPORT zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                  \
    {                                                                                                               \
        PF_FRAME(ctx, node, out);                                                                                   \
        YFW_TRC(ctx, "End");                                                                                        \
        return 0;                                                                                                   \
    }
PF_NOTHING(pf_vesk_oc_policy_forwarding_policy_map_type)
PF_NOTHING(pf_vesk_oc_sequence_id_class_name)

PF_FRAMED_CB(pf_vesk_oc_rule_list, rule_list(ctx, node, out))
