// Classifiers and terms to policy maps and class maps: a classifier is a
// qos policy map of its name, each term a class map named after the term,
// its conditions and the classifier, and a rule of the policy map naming
// that class map; deleting classifiers removes their stored rules' class
// maps with them.
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "quorrel_man.h"

namespace {

const char *const kClassifier = "/qos/classifiers/classifier";
const char *const kTerm = "/qos/classifiers/classifier/terms/term";
const char *const kCmapEntry = "/policy-manager/class-maps/class-map/";
const char *const kRuleEntry = "/policy-manager/policy-maps/policy-map/policy-map-rule/";

zumet pm_add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
          const ondel_yfw_datatree *src, int list_flag)
{
    return quorrel_pm_add(ctx, out, path, value, src, list_flag);
}

const char *marker_of(const char *tag_or_type)
{
    if (!tag_or_type)
        return nullptr;
    if (strcmp(tag_or_type, "ipv4") == 0 || strcmp(tag_or_type, "IPV4") == 0)
        return "__IPV4__";
    if (strcmp(tag_or_type, "ipv6") == 0 || strcmp(tag_or_type, "IPV6") == 0)
        return "__IPV6__";
    if (strcmp(tag_or_type, "mpls") == 0 || strcmp(tag_or_type, "MPLS") == 0)
        return "__MPLS__";
    return nullptr;
}

void append(char *buf, const char *text)
{
    size_t n = strnlen(buf, QUORREL_NAME_MAX);
    if (text && n < QUORREL_NAME_MAX - 1)
        snprintf(buf + n, QUORREL_NAME_MAX - n, "%s", text);
}

bool named_rule(const policy_class_info_bg_t *r)
{
    return r->cl_encode.value.disc == 0 && r->cl_encode.value.u.class_name.value;
}

// The class maps of a stored policy map's named rules, written with the
// node's operation; class-default ones stay when skip_default. Every one
// is written; the first that fails is the answer, or the delete would be
// acknowledged with a class map left behind.
zumet remove_rule_class_maps(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                            const policy_map_bg_t *pm, const char *must_contain, bool skip_default, int *matched)
{
    zumet s = 0;
    for (const policy_event_info_bg_t *ev = pm->event_infop; ev; ev = ev->next)
        for (const policy_class_info_bg_t *r = ev->class_infop; r; r = r->next) {
            if (!named_rule(r))
                continue;
            const char *cmap = r->cl_encode.value.u.class_name.value;
            if (skip_default && strncmp(cmap, "class-default", strlen("class-default")) == 0)
                continue;
            if (must_contain && !strstr(cmap, must_contain))
                continue;
            const zumet w = ocqos_class_info_in_pmap_rule_update_two(ctx, node, out, cmap);
            if (s == 0)
                s = w;
            if (matched)
                ++*matched;
        }
    return s;
}

zumet delete_one_classifier(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                            const char *cname)
{
    yfw_map_request *r = ctx->request;
    r->walk_all = 0;
    quorrel_set_op(node, YFW_MAP_OP_REMOVE);
    YFW_MAP_TRY(ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, cname));
    policy_map_bg_t pm;
    zumet s = quorrel_record_read(ctx, true, cname, &pm);
    if (s == DRAVO_ERR_NOT_FOUND) {
        // Its terms' class maps are found only through that record: a delete
        // without it would leave them behind. The status stays the store's.
        char why[QUORREL_NAME_MAX + 128];
        snprintf(why, sizeof why,
                 "Classifier %s is not deleted: the policy manager keeps no record of its policy map, whose terms "
                 "the delete takes",
                 cname);
        (void)ocqos_add_custom_errMsg(ctx, node, why);
        return s;
    }
    if (s != 0)
        return s;
    s = remove_rule_class_maps(ctx, node, out, &pm, nullptr, true, nullptr);
    quorrel_record_free(ctx, true, &pm);
    r->walk_all = 1;
    return s != 0 ? s : YFW_MAP_HANDLED;
}

zumet ocqos_delete_classifiers(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    yfw_map_request *r = ctx->request;
    r->walk_all = 0;
    char **names = nullptr;
    uint32_t count = 0;
    zumet s = quorrel_record_names(ctx, true, &names, &count);
    if (s != 0)
        return yfw_map_is_request_delete(node) ? YFW_MAP_HANDLED : s;
    for (uint32_t i = 0; i < count; i++) {
        policy_map_bg_t pm;
        if ((s = quorrel_record_read(ctx, true, names[i], &pm)) != 0)
            break;
        int matched = 0;
        s = remove_rule_class_maps(ctx, node, out, &pm, names[i], false, &matched);
        quorrel_record_free(ctx, true, &pm);
        if (s != 0)
            break;
        // A policy map none of whose class maps carries its name was not made from a classifier.
        if (matched && (s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, names[i])) != 0)
            break;
    }
    quorrel_record_names_free(names, count);
    if (s != 0)
        return s;
    r->walk_all = 1;
    return YFW_MAP_HANDLED;
}

const ondel_yfw_datatree *child_tagged(const ondel_yfw_datatree *n, const char *tag)
{
    for (uint32_t i = 0; n && yfw_node_has_children(n) && i < n->child_count; i++)
        if (n->children[i].tag && strcmp(n->children[i].tag, tag) == 0)
            return &n->children[i];
    return nullptr;
}

// The classifier type a term condition's family (by_type: a type) gives
// its class map's marker, or nullptr for one that gives none.
const char *family_type(const char *tag, bool by_type = false)
{
    static const char *const kFamilies[][2] = {{"ipv4", "IPV4"}, {"ipv6", "IPV6"}, {"mpls", "MPLS"}};
    for (const auto &f : kFamilies)
        if (tag && strcmp(tag, f[by_type ? 1 : 0]) == 0)
            return f[1];
    return nullptr;
}

// The condition family of a stored term class map's first marker ("ipv4"
// of "10__IPV4__c1"), the one its classifier's type reads back as; nullptr
// for a name without a marker.
const char *first_family(const char *cmap)
{
    static const char *const kFamilies[] = {"ipv4", "ipv6", "mpls"};
    const char *family = nullptr, *first = nullptr;
    for (const char *f : kFamilies) {
        const char *at = strstr(cmap, marker_of(f));
        if (at && (!first || at < first)) {
            first = at;
            family = f;
        }
    }
    return family;
}

bool term_class_map(const char *cmap)
{
    return cmap && strncmp(cmap, "class-default", strlen("class-default")) != 0;
}

// The term class maps of a classifier's stored policy map: every one the
// policy manager's record holds, else (no policy manager keeps a record)
// the first rule of the stored native policy map, read through the front
// end's leaf reader: the one whose family the classifier's type reads back
// as. A failed read of the record is the answer.
zumet stored_term_maps(yfw_map_ctx ctx, const char *cname, std::vector<std::string> *maps)
{
    policy_map_bg_t pm;
    zumet s = quorrel_record_read(ctx, true, cname, &pm);
    if (s == 0) {
        for (const policy_event_info_bg_t *ev = pm.event_infop; ev; ev = ev->next)
            for (const policy_class_info_bg_t *rl = ev->class_infop; rl; rl = rl->next)
                if (named_rule(rl) && term_class_map(rl->cl_encode.value.u.class_name.value))
                    maps->emplace_back(rl->cl_encode.value.u.class_name.value);
        quorrel_record_free(ctx, true, &pm);
        return 0;
    }
    if (s != DRAVO_ERR_NOT_FOUND)
        return s;
    const std::string rule = std::string("/policy-manager/policy-maps/policy-map") +
                             yfw_map_key_predicate("name", cname) + yfw_map_key_predicate("type", "qos") +
                             "/policy-map-rule/class-name";
    char cmap[QUORREL_NAME_MAX] = "";
    if (yfw_map_stored_value(QUORREL_PMGR_NS, rule.c_str(), cmap, sizeof cmap) && term_class_map(cmap))
        maps->emplace_back(cmap);
    return 0;
}

// A type set with no term in the edit, checked against the classifier's
// stored terms, whose class maps' first markers are the type it reads back
// as: *refused, with why in msg, when none is stored, the type is one no
// marker names, or a term's differs. A failed read of the store is the
// answer.
zumet stored_terms_refuse(yfw_map_ctx ctx, const char *cname, const char *type, const char *want, char *msg,
                          size_t len, bool *refused)
{
    *refused = true;
    snprintf(msg, len, "Classifier type is kept by its terms: give the classifier a term");
    if (!cname)
        return 0;
    std::vector<std::string> maps;
    zumet s = stored_term_maps(ctx, cname, &maps);
    if (s != 0)
        return s;
    if (maps.empty())
        return 0;
    if (!family_type(want, true)) {
        snprintf(msg, len, "Classifier type %s is kept by no term: their class maps keep IPV4, IPV6 or MPLS", type);
        return 0;
    }
    for (const std::string &cmap : maps) {
        const char *family = first_family(cmap.c_str());
        const char *got = family_type(family);
        if (got && strcmp(got, want) != 0) {
            char tid[QUORREL_NAME_MAX] = "", classifier[QUORREL_NAME_MAX] = "";
            (void)ocqos_split_term_class_map(cmap.c_str(), tid, sizeof tid, classifier, sizeof classifier);
            snprintf(msg, len, "Classifier type %s differs from the %s conditions of its term %s, whose type is %s",
                     type, family, tid, got);
            return 0;
        }
    }
    *refused = false;
    return 0;
}

// The type leaf of a classifier entry of an edit whose type the native
// policy map cannot keep, with why in msg: a type set with no term in the
// edit or the store, one no class map marker names, or one that differs
// from a term's first condition family (the class map's first marker is
// the family's, and the type reads back from it); else nullptr. A failed
// read of the stored terms is left in *s.
const ondel_yfw_datatree *type_refused(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, const char *cname, char *msg,
                                       size_t len, zumet *s)
{
    const ondel_yfw_datatree *type = child_tagged(child_tagged(entry, "config"), "type");
    if (!type || yfw_map_is_request_delete(type) || !type->value)
        return nullptr;
    const ondel_yfw_datatree *terms = child_tagged(entry, "terms");
    const char *want = strchr(type->value, ':') ? strchr(type->value, ':') + 1 : type->value;
    if (!child_tagged(terms, "term")) {
        bool refused = false;
        *s = stored_terms_refuse(ctx, cname, type->value, want, msg, len, &refused);
        return *s == 0 && refused ? type : nullptr;
    }
    if (!family_type(want, true)) {
        snprintf(msg, len, "Classifier type %s is kept by no term: their class maps keep IPV4, IPV6 or MPLS",
                 type->value);
        return type;
    }
    for (uint32_t i = 0; yfw_node_has_children(terms) && i < terms->child_count; i++) {
        const ondel_yfw_datatree *term = &terms->children[i];
        const ondel_yfw_datatree *conds = child_tagged(term, "conditions");
        const ondel_yfw_datatree *id = child_tagged(term, "id");
        // The class map's first marker, its first family's, is the type.
        for (uint32_t j = 0; yfw_node_has_children(conds) && j < conds->child_count; j++) {
            const ondel_yfw_datatree *c = &conds->children[j];
            const char *got = yfw_map_is_request_delete(c) ? nullptr : family_type(c->tag);
            if (!got)
                continue;
            if (strcmp(got, want) != 0) {
                snprintf(msg, len, "Classifier type %s differs from the %s conditions of its term %s, whose type is %s",
                         type->value, c->tag, id && id->value ? id->value : "", got);
                return type;
            }
            break;
        }
    }
    return nullptr;
}

// The type a term of an edit reads back as: its first condition family's,
// or nullptr for a term without one.
const char *edit_term_type(const ondel_yfw_datatree *term)
{
    const ondel_yfw_datatree *conds = child_tagged(term, "conditions");
    for (uint32_t j = 0; yfw_node_has_children(conds) && j < conds->child_count; j++) {
        const ondel_yfw_datatree *c = &conds->children[j];
        if (const char *got = yfw_map_is_request_delete(c) ? nullptr : family_type(c->tag))
            return got;
    }
    return nullptr;
}

// A classifier entry of an edit whose terms, with the stored ones it keeps,
// would have more than one type: the classifier reads back with one type,
// so such an edit is refused naming two terms that differ, with why in msg.
// A failed read of the stored terms is left in *s.
bool mixed_terms_refused(yfw_map_ctx ctx, const ondel_yfw_datatree *entry, const char *cname, char *msg, size_t len,
                         zumet *s)
{
    const ondel_yfw_datatree *terms = child_tagged(entry, "terms");
    std::vector<std::pair<std::string, const char *>> typed;  // term id, type
    for (uint32_t i = 0; yfw_node_has_children(terms) && i < terms->child_count; i++) {
        const ondel_yfw_datatree *term = &terms->children[i];
        const ondel_yfw_datatree *id = child_tagged(term, "id");
        const char *type = yfw_map_is_request_delete(term) ? nullptr : edit_term_type(term);
        if (type)
            typed.emplace_back(id && id->value ? id->value : "", type);
    }
    if (typed.empty())
        return false;
    // A replaced classifier keeps none of its stored terms: the entry, or
    // a node above it, is replaced, and its terms are added again.
    const yfw_map_request *r = ctx->request;
    const bool replaced = yfw_map_is_request_replace(entry) || r->replace_pending == 1 ||
                          (r->replace_flags & YFW_MAP_REPLACE_READD_PASS);
    if (cname && !replaced) {
        std::vector<std::string> maps;
        if ((*s = stored_term_maps(ctx, cname, &maps)) != 0)
            return false;
        for (const std::string &cmap : maps) {
            char tid[QUORREL_NAME_MAX] = "", classifier[QUORREL_NAME_MAX] = "";
            const char *type = family_type(first_family(cmap.c_str()));
            if (!type || !ocqos_split_term_class_map(cmap.c_str(), tid, sizeof tid, classifier, sizeof classifier))
                continue;
            bool edited = false;
            for (const auto &t : typed)
                edited = edited || t.first == tid;
            if (!edited)
                typed.emplace_back(tid, type);
        }
    }
    for (const auto &t : typed)
        if (strcmp(t.second, typed.front().second) != 0) {
            snprintf(msg, len,
                     "Classifier terms %s and %s differ in type, %s and %s: a classifier's terms share its type",
                     typed.front().first.c_str(), t.first.c_str(), typed.front().second, t.second);
            return true;
        }
    return false;
}

void set_error_message(yfw_map_ctx ctx, const char *msg)
{
    yfw_map_request *r = ctx->request;
    ovra_named_free(r->error_message);
    r->error_message = yfw_strdup(msg, "YFW MAP");
}

// The stored terms of the enclosing classifier, removed with the node's
// delete: their class maps and the rules naming them.
zumet delete_stored_terms(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    char *cname = nullptr;
    if (yfw_map_get_node_info(ctx, kClassifier, "name", &cname) != 0 || !cname)
        return YFW_MAP_HANDLED;
    policy_map_bg_t pm;
    zumet s = quorrel_record_read(ctx, true, cname, &pm);
    if (s == DRAVO_ERR_NOT_FOUND)
        return YFW_MAP_HANDLED;
    if (s != 0)
        return s;
    for (const policy_event_info_bg_t *ev = pm.event_infop; ev && s == 0; ev = ev->next)
        for (const policy_class_info_bg_t *rl = ev->class_infop; rl && s == 0; rl = rl->next) {
            if (!named_rule(rl))
                continue;
            const char *cmap = rl->cl_encode.value.u.class_name.value;
            if (strncmp(cmap, "class-default", strlen("class-default")) == 0)
                continue;
            s = ocqos_class_info_in_pmap_rule_update_two(ctx, node, out, cmap);
            if (s == 0)
                s = pm_add(ctx, out, kRuleEntry, nullptr, node, 1);
            if (s == 0)
                s = pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-type/", "qos", node, 0);
            if (s == 0)
                s = pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-name", cmap, node, 0);
        }
    quorrel_record_free(ctx, true, &pm);
    if (s != 0)
        return s;
    ctx->request->walk_all = 1;
    return YFW_MAP_HANDLED;
}

}  // namespace

extern "C" zumet ocqos_callback_policy_map_set_name_type(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                         ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    if (quorrel_read_kind(ctx) && !node->value) {
        s = 0;
    } else if (yfw_map_is_request_delete(node) && !node->value) {
        s = YFW_MAP_HANDLED;
    } else if ((s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, node->value)) != 0) {
        YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_callback_classifier_list_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    char *cname = nullptr;
    cname = yfw_map_node_value(ctx, kClassifier, "name");
    zumet s = 0;
    if (quorrel_read_kind(ctx)) {
        if (cname && (s = pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/name", cname, node, 0)) != 0) {
            YFW_ERR(ctx, "failed to add pmap name tree for %s", cname);
        } else if ((s = pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/type", "qos", nullptr, 0)) != 0) {
            YFW_ERR(ctx, "failed to add pmap qos type");
        }
        YFW_TRC(ctx, "End");
        return s;
    }
    char *tid = nullptr;
    tid = yfw_map_node_value(ctx, kTerm, "id");
    const ondel_yfw_datatree *all = yfw_map_get_node(ctx, "/qos", "classifiers");
    const bool del = yfw_map_is_request_delete(node);
    char why[256];
    const ondel_yfw_datatree *type = del ? nullptr : type_refused(ctx, node, cname, why, sizeof why, &s);
    if (s != 0) {
        YFW_ERR(ctx, "failed to read the stored terms of %s", cname ? cname : "?");
        YFW_TRC(ctx, "End");
        return s;
    }
    if (!type && !del && mixed_terms_refused(ctx, node, cname, why, sizeof why, &s))
        type = node;
    if (s != 0) {
        YFW_ERR(ctx, "failed to read the stored terms of %s", cname ? cname : "?");
        YFW_TRC(ctx, "End");
        return s;
    }
    if (type) {
        // The native side keeps the type only in the names of the term
        // class maps it makes: a type they do not give would be
        // acknowledged and never stored.
        s = ocqos_add_custom_errMsg(ctx, type, why);
        YFW_TRC(ctx, "End");
        return s;
    }
    if ((!cname && del) || (all && yfw_map_is_request_delete(all)))
        s = ocqos_delete_classifiers(ctx, node, out);
    else if (tid || !del)
        s = 0;
    else
        s = delete_one_classifier(ctx, node, out, cname);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_callback_term_to_policy_class(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    if (quorrel_read_kind(ctx)) {
        YFW_MAP_TRY(pm_add(ctx, out, kCmapEntry, nullptr, node, 1));
        YFW_MAP_TRY(pm_add(ctx, out, kRuleEntry, nullptr, node, 1));
        YFW_TRC(ctx, "End");
        return 0;
    }
    const bool del = yfw_map_is_request_delete(node);
    char *tid = nullptr;
    if (del) {
        r->walk_all = 0;
        quorrel_set_op(node, YFW_MAP_OP_DELETE);
        if (yfw_map_get_node_info(ctx, kTerm, "id", &tid) != 0 || !tid) {
            // The whole terms list deleted: the classifier's stored terms go.
            YFW_ERR(ctx, "Term id is NULL");
            zumet s = delete_stored_terms(ctx, node, out);
            YFW_TRC(ctx, "End");
            return s;
        }
    }
    YFW_MAP_TRY(pm_add(ctx, out, kCmapEntry, nullptr, node, 1));
    YFW_MAP_TRY(pm_add(ctx, out, kRuleEntry, nullptr, node, 1));
    char *cname = nullptr;
    cname = yfw_map_node_value(ctx, kClassifier, "name");
    if (yfw_map_get_node_info(ctx, kTerm, "id", &tid) != 0 || !tid) {
        YFW_ERR(ctx, "Term id is NULL");
        set_error_message(ctx, "Term id is not present");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    const ondel_yfw_datatree *conditions = yfw_map_get_node(ctx, kTerm, "conditions");
    char *ctype = nullptr;
    // An absent type leaves ctype null, which the term's writes test.
    (void)yfw_map_dfs_get_child_match(ctx, kClassifier, "config", "type", &ctype, nullptr);
    char name[QUORREL_NAME_MAX] = "";
    if (conditions) {
        snprintf(name, sizeof name, "%s", tid);
        for (uint32_t i = 0; (conditions->flags & YFW_NODE_CHILDREN) && conditions->children &&
                             i < conditions->child_count;
             i++) {
            const ondel_yfw_datatree *c = &conditions->children[i];
            if (!c->tag || !(c->flags & YFW_NODE_TAG)) {
                YFW_TRC(ctx, "End");
                return YFW_MAP_ERR_NO_CHILDREN;
            }
            append(name, marker_of(c->tag));
        }
        append(name, cname);
    } else if (del) {
        char **names = nullptr;
        uint32_t count = 0;
        zumet s = quorrel_record_names(ctx, false, &names, &count);
        if (s != 0) {
            YFW_TRC(ctx, "End");
            return s;
        }
        // A later match wins.
        for (uint32_t i = 0; i < count; i++)
            if (strstr(names[i], tid))
                snprintf(name, sizeof name, "%s", names[i]);
        quorrel_record_names_free(names, count);
    } else if (yfw_map_get_node(ctx, kTerm, "actions") && ctype) {
        snprintf(name, sizeof name, "%s", tid);
        append(name, marker_of(ctype));
        append(name, cname);
    } else {
        YFW_ERR(ctx, "conditions should be present for edit request");
        set_error_message(ctx, "Edit/Update request should have Conditions/Classifier_config_type");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    YFW_MAP_TRY(pm_add(ctx, out, "/policy-manager/class-maps/class-map/type", "qos", node, 0));
    YFW_MAP_TRY(pm_add(ctx, out, "/policy-manager/class-maps/class-map/name", name, node, 0));
    YFW_MAP_TRY(pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-type/", "qos", node, 0));
    YFW_MAP_TRY(pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-name", name, node, 0));
    zumet s = 0;
    if (del) {
        r->walk_all = 1;
        s = YFW_MAP_HANDLED;
    }
    YFW_TRC(ctx, "End");
    return s;
}

namespace {

zumet condition_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *leaf,
                     bool value_on_delete, int list_flag)
{
    if (quorrel_read_kind(ctx))
        return pm_add(ctx, out, "/policy-manager/class-maps/class-map/match", node->value, nullptr, list_flag);
    const char *v = yfw_map_is_request_delete(node) && !value_on_delete ? nullptr : node->value;
    return pm_add(ctx, out, leaf, v, node, list_flag);
}

}  // namespace

extern "C" zumet ymap_ov_oc_qos_openconfigqos_man_leaf_lvla_qos_config_dscpset(yfw_map_ctx ctx,
                                                                               const ondel_yfw_datatree *node,
                                                                               ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = condition_leaf(ctx, node, out, "/policy-manager/class-maps/class-map/match/ipv4-dscp", true, 1);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_ov_oc_qos_openconfigqos_man_leaf_lvlb_qos_config_dscpset(yfw_map_ctx ctx,
                                                                               const ondel_yfw_datatree *node,
                                                                               ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = condition_leaf(ctx, node, out, "/policy-manager/class-maps/class-map/match/ipv6-dscp", false, 1);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ymap_ov_oc_qos_openconfigqos_man_leaf_lvla_qos_config_trafficclass(yfw_map_ctx ctx,
                                                                                   const ondel_yfw_datatree *node,
                                                                                   ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = condition_leaf(ctx, node, out, "/policy-manager/class-maps/class-map/match/mpls-experimental-topmost",
                             false, 0);
    YFW_TRC(ctx, "End");
    return s;
}

namespace {

const ondel_yfw_datatree *child_named(const ondel_yfw_datatree *n, const char *tag)
{
    for (uint32_t i = 0; i < yfw_node_child_count(n); i++)
        if (n->children[i].tag && strcmp(n->children[i].tag, tag) == 0)
            return &n->children[i];
    return nullptr;
}

}  // namespace

extern "C" zumet ocqos_callback_classifier_set_target_group(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                            ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    const char *kSetTc = "/policy-manager/policy-maps/policy-map/policy-map-rule/set/traffic-class/";
    if (quorrel_read_kind(ctx)) {
        YFW_MAP_TRY(pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/set/traffic-class", nullptr,
                           node, 0));
        YFW_TRC(ctx, "End");
        return 0;
    }
    if (yfw_map_is_request_delete(node)) {
        // Which queue's class the rule set is not in the request: the rule's
        // set traffic-class goes as a whole.
        zumet s = pm_add(ctx, out, kSetTc, nullptr, node, 0);
        YFW_TRC(ctx, "End");
        return s;
    }
    const char *group = node->value ? node->value : "";
    const ondel_yfw_datatree *fgs = yfw_map_get_node(ctx, "/qos", "forwarding-groups");
    if (!fgs) {
        YFW_ERR(ctx, "target-group can not be set without forwarding-group config");
        set_error_message(ctx, "target-group can not be set without forwarding-group config");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    const char *queue = nullptr;
    for (uint32_t i = 0; !queue && fgs->children && i < fgs->child_count; i++) {
        const ondel_yfw_datatree *fg = &fgs->children[i];
        const ondel_yfw_datatree *name = child_named(fg, "name");
        if (!fg->tag || strcmp(fg->tag, "forwarding-group") != 0 || !name || !name->value ||
            strncmp(name->value, group, strlen(group)) != 0)
            continue;
        const ondel_yfw_datatree *oq = child_named(child_named(fg, "config"), "output-queue");
        if (oq && oq->value)
            queue = oq->value;
    }
    if (!queue) {
        YFW_ERR(ctx, "forwarding-group should be given in request while setting target-group for classifier");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    char cmap[QUORREL_NAME_MAX];
    snprintf(cmap, sizeof cmap, "%s%s", "oc_queue_", queue);
    bool in_request = false;
    const ondel_yfw_datatree *queues = yfw_map_get_node(ctx, "/qos", "queues");
    for (uint32_t i = 0; queues && queues->children && i < queues->child_count && !in_request; i++) {
        const ondel_yfw_datatree *name = child_named(&queues->children[i], "name");
        in_request = name && name->value && strncmp(name->value, queue, strlen(queue)) == 0;
    }
    uint32_t tc = 0;
    zumet s = 0;
    if (in_request) {
        if ((s = ocqos_map_get_free_traffic_class(ctx, cmap, &tc)) != 0) {
            YFW_ERR(ctx, "Not able to get available traffic class value");
            YFW_TRC(ctx, "End");
            return s;
        }
    } else {
        class_map_bg_t cm;
        s = quorrel_record_read(ctx, false, cmap, &cm);
        if (s == DRAVO_ERR_NOT_FOUND)
            YFW_ERR(ctx, "Queue '%s' not configured\n.", group);
        if (s != 0) {
            YFW_TRC(ctx, "End");
            return s;
        }
        tc = quorrel_class_map_traffic_class(&cm);
        quorrel_record_free(ctx, false, &cm);
        // A stored queue class map without a traffic class sets none.
        if (tc == 0) {
            YFW_ERR(ctx, "traffic-class match is not found in class-map %s", cmap);
            YFW_TRC(ctx, "End");
            return YFW_MAP_ERR_INVALID_ARGS;
        }
    }
    char digit[2] = {static_cast<char>('0' + tc % 10), '\0'};
    s = pm_add(ctx, out, kSetTc, digit, node, 0);
    YFW_TRC(ctx, "End");
    return s;
}
