// Rule actions to leaves of the native policy-map rule. A VRF-selection
// policy only redirects into VRFs; a pbr policy forwards to next hops,
// drops or decapsulates: the request's policy type and the actions already
// configured on the rule's class keep the two apart.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dravo.h"
#include "pavonel_man.h"
#include "vesk_inet.h"
#include "zumet.h"

namespace {

// Turns the action leaves of a policy-forwarding rule into leaves of the native policy-map rule:
// redirect into a VRF, next hop, drop and two decapsulation flags. Each exported callback at the
// end opens with the shared frame and hands over to redirect, nexthop or flag, which branch on
// read, delete and edit in that order. Before an edit writes anything, the requested policy type
// and the actions already stored on the rule's class are compared, so that VRF selection and pbr
// actions do not meet on one rule. The address family of a redirect or next hop comes from the
// rule's stored class map, and from the request when none is stored. No state is kept between
// calls; everything is read again from the request keys and the data store.
#define PF_RULE_PATH "/policy-manager/policy-maps/policy-map/policy-map-rule/"
const char kVrf4[] = PF_RULE_PATH "pbr-redirect/ipv4/vrf";
const char kVrf6[] = PF_RULE_PATH "pbr-redirect/ipv6/vrf";
// The container above the four leaves around it. Removing it takes away the VRF and next-hop
// leaves of both families at once.
const char kRedirect[] = PF_RULE_PATH "pbr-redirect";
const char kNh4[] = PF_RULE_PATH "pbr-redirect/ipv4/ipv4-next-hop";
const char kNh6[] = PF_RULE_PATH "pbr-redirect/ipv6/ipv6-next-hop";

// Room for the action kinds of one rule; further ones are not collected.
const uint32_t kMaxKinds = 8;

// These two names are compared as prefixes through begins, against both the request's policy type
// and the type worked out from the store.
const char kVrfPolicy[] = "VRF_SELECTION_POLICY";
const char kPbrPolicy[] = "PBR_POLICY";

// A null text matches nothing, so a request without a policy type passes the type checks instead
// of being refused by them.
bool begins(const char *text, const char *prefix)
{
    return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

// Logs the text, makes it the client's message and answers the invalid-value status, so that a
// caller can refuse in one return statement.
zumet refuse(yfw_map_ctx ctx, const char *text)
{
    YFW_ERR(ctx, "%s", text);
    pf_set_message(ctx, text);
    return YFW_MAP_ERR_INVALID_VALUE;
}

// The policy map of the rule's policy, decoded (released by the caller).
zumet read_policy_map(yfw_map_ctx ctx, const char *fn, const char *policy, policy_map_bg_t *rec)
{
    // Three bytes are reserved for each name character because the encoded form can be longer than
    // the name. The item buffer adds room for the fixed text around it.
    char enc[PF_NAME_MAX * 3], item[PF_NAME_MAX * 4];
    // A name that cannot be encoded cannot be a stored key either, so it is answered like a policy
    // that is not there.
    if (!pf_store_component(policy, enc, sizeof enc))
        return DRAVO_ERR_NOT_FOUND;
    snprintf(item, sizeof item, "policymap/type/0x%x/name/%s/def", 2u, enc);
    void *buf = nullptr;
    uint32_t len = 0;
    zumet s = pf_get_item_from_dravo(ctx, item, &buf, &len);
    if (s == DRAVO_ERR_NOT_FOUND)
        YFW_TRC_AT(ctx, fn, "Policy-map %s not found", policy);
    if (s != 0)
        return s;
    memset(rec, 0, sizeof *rec);
    s = bag_decode(buf, len, rec, &policy_map_bg_bag);
    // The raw buffer belongs to this function and is released whether or not the decode worked.
    free(buf);
    if (s != 0) {
        YFW_ERR_AT(ctx, fn, "policymap bag_decode for '%s' failed, rc(0x%x) : %s", item, s, zumet_strerror(s));
        // A failed decode may leave part of the record allocated. It is released here, so callers
        // call free_policy_map only after status 0.
        bag_free_indirections(rec, &policy_map_bg_bag);
    }
    return s;
}

// A failed release is only logged, because the caller already has its result and could do nothing
// about it.
void free_policy_map(yfw_map_ctx ctx, policy_map_bg_t *rec)
{
    zumet s = bag_free_indirections(rec, &policy_map_bg_bag);
    if (s != 0)
        YFW_ERR(ctx, "bag_free_indirections failed, rc(0x%x) : %s", s, zumet_strerror(s));
}

// Calls visit for each action of the rule's class, in list order.
template <typename F> void each_action(const policy_map_bg_t &rec, const std::string &cname, F visit)
{
    for (const policy_event_info_bg_t *ev = rec.event_infop; ev; ev = ev->next)
        for (const policy_class_info_bg_t *cl = ev->class_infop; cl; cl = cl->next) {
            // The discriminant is tested before the union is read as a class name. Entries of
            // another kind, or without a name, are skipped. A class that occurs under several
            // events has its actions visited under each of them.
            const auto &enc = cl->cl_encode.value;
            if (enc.disc != 0 || !enc.u.class_name.value || cname != enc.u.class_name.value)
                continue;
            for (const policymgr_type182_t *a = cl->act_infop; a; a = a->next)
                visit(a);
        }
}

// Builds the key by which the rule's class is found in the policy map: sequence, underscore,
// policy. Sequence 10 of policy EDGE gives "10_EDGE". A missing key counts as an empty part, so
// the result is then a name that should match no class.
std::string class_name(yfw_map_ctx ctx)
{
    const char *policy = pf_key(ctx, PF_POLICY_LIST, "policy-id");
    const char *seq = pf_key(ctx, PF_RULE_LIST, "sequence-id");
    return std::string(seq ? seq : "") + "_" + (policy ? policy : "");
}

// Collects one code per recognised action of the rule's class. Codes 1 and 2 are IPv4 and IPv6
// next-hop actions that name a VRF, 4 and 8 the same actions without one, and 16, 32 and 64 the
// three other kinds. The count is cleared first, so a failed read leaves an empty list.
zumet pf_get_oc_rule_action_configured(yfw_map_ctx ctx, uint32_t *kinds, uint32_t *count)
{
    *count = 0;
    const char *policy = pf_key(ctx, PF_POLICY_LIST, "policy-id");
    policy_map_bg_t rec;
    zumet s = read_policy_map(ctx, __func__, policy ? policy : "", &rec);
    if (s != 0)
        return s;
    each_action(rec, class_name(ctx), [&](const policymgr_type182_t *a) {
        const uint32_t t = a->actp.value.disc;
        YFW_TRC(ctx, "Action_type %d already configured", (int)t);
        uint32_t k = 0;
        if (t == 35) {
            // Only the first next hop decides between the two codes. An action of type 35 whose
            // first entry has VRF "RED" gives 1; with a null or empty VRF name, or no entries, it
            // gives 4.
            const auto &arr = a->actp.value.u.ipv4_nh.value;
            k = arr.count && arr.data && arr.data[0].vrf_name && *arr.data[0].vrf_name ? 1 : 4;
        } else if (t == 36) {
            const auto &arr = a->actp.value.u.ipv6_nh.value;
            k = arr.count && arr.data && arr.data[0].vrf_name && *arr.data[0].vrf_name ? 2 : 8;
        } else if (t == 39) {
            k = 16;
        } else if (t == 29) {
            k = 32;
        } else if (t == 43) {
            k = 64;
        }
        // The collection is bounded; what does not fit is not kept.
        if (k && *count < kMaxKinds)
            kinds[(*count)++] = k;
    });
    free_policy_map(ctx, &rec);
    YFW_TRC(ctx, "%d actions already configured in the policy %s", (int)*count, policy ? policy : "");
    return 0;
}

// Reduces the collected codes to a policy type. One code of 1 or 2 makes the rule VRF selection,
// whatever else is there; otherwise any code makes it pbr. Codes {16, 2} give VRF_SELECTION_POLICY
// and {4} gives PBR_POLICY.
const char *pf_get_configured_rule_policy_type(yfw_map_ctx ctx)
{
    YFW_TRC_AT(ctx, "pf_get_oc_rule_action_configured", "Start");
    uint32_t kinds[kMaxKinds], count = 0;
    // The status is deliberately not needed: on failure the count is 0 and the answer is
    // UNKNOWN_POLICY, which matches neither prefix, so a rule not stored yet can take either kind
    // of action.
    pf_get_oc_rule_action_configured(ctx, kinds, &count);
    const char *r = count ? kPbrPolicy : "UNKNOWN_POLICY";
    for (uint32_t i = 0; i < count; i++)
        if (kinds[i] == 1 || kinds[i] == 2)
            r = kVrfPolicy;
    YFW_TRC_AT(ctx, "pf_get_oc_rule_action_configured", "End");
    return r;
}

// The family of the rule's stored class map: 0 with *af, DRAVO_ERR_NOT_FOUND
// when it is not stored, or the failure (decode_msg: a decode failure is
// refused with a client message).
zumet stored_family(yfw_map_ctx ctx, bool decode_msg, uint32_t *af)
{
    const char *policy = pf_key(ctx, PF_POLICY_LIST, "policy-id");
    const char *seq = pf_key(ctx, PF_RULE_LIST, "sequence-id");
    class_map_bg_t rec;
    int stage = PF_CMAP_UNREAD;
    char item[PF_NAME_MAX * 4];
    zumet s = pf_class_map_read(ctx, seq, policy, &rec, &stage, item, sizeof item);
    // The stage tells a record that was read but not decoded from one that could not be read. With
    // decode_msg the former becomes the invalid-value status, which the edit callers take as
    // already logged.
    if (stage == PF_CMAP_UNDECODED) {
        if (!decode_msg)
            return s;
        YFW_ERR(ctx, "class-map bag_decode for '%s' failed, rc(0x%x) : %s", item, s, zumet_strerror(s));
        pf_set_message(ctx, "Failed to decode class-map bag from Dravo");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (s != 0)
        return s;
    s = pf_get_class_map_af_type(ctx, seq, policy, rec.match_infop, rec.match_count, af);
    // The match list belongs to the decoded record, so it is released only after the family has
    // been worked out from it.
    pf_class_map_free(ctx, &rec);
    return s;
}

// Edits need both keys to find the class map and to print them, so callers stop here before using
// either.
bool keys_present(yfw_map_ctx ctx)
{
    if (pf_key(ctx, PF_POLICY_LIST, "policy-id") && pf_key(ctx, PF_RULE_LIST, "sequence-id"))
        return true;
    YFW_ERR(ctx, "One of the input request params is NULL");
    return false;
}

// Maps the redirect VRF. A read asks for both family leaves, whereas a delete or an edit must pick
// one, since the native model has a separate VRF leaf for IPv4 and IPv6.
zumet redirect(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    const char *v = src->value;
    // DEFAULT has no native counterpart here. Reading or removing it is answered as handled with
    // nothing added, while setting it is refused.
    if (v && strcmp(v, "DEFAULT") == 0) {
        if (pf_is_read(ctx) || src->op == YFW_MAP_OP_REMOVE)
            return YFW_MAP_HANDLED;
        YFW_ERR(ctx, "vrf (%s) for redirect/action can only be non-default", v);
        pf_set_message(ctx, "Action VRF has to be non-default");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    const char *policy = pf_key(ctx, PF_POLICY_LIST, "policy-id");
    const char *seq = pf_key(ctx, PF_RULE_LIST, "sequence-id");
    if (pf_is_read(ctx)) {
        if (pf_is_get_oper(ctx))
            return 0;
        zumet s = pf_add(ctx, out, kVrf4, v, nullptr, 0);
        return s != 0 ? s : pf_add(ctx, out, kVrf6, v, nullptr, 0);
    }
    if (yfw_map_is_request_delete(src)) {
        // A delete of the whole action container needs no family, because the native container
        // above both families is removed. A delete of the leaf itself goes on to look the family
        // up.
        if (src->tag && strcmp(src->tag, "action") == 0)
            return pf_add(ctx, out, kRedirect, nullptr, src, 0);
        if (!keys_present(ctx))
            return YFW_MAP_ERR_INVALID_ARGS;
        // The family has to come from the store, because a delete need not carry the rule's match
        // part. A class map that is not found therefore fails the delete.
        uint32_t af = 0;
        zumet s = stored_family(ctx, false, &af);
        if (s == DRAVO_ERR_NOT_FOUND)
            YFW_ERR(ctx, "Failed to get '%s' from Dravo, rc(0x%x) : %s", seq, s, zumet_strerror(s));
        if (s != 0)
            return s;
        return pf_add(ctx, out, af == PF_VESK_AF_IPV4 ? kVrf4 : kVrf6, nullptr, src, 0);
    }
    if (!keys_present(ctx))
        return YFW_MAP_ERR_INVALID_ARGS;
    if (begins(pf_get_policy_type(ctx), kPbrPolicy))
        return refuse(ctx, "Action network-instance cannot be configured for policy type PBR_POLICY");
    if (!v) {
        YFW_ERR(ctx, "Action leaf for policy '%s', sequence '%s' cannot be empty", policy, seq);
        pf_set_message(ctx, "Action leaf for redirect VRF cannot be empty");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    // A copy request skips both store checks and takes the family from the request alone. For
    // other requests the stored class map has precedence, and only a class map that is not found
    // falls through to the request.
    if (ctx->request->request_msg->kind != YFW_MAP_REQ_COPY) {
        if (begins(pf_get_configured_rule_policy_type(ctx), kPbrPolicy))
            return refuse(ctx, "Existing policy with policy-type PBR_POLICY, action network-instance cannot be "
                               "configured");
        uint32_t af = 0;
        zumet s = stored_family(ctx, true, &af);
        if (s == 0)
            return pf_add(ctx, out, af == PF_VESK_AF_IPV4 ? kVrf4 : kVrf6, v, src, 0);
        if (s != DRAVO_ERR_NOT_FOUND) {
            if (s != YFW_MAP_ERR_INVALID_VALUE)
                YFW_ERR(ctx, "Failed to get '%s' from Dravo, rc(0x%x) : %s", seq, s, zumet_strerror(s));
            return s;
        }
    }
    // Reached for a copy, or for a rule with no stored class map, when the match part of the same
    // request is the only source of the family.
    uint32_t af = 0;
    zumet s = pf_validate_oc_req_params(ctx, src, &af);
    if (s != 0)
        return s;
    return pf_add(ctx, out, af == PF_OC_REQ_AF_IPV4 ? kVrf4 : kVrf6, v, nullptr, 0);
}

// The family of a next-hop text: 4 or 6, 0 when it is no address.
int nexthop_family(const char *v)
{
    // Sixteen bytes hold an address of either family; the converted bytes are not used, only
    // whether the conversion succeeded.
    unsigned char buf[16];
    if (strchr(v, ':'))
        return vesk_inet_pton(AF_INET6, v, buf) == 1 ? 6 : 0;
    if (strchr(v, '.'))
        return vesk_inet_pton(AF_INET, v, buf) == 1 ? 4 : 0;
    return 0;
}

// Finds the next hop now stored on the rule's class, for deletes that name no address. The text
// buffer must hold at least 46 characters, the longest IPv6 text with its terminator. With no next
// hop on the class the status is still 0, with an empty text and family 0.
zumet pf_fetch_configured_nexthop(yfw_map_ctx ctx, char *text, int *family)
{
    text[0] = '\0';
    *family = 0;
    const char *policy = pf_key(ctx, PF_POLICY_LIST, "policy-id");
    policy_map_bg_t rec;
    zumet s = read_policy_map(ctx, __func__, policy ? policy : "", &rec);
    if (s != 0)
        return s;
    each_action(rec, class_name(ctx), [&](const policymgr_type182_t *a) {
        const uint32_t t = a->actp.value.disc;
        YFW_TRC_AT(ctx, "pf_fetch_configured_nexthop", "Action_type %d already configured", (int)t);
        // Only the first address of an action is taken, and when the class has several next-hop
        // actions the last one visited stays.
        if (t == 36 && a->actp.value.u.ipv6_nh.value.count && a->actp.value.u.ipv6_nh.value.data) {
            vesk_inet_ntop(AF_INET6, a->actp.value.u.ipv6_nh.value.data[0].nh_addr, text, 46);
            *family = 6;
        } else if (t == 35 && a->actp.value.u.ipv4_nh.value.count && a->actp.value.u.ipv4_nh.value.data) {
            vesk_inet_ntop(AF_INET, &a->actp.value.u.ipv4_nh.value.data[0].nh_addr, text, 16);
            *family = 4;
        }
    });
    free_policy_map(ctx, &rec);
    return 0;
}

// Maps the next-hop address. The family of the address picks the native leaf, and an edit also
// requires it not to contradict the family the rule matches on.
zumet nexthop(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    const char *v = src->value;
    int fam = 0;
    // Checked ahead of the read and delete branches, so a malformed address is refused for every
    // kind of request. A null value passes with family 0.
    if (v && (fam = nexthop_family(v)) == 0)
        return refuse(ctx, "Invalid Input Address");
    if (pf_is_read(ctx)) {
        if (pf_is_get_oper(ctx)) {
            pf_set_message(ctx, "Oper requests not supported!");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        YFW_MAP_TRY(pf_add(ctx, out, kNh6, nullptr, src, 0));
        return pf_add(ctx, out, kNh4, nullptr, src, 0);
    }
    if (yfw_map_is_request_delete(src)) {
        // Nothing is added for a delete of the whole action container: redirect answers that tag
        // by removing the pbr-redirect container, which holds both next-hop leaves.
        if (src->tag && strcmp(src->tag, "action") == 0)
            return 0;
        if (v)
            return pf_add(ctx, out, fam == 6 ? kNh6 : kNh4, v, src, 0);
        char found[46];
        int ffam = 0;
        zumet s = pf_fetch_configured_nexthop(ctx, found, &ffam);
        if (s != 0)
            return s;
        return pf_add(ctx, out, ffam == 4 ? kNh4 : kNh6, found, src, 0);
    }
    if (!v)
        return refuse(ctx, "Nexthop leaf cannot be empty");
    uint32_t req_af = 0;
    // Only the family is wanted here: a refusal's client message must not
    // reach a request that goes on to succeed.
    char *kept = ctx->request->error_message;
    // With the pointer cleared, a message found after the check can only come from the check. It
    // is freed, and the earlier message, if there was one, is put back.
    ctx->request->error_message = nullptr;
    pf_validate_oc_req_params(ctx, src, &req_af);
    if (ctx->request->error_message)
        ovra_named_free(ctx->request->error_message);
    ctx->request->error_message = kept;
    YFW_TRC(ctx, "Oc rule AF_Type - %d", (int)req_af);
    if (begins(pf_get_policy_type(ctx), kVrfPolicy))
        return refuse(ctx, "Action next-hop cannot be configured for policy type VRF_SELECTION_POLICY");
    // The request may leave out the policy type, so the stored actions are consulted as well.
    if (begins(pf_get_configured_rule_policy_type(ctx), kVrfPolicy))
        return refuse(ctx, "Existing policy with policy-type VRF_SELECTION_POLICY, action next-hop cannot be "
                           "configured");
    if (!keys_present(ctx))
        return YFW_MAP_ERR_INVALID_ARGS;
    uint32_t af = 0;
    zumet s = stored_family(ctx, true, &af);
    const char *leaf = fam == 6 ? kNh6 : kNh4;
    if (s == DRAVO_ERR_NOT_FOUND) {
        // With no stored class map the request's own match must name the same family as the
        // address. If the check above left req_af at 0, neither side holds and the request is
        // refused.
        if ((fam == 4 && req_af == PF_OC_REQ_AF_IPV4) || (fam == 6 && req_af == PF_OC_REQ_AF_IPV6))
            return pf_add(ctx, out, leaf, v, src, 0);
        return refuse(ctx, "AF Type mismatch in the OC request");
    }
    if (s != 0) {
        // The invalid-value status stands for a refusal that has been reported, so only other
        // failures are logged here.
        if (s != YFW_MAP_ERR_INVALID_VALUE)
            YFW_ERR(ctx, "Failed to get '%s' from Dravo, rc(0x%x) : %s", pf_key(ctx, PF_RULE_LIST, "sequence-id"), s,
                    zumet_strerror(s));
        return s;
    }
    if ((fam == 6 && af == PF_VESK_AF_IPV4) || (fam == 4 && af == PF_VESK_AF_IPV6))
        return refuse(ctx, "OC Ethertype, and Vesk Ethertype mismatch");
    return pf_add(ctx, out, leaf, v, src, 0);
}

// What differs between the boolean actions, so that one function serves them all: the native leaf,
// the texts of the refusals, and whether a bad boolean also reports the error path and answers
// invalid arguments.
struct Flag {
    const char *leaf;
    const char *null_log, *null_msg;
    const char *type_msg, *configured_msg;
    bool error_path;
};

const Flag kDrop = {PF_RULE_PATH "drop", "Discard cannot be NULL", "Discard cannot be NULL",
                    "Action discard cannot be configured for policy type VRF_SELECTION_POLICY",
                    "Existing policy with policy-type VRF_SELECTION_POLICY, action discard cannot be configured", true};
const Flag kGre = {PF_RULE_PATH "decap-gre", "Decap can not be NULL", "Decap cannot be NULL",
                   "Action decapsulate-gre cannot be configured for policy type VRF_SELECTION_POLICY",
                   "Existing policy with policy-type VRF_SELECTION_POLICY, action decapsulate-gre cannot be configured",
                   false};
const Flag kGue = {PF_RULE_PATH "decap-gue-v1", "decapsulate-gue cannot be NULL", "decapsulate-gue cannot be NULL",
                   "Action decapsulate-gue cannot be configured for policy type VRF_SELECTION_POLICY",
                   "Existing policy with policy-type VRF_SELECTION_POLICY, action decapsulate-gue cannot be configured",
                   false};

// Maps a boolean to a native leaf that carries no value: its presence means true. That is why true
// adds the leaf, false removes it, and the value passed on is null in every branch.
zumet flag(yfw_map_ctx ctx, const Flag &f, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    if (pf_is_read(ctx)) {
        if (pf_is_get_oper(ctx)) {
            pf_set_message(ctx, "Oper requests not supported!");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        return pf_add(ctx, out, f.leaf, nullptr, src, 0);
    }
    // Handled before the value is looked at, so a delete without a value is not refused as null.
    if (yfw_map_is_request_delete(src))
        return pf_add(ctx, out, f.leaf, nullptr, src, 0);
    if (!src->value) {
        YFW_ERR(ctx, "%s", f.null_log);
        pf_set_message(ctx, f.null_msg);
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    if (begins(pf_get_policy_type(ctx), kVrfPolicy))
        return refuse(ctx, f.type_msg);
    if (begins(pf_get_configured_rule_policy_type(ctx), kVrfPolicy))
        return refuse(ctx, f.configured_msg);
    if (yfw_map_do_these_match(src->value, "true"))
        return pf_add(ctx, out, f.leaf, nullptr, src, 0);
    if (yfw_map_do_these_match(src->value, "false")) {
        // The operation is written into the request node itself, because the add takes it from
        // there. The node keeps the remove operation afterwards.
        pf_set_op(src, YFW_MAP_OP_REMOVE);
        return pf_add(ctx, out, f.leaf, nullptr, src, 0);
    }
    YFW_ERR(ctx, "Invalid boolean value was specified.");
    pf_set_message(ctx, "Invalid boolean value was specified");
    if (f.error_path) {
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    return YFW_MAP_ERR_INVALID_VALUE;
}

// These bind one table each, giving flag the three-argument shape that PF_ACTION_CB expects.
zumet drop(yfw_map_ctx c, const ondel_yfw_datatree *n, ondel_yfw_datatree *o) { return flag(c, kDrop, n, o); }
zumet gre(yfw_map_ctx c, const ondel_yfw_datatree *n, ondel_yfw_datatree *o) { return flag(c, kGre, n, o); }
zumet gue(yfw_map_ctx c, const ondel_yfw_datatree *n, ondel_yfw_datatree *o) { return flag(c, kGue, n, o); }

}  // namespace

#define PF_ACTION_CB(name, fn) PF_TAGGED_CB(name, fn(ctx, node, out))
PF_ACTION_CB(pf_oc_vesk_action_redirect, redirect)
PF_ACTION_CB(pf_oc_vesk_action_nexthop, nexthop)
PF_ACTION_CB(pf_oc_vesk_action_discard_drop, drop)
PF_ACTION_CB(pf_oc_vesk_action_decapgre, gre)
PF_ACTION_CB(pf_oc_vesk_action_decapgue, gue)
