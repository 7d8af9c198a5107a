// Scheduler rule propagation and per-interface look-ups: the priority and
// bandwidth of a queue class's rule carried into P, its sequence maps and
// the per-interface copies "P__intf__<interface>", and the stored policy
// maps read to decide STRICT, to delete P whole and to refuse deleting P
// while a copy stays applied. A copy is a stored name beginning with
// "P__intf__"; it belongs to an interface only when the rest of the name is
// that interface's whole name, so one interface never releases another's.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "quorrel_sched.h"

namespace {

const uint32_t kSuActPriority = 6;

bool su_begins(const char *name, const char *prefix) { return name && strncmp(name, prefix, strlen(prefix)) == 0; }

ondel_yfw_datatree *su_child_at(const ondel_yfw_datatree *n, uint32_t i) { return &n->children[i]; }

uint32_t su_kids(const ondel_yfw_datatree *n)
{
    return yfw_node_child_count(n);
}

bool su_tagged(const ondel_yfw_datatree *n, const char *tag)
{
    return (n->flags & YFW_NODE_TAG) && n->tag && strcmp(n->tag, tag) == 0;
}

zumet su_out_policy_maps(yfw_map_ctx ctx, ondel_yfw_datatree *out, ondel_yfw_datatree **maps)
{
    *maps = nullptr;
    return yfw_map_search_list(ctx, out, maps, "/policy-manager/policy-maps", nullptr, "policy-map", QUORREL_PMGR_NS);
}

// The output entry of a named policy map the request does not delete.
zumet su_out_policy_map(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *pmap, ondel_yfw_datatree **entry)
{
    ondel_yfw_datatree *maps = nullptr;
    zumet s = su_out_policy_maps(ctx, out, &maps);
    if (s != 0)
        return s;
    return ocqos_cmap_search_not_deleted_list(ctx, maps, entry, "/policy-map", pmap, "name", QUORREL_PMGR_NS);
}

// The name of an output policy-map entry when it is a copy of P (its first
// "name" child, deleted ones passed over unless take_deleted).
const char *su_copy_name(const ondel_yfw_datatree *entry, const char *prefix, bool take_deleted)
{
    for (uint32_t i = 0; i < su_kids(entry); i++) {
        const ondel_yfw_datatree *c = su_child_at(entry, i);
        if (!su_tagged(c, "name") || !c->value)
            continue;
        if (!take_deleted && quorrel_deleting(c))
            continue;
        if (su_begins(c->value, prefix))
            return c->value;
    }
    return nullptr;
}

bool su_read_p(yfw_map_ctx ctx, char **p)
{
    *p = nullptr;
    return yfw_map_get_node_info(ctx, "/qos/scheduler-policies/scheduler-policy", "name", p) == 0 && *p;
}

}  // namespace

QUORREL_INTERNAL bool quorrel_deleting(const ondel_yfw_datatree *n)
{
    return n && (n->flags & YFW_NODE_OP) && (n->op == YFW_MAP_OP_DELETE || n->op == YFW_MAP_OP_REMOVE);
}

QUORREL_INTERNAL zumet ocqos_priority_in_pmap_rule_update(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                          const char *pmap, const char *cmap, const char *level,
                                                          ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ondel_yfw_datatree *entry = nullptr;
    zumet s = su_out_policy_map(ctx, out, pmap, &entry);
    if (s != 0)
        return s;
    for (uint32_t i = 0; i < su_kids(entry); i++) {
        ondel_yfw_datatree *rule = su_child_at(entry, i);
        if (!su_tagged(rule, "policy-map-rule"))
            continue;
        for (uint32_t j = 0; j < su_kids(rule); j++) {
            const ondel_yfw_datatree *c = su_child_at(rule, j);
            if (su_tagged(c, "class-name") && yfw_map_do_these_match(c->value, cmap)) {
                s = quorrel_pm_add(ctx, rule, "/priority-level", level, src, 0);
                break;
            }
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

QUORREL_INTERNAL zumet ocqos_bandwidth_info_in_pmap_rule_update(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                                const char *pmap, const char *cmap,
                                                                const char *ratio, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ondel_yfw_datatree *entry = nullptr, *rule = nullptr;
    zumet s = su_out_policy_map(ctx, out, pmap, &entry);
    if (s == 0)
        s = ocqos_cmap_search_not_deleted_list(ctx, entry, &rule, "/policy-map-rule", cmap, "class-name",
                                               QUORREL_PMGR_NS);
    if (s == 0)
        s = quorrel_pm_add(ctx, rule, "/bandwidth-remaining/value", ratio, src, 0);
    if (s == 0)
        s = quorrel_pm_add(ctx, rule, "/bandwidth-remaining/unit", "ratio", src, 0);
    YFW_TRC(ctx, "End");
    return s;
}

QUORREL_INTERNAL zumet check_for_strict_priority(yfw_map_ctx ctx, int *strict)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    *strict = 0;
    char *prio = nullptr;
    if (yfw_map_dfs_get_child_match(ctx, "/qos/scheduler-policies/scheduler-policy/schedulers/scheduler", "config",
                                    "priority", &prio, nullptr) == 0 &&
        prio) {
        *strict = yfw_map_do_these_match(prio, "STRICT");
        YFW_TRC(ctx, "End");
        return 0;
    }
    char *p = nullptr, *seq = nullptr;
    char smap[QUORREL_NAME_MAX] = "";
    if (su_read_p(ctx, &p) &&
        yfw_map_get_node_info(ctx, "/qos/scheduler-policies/scheduler-policy/schedulers/scheduler", "sequence",
                              &seq) == 0 &&
        seq)
        ocqos_concat_policyname_and_seqnum(ctx, smap, seq);
    if (!smap[0]) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    char **names = nullptr;
    uint32_t count = 0;
    // Nothing stored holds no sequence map: not STRICT. Any other failure is
    // the caller's: a guess would turn priorities into ratios.
    zumet s = quorrel_record_names(ctx, true, &names, &count, true);
    if (s == DRAVO_ERR_NOT_FOUND)
        s = 0;
    for (uint32_t i = 0; i < count && s == 0; i++) {
        if (!yfw_map_do_these_match(names[i], smap))
            continue;
        policy_map_bg_t pm;
        if ((s = quorrel_record_read(ctx, true, names[i], &pm)) != 0)
            break;
        for (const policy_event_info_bg_t *ev = pm.event_infop; ev; ev = ev->next)
            for (const policy_class_info_bg_t *r = ev->class_infop; r; r = r->next)
                for (const policymgr_type182_t *a = r->act_infop; a; a = a->next)
                    if (a->actp.value.disc == kSuActPriority)
                        *strict = a->actp.value.u.prio.prio_lvl != 0;
        quorrel_record_free(ctx, true, &pm);
    }
    quorrel_record_names_free(names, count);
    YFW_TRC(ctx, "End");
    return s;
}

QUORREL_INTERNAL int check_bandwidth_ratio_limit(yfw_map_ctx ctx, const char *text)
{
    YFW_MAP_ASSERT_CTX(ctx);
    if (!text)
        return 0;
    long v = strtol(text, nullptr, 10);
    return v >= 1 && v <= 255;
}

QUORREL_INTERNAL zumet ocqos_policy_intf_map_rules_action_update(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                                 ondel_yfw_datatree *out, const char *cmap,
                                                                 const char *weight, const char *level)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    char *p = nullptr;
    if (!su_read_p(ctx, &p) || !cmap || !cmap[0]) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    char prefix[QUORREL_NAME_MAX];
    ocqos_policyname_and_intfinfix_concat(ctx, p, prefix);
    ondel_yfw_datatree *maps = nullptr;
    zumet s = su_out_policy_maps(ctx, out, &maps);
    if (s != 0)
        return s;
    int strict = 0;
    zumet ss = check_for_strict_priority(ctx, &strict);
    if (ss != 0)
        return ss;
    for (uint32_t i = 0; i < su_kids(maps); i++) {
        const ondel_yfw_datatree *e = su_child_at(maps, i);
        const char *name = su_tagged(e, "policy-map") ? su_copy_name(e, prefix, false) : nullptr;
        if (!name)
            continue;
        std::string n = name;
        if (strict)
            YFW_MAP_TRY(ocqos_priority_in_pmap_rule_update(ctx, src, n.c_str(), cmap, level, out));
        else if (weight)
            YFW_MAP_TRY(ocqos_bandwidth_info_in_pmap_rule_update(ctx, src, n.c_str(), cmap, weight, out));
    }
    YFW_TRC(ctx, "End");
    return s;
}

namespace {

zumet su_class_rule_on_copies(yfw_map_ctx ctx, const char *cmap, const ondel_yfw_datatree *src,
                           ondel_yfw_datatree *out, bool take_deleted)
{
    char *p = nullptr;
    if (!su_read_p(ctx, &p))
        return 0;
    char prefix[QUORREL_NAME_MAX];
    ocqos_policyname_and_intfinfix_concat(ctx, p, prefix);
    ondel_yfw_datatree *maps = nullptr;
    zumet s = su_out_policy_maps(ctx, out, &maps);
    if (s != 0)
        return s;
    std::vector<std::string> copies;
    for (uint32_t i = 0; i < su_kids(maps); i++) {
        const ondel_yfw_datatree *e = su_child_at(maps, i);
        const char *name = su_tagged(e, "policy-map") ? su_copy_name(e, prefix, take_deleted) : nullptr;
        if (name)
            copies.push_back(name);
    }
    // Written after the walk: a new rule may move the entries walked.
    for (const std::string &c : copies)
        YFW_MAP_TRY(ocqos_class_info_in_pmap_rule_update(ctx, src, out, c.c_str(), cmap));
    return s;
}

}  // namespace

QUORREL_INTERNAL zumet ocqos_class_info_in_pmap_intf_rule_list_datatree_add(yfw_map_ctx ctx, const char *cmap,
                                                                             const ondel_yfw_datatree *src,
                                                                             ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    zumet s = su_class_rule_on_copies(ctx, cmap, src, out, false);
    YFW_TRC(ctx, "End");
    return s;
}

QUORREL_INTERNAL zumet ocqos_class_info_in_pmap_intf_rule_list_datatree_delete(yfw_map_ctx ctx, const char *cmap,
                                                                                const ondel_yfw_datatree *src,
                                                                                ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    zumet s = su_class_rule_on_copies(ctx, cmap, src, out, true);
    YFW_TRC(ctx, "End");
    return s;
}

QUORREL_INTERNAL zumet ocqos_cmap_search_from_pmaptree(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *id,
                                                       char *cmap, const ondel_yfw_datatree *,
                                                       ondel_yfw_datatree **rule)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    *rule = nullptr;
    char *p = nullptr;
    if (!su_read_p(ctx, &p))
        return YFW_MAP_ERR_INVALID_ARGS;
    ondel_yfw_datatree *entry = nullptr;
    zumet s = su_out_policy_map(ctx, out, p, &entry);
    if (s != 0)
        return s;
    YFW_TRC(ctx, "Insert class-name under list policy-map name:%s ", p);
    if (id)
        ocqos_concat_queue_name(ctx, cmap, id);
    s = ocqos_cmap_search_not_deleted_list(ctx, entry, rule, "/policy-map-rule", cmap, "class-name",
                                           QUORREL_PMGR_NS);
    YFW_TRC(ctx, "End");
    return s;
}

QUORREL_INTERNAL zumet ocqos_search_pmap_and_datatree_add(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                          ondel_yfw_datatree *out, const char *p)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    char prefix[QUORREL_NAME_MAX];
    ocqos_policyname_and_seqinfix_concat(ctx, p, prefix);
    char **names = nullptr;
    uint32_t count = 0;
    zumet s = quorrel_record_names(ctx, true, &names, &count, true);
    if (s == DRAVO_ERR_NOT_FOUND) {
        YFW_TRC(ctx, "No policy-maps of type qos found.\n");
        return 0;
    }
    if (s != 0)
        return s;
    // Every sequence's policy map is removed; the first that fails is the
    // answer, not the status of the last name looked at.
    zumet failed = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!su_begins(names[i], prefix))
            continue;
        const zumet w = ocqos_policy_map_list_datatree_add_or_del(ctx, src, out, names[i]);
        if (w != 0)
            YFW_ERR(ctx, "Failed pmap list datatree_add for policy-map :%s error : %s:", names[i], zumet_strerror(w));
        if (failed == 0)
            failed = w;
    }
    quorrel_record_names_free(names, count);
    if (failed != 0)
        return failed;
    s = ocqos_policy_map_list_datatree_add_or_del(ctx, src, out, p);
    if (s != 0)
        YFW_ERR(ctx, "Failed pmap list datatree_add for policy-map :%s error : %s:", p, zumet_strerror(s));
    YFW_TRC(ctx, "End");
    return s;
}

namespace {

// The operation of an interface entry's output scheduler-policy name: the
// highest node on the way that carries replace, delete or remove.
uint32_t su_output_policy_op(const ondel_yfw_datatree *intf)
{
    static const char *const kWay[] = {"output", "scheduler-policy", "config", "name"};
    const ondel_yfw_datatree *n = intf;
    for (size_t depth = 0;; depth++) {
        if ((n->flags & YFW_NODE_OP) &&
            (n->op == YFW_MAP_OP_REPLACE || n->op == YFW_MAP_OP_DELETE || n->op == YFW_MAP_OP_REMOVE))
            return n->op;
        if (depth == sizeof kWay / sizeof kWay[0])
            return YFW_MAP_OP_MERGE;
        const ondel_yfw_datatree *next = nullptr;
        for (uint32_t i = 0; i < su_kids(n) && !next; i++)
            if (su_tagged(su_child_at(n, i), kWay[depth]))
                next = su_child_at(n, i);
        if (!next)
            return YFW_MAP_OP_MERGE;
        n = next;
    }
}

const char *su_interface_id(const ondel_yfw_datatree *intf)
{
    for (uint32_t i = 0; i < su_kids(intf); i++)
        if (su_tagged(su_child_at(intf, i), "interface-id"))
            return su_child_at(intf, i)->value;
    return nullptr;
}

// Does the request release copy `name` by replacing or deleting the output
// scheduler policy of the interface the copy is named after?
bool su_released_by_request(yfw_map_ctx ctx, const char *name, const char *prefix)
{
    const ondel_yfw_datatree *intfs = yfw_map_get_node(ctx, "/qos", "interfaces");
    for (uint32_t i = 0; i < su_kids(intfs); i++) {
        const ondel_yfw_datatree *e = su_child_at(intfs, i);
        const char *id = su_tagged(e, "interface") ? su_interface_id(e) : nullptr;
        if (!id)
            continue;
        uint32_t op = su_output_policy_op(e);
        char ifname[QUORREL_IFNAME_MAX] = "";
        convert_to_internal_ifname_qos(nullptr, ifname, id);
        if ((op == YFW_MAP_OP_REPLACE || op == YFW_MAP_OP_DELETE) && strcmp(name + strlen(prefix), ifname) == 0) {
            YFW_TRC(ctx, "Delete ref %s, oper :%d, del_ref_count %d", name, (int)op, 1);
            return true;
        }
    }
    return false;
}

}  // namespace

QUORREL_INTERNAL zumet ocqos_search_pmap_attached_to_interface(yfw_map_ctx ctx, const ondel_yfw_datatree *,
                                                               ondel_yfw_datatree *out, const char *p,
                                                               uint32_t *in_use)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    char prefix[QUORREL_NAME_MAX];
    ocqos_policyname_and_intfinfix_concat(ctx, p, prefix);
    char **names = nullptr;
    uint32_t count = 0;
    zumet s = quorrel_record_names(ctx, true, &names, &count, true);
    if (s == DRAVO_ERR_NOT_FOUND) {
        YFW_TRC(ctx, "No policy-maps of type qos found.\n");
        return 0;
    }
    if (s != 0)
        return s;
    uint32_t refs = 0, released = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!su_begins(names[i], prefix))
            continue;
        bool gone = su_released_by_request(ctx, names[i], prefix);
        ondel_yfw_datatree *entry = nullptr;
        if (yfw_map_search_list(ctx, out, &entry, "/policy-manager/policy-maps/policy-map", names[i], "name",
                                QUORREL_PMGR_NS) != 0 ||
            !entry) {
            YFW_TRC(ctx, "Igore this error expected if processing interface request first%s", zumet_strerror(0));
        } else {
            for (uint32_t j = 0; j < su_kids(entry); j++) {
                const ondel_yfw_datatree *c = su_child_at(entry, j);
                if (!su_tagged(c, "name"))
                    continue;
                if (quorrel_deleting(c)) {
                    gone = true;
                    YFW_TRC(ctx, "DEL/REM Policy ref %s pol_ref_count %d tag %s", names[i], (int)refs, c->tag);
                } else {
                    YFW_TRC(ctx, "ADD Policy ref %s pol_ref_count %d", names[i], (int)refs);
                }
            }
        }
        released += gone ? 1 : 0;
        refs++;
        YFW_ERR(ctx, "Policy ref %s pol_ref_count %d", names[i], (int)refs);
    }
    quorrel_record_names_free(names, count);
    *in_use = refs - released;
    YFW_TRC(ctx, "End");
    return 0;
}

QUORREL_INTERNAL zumet ocqos_search_qm_intf_policy_attached_to_interface(yfw_map_ctx ctx,
                                                                         const ondel_yfw_datatree *,
                                                                         ondel_yfw_datatree *, const char *cmap)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    const size_t skip = strlen("oc_queue_");
    std::string pattern = "__" + std::string(cmap && strlen(cmap) > skip ? cmap + skip : "") + "__";
    char **names = nullptr;
    uint32_t count = 0;
    zumet s = quorrel_record_names(ctx, true, &names, &count, true);
    if (s == DRAVO_ERR_NOT_FOUND) {
        YFW_TRC(ctx, "No policy-maps of type qos found.\n");
        return 0;
    }
    if (s != 0)
        return s;
    for (uint32_t i = 0; i < count && s == 0; i++)
        if (strstr(names[i], "oc_intf") && strstr(names[i], pattern.c_str())) {
            YFW_ERR(ctx, "Not Supporting Delete schedular/class-map with QM attached to interface:%s", names[i]);
            s = YFW_MAP_ERR_INVALID_VALUE;
        }
    quorrel_record_names_free(names, count);
    YFW_TRC(ctx, "End");
    return s;
}

QUORREL_INTERNAL zumet ocqos_search_policy_attached_to_interface(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                                 ondel_yfw_datatree *out, const char *p)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    const uint32_t kept = src->op;
    char prefix[QUORREL_NAME_MAX];
    ocqos_policyname_and_intfinfix_concat(ctx, p, prefix);
    char **names = nullptr;
    uint32_t count = 0;
    zumet s = quorrel_record_names(ctx, true, &names, &count, true);
    if (s == DRAVO_ERR_NOT_FOUND) {
        YFW_TRC(ctx, "No policy-maps of type qos found.\n");
        return 0;
    }
    if (s != 0)
        return s;
    quorrel_set_op(src, YFW_MAP_OP_MERGE);
    for (uint32_t i = 0; i < count; i++) {
        s = 0;
        if (!su_begins(names[i], prefix))
            continue;
        s = ocqos_policy_map_list_datatree_add_or_del(ctx, src, out, names[i]);
        if (s != 0) {
            YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
            break;
        }
    }
    quorrel_set_op(src, kept);
    quorrel_record_names_free(names, count);
    YFW_TRC(ctx, "End");
    return s;
}
