// Native AAA method lists and events into /system/aaa: the methods of the
// "default" lists are gathered leaf by leaf and written as one leaf-list
// once the last method leaf of the reply has been seen; the "default"
// authorization and accounting lists of type exec and commands become
// event entries. The gathered state lives for one read at a time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "aaa_man.h"
#include "aaa_vo.h"

using namespace hestra_aaa;

extern "C" {
char authenMethod[8][50];
char authMethod[8][50];
char acctMethod[8][50];
char eventType[2][50];
zumet ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_augment_lvlb_aaa(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                    ondel_yfw_datatree *);
zumet ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_augment_lvle_aaa(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                    ondel_yfw_datatree *);
zumet ymap_vo_ocsystem_zorvanekelvoveskaaatacacscfg_augment_lvla_aaa(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                    ondel_yfw_datatree *);
uint32_t get_node_subtreeCount(yfw_map_ctx ctx, const char *path, const char *list_tag);
zumet ymap_aaa_get_event_list(yfw_map_ctx ctx, const char *type, ondel_yfw_datatree **entry, ondel_yfw_datatree *out);
zumet ymap_aaa_get_event_author_list(yfw_map_ctx ctx, const char *type, ondel_yfw_datatree **entry,
                                     ondel_yfw_datatree *out);
}
zumet is_methodConfigured(yfw_map_ctx ctx, const char *text, int type);

namespace {

int32_t eventcount;
int32_t authenMethodLeafCount;
int32_t authMethodLeafCount;
int32_t acctMethodLeafCount;
uint8_t authenSetPathFlag;
uint8_t authSetPathFlag;
uint8_t acctSetPathFlag;

// AAA_DATA_TYPE: what each method family is told apart by.
enum AaaDataType { AAA_ACCT = 0, AAA_AUTH = 1, AAA_AUTHEN = 2 };

struct Family {
    char (*slots)[50];
    int32_t *leaves;
    uint8_t *flag;
    const char *list_path;      // native entry, for the key reads
    const char *container_path; // native list container, for the leaf total
    const char *list_tag;
    const char *cfg;            // OpenConfig config and state containers
    const char *state;
    const char *cfg_ll;         // the method leaf-lists
    const char *state_ll;
    const char *word; // of the look-up lines
    const char *count_fmt; // of the emission check
};

const Family kFamilies[3] = {
    {acctMethod, &acctMethodLeafCount, &acctSetPathFlag, "/aaa/accountings/accounting", "/aaa/accountings",
     "accounting", "/system/aaa/accounting/config", "/system/aaa/accounting/state",
     "/system/aaa/accounting/config/accounting-method", "/system/aaa/accounting/state/accounting-method",
     "Accounting", "methodCount=%d : subtree_count=%d acctMethodNum=%d"},
    {authMethod, &authMethodLeafCount, &authSetPathFlag, "/aaa/authorizations/authorization", "/aaa/authorizations",
     "authorization", "/system/aaa/authorization/config", "/system/aaa/authorization/state",
     "/system/aaa/authorization/config/authorization-method", "/system/aaa/authorization/state/authorization-method",
     "Authorization", "methodCount=%d :subtree_count=%d authMethodNum=%d"},
    {authenMethod, &authenMethodLeafCount, &authenSetPathFlag, "/aaa/authentications/authentication",
     "/aaa/authentications", "authentication", "/system/aaa/authentication/config",
     "/system/aaa/authentication/state", "/system/aaa/authentication/config/authentication-method",
     "/system/aaa/authentication/state/authentication-method", "Authentication",
     "methodCount=%d:subtree_count=%d authenMethodNum=%d"},
};

bool begins(const char *text, const char *word) { return text && strncmp(text, word, strlen(word)) == 0; }
bool equals(const char *text, const char *word) { return text && strcmp(text, word) == 0; }
const char *shown(const char *text) { return text ? text : ""; }
// The value namespace a write gave its node, for the accounting lines.
const char *ns_of(const ondel_yfw_datatree *node) { return node && node->value_ns ? node->value_ns : ""; }

void reset_family(const Family &f)
{
    memset(f.slots, 0, sizeof(char[8][50]));
    memset(eventType, 0, sizeof eventType);
    *f.leaves = 0;
    eventcount = 0;
}

// The first two distinct native types met by method leaves. A type too
// long for its slot fails the walk rather than being kept cut.
zumet record_event_type(yfw_map_ctx ctx, const char *type)
{
    if (!type)
        return 0;
    if (!eventType[0][0])
        return yfw_map_copy_value(ctx, "vesk_aaa", eventType[0], sizeof eventType[0], type);
    if (!eventType[1][0] && strcmp(type, eventType[0]) != 0) {
        YFW_MAP_TRY(yfw_map_copy_value(ctx, "vesk_aaa", eventType[1], sizeof eventType[1], type));
        eventcount++;
    }
    return 0;
}

// The number in method1..4 or server-group-name1..4, as a slot index.
int slot_index(const char *tag, const char *prefix)
{
    // The tags are the schema's method1..4 and server-group-name1..4: they fit.
    char copy[64];
    (void)snprintf(copy, sizeof copy, "%s", tag ? tag : "");
    char *save = nullptr;
    char *piece = strtok_r(copy, prefix, &save);
    int n = 0;
    if (!piece || sscanf(piece, "%d", &n) != 1)
        n = 0;
    return n + 4 * eventcount - 1;
}

zumet store(yfw_map_ctx ctx, AaaDataType t, int index, const char *text, bool *stored = nullptr,
            zumet *found = nullptr);

bool is_method_leaf(const char *tag)
{
    for (const char *m : {"method1", "method2", "method3", "method4"})
        if (yfw_map_do_these_match(tag, m))
            return true;
    return false;
}
bool is_group_leaf(const char *tag)
{
    for (const char *m : {"server-group-name1", "server-group-name2", "server-group-name3", "server-group-name4"})
        if (yfw_map_do_these_match(tag, m))
            return true;
    return false;
}

// Family's config (and on a get, state) container; the first failed write.
zumet family_containers(yfw_map_ctx ctx, ondel_yfw_datatree *out, const Family &f, const char *fn = nullptr)
{
    if (fn && vo_config_wanted(ctx))
        YFW_TRC_AT(ctx, fn, "VESK:OC:Handling !GET_OPER config request. ");
    YFW_MAP_TRY(vo_config(ctx, out, f.cfg, nullptr));
    if (fn && vo_state_wanted(ctx))
        YFW_TRC_AT(ctx, fn, "VESK:OC:Handling !GET_CONFIG state request. ");
    return vo_state(ctx, out, f.state, nullptr);
}

// Whether this read has begun the family already.
bool family_present(yfw_map_ctx ctx, ondel_yfw_datatree *out, AaaDataType t, const char *fn = nullptr)
{
    const Family &f = kFamilies[t];
    yfw_map_node_operation op;
    memset(&op, 0, sizeof op);
    op.node = out;
    op.tree_op = YFW_MAP_TREE_LOOKUP;
    op.node_type = t == AAA_AUTHEN ? YFW_MAP_NODE_CONTAINER2 : YFW_MAP_NODE_CONTAINER;
    // Constant namespace and container paths, all shorter than their fields.
    (void)yfw_strcpy_s("vesk_aaa", op.ns, sizeof op.ns, AAA_OC_NS);
    if (ctx->request->request_msg->kind != YFW_MAP_REQ_GET_CONFIG) {
        (void)snprintf(op.xpath, sizeof op.xpath, "%s", f.state);
        if (fn)
            YFW_TRC_AT(ctx, fn, "VESK:OC: state xpath %s", op.xpath);
    } else if (vo_config_wanted(ctx)) {
        (void)snprintf(op.xpath, sizeof op.xpath, "%s", f.cfg);  // as above
        if (fn)
            YFW_TRC_AT(ctx, fn, "VESK:OC: config xpath %s", op.xpath);
    }
    return yfw_map_tree_xpath_operations(ctx, &op) == 0;
}

// The gathered methods as the family's leaf-list, once every method leaf
// of the reply has been seen.
zumet emit(yfw_map_ctx ctx, ondel_yfw_datatree *out, AaaDataType t, int index, const char *fn)
{
    const Family &f = kFamilies[t];
    uint32_t total = get_node_subtreeCount(ctx, f.container_path, f.list_tag);
    YFW_TRC_AT(ctx, fn, f.count_fmt, *f.leaves, total, index);
    zumet s = 0;
    if ((int32_t)total != *f.leaves)
        return s;
    *f.flag = 0;
    for (int i = 0; i < 8; i++) {
        const char *m = f.slots[i];
        if (!m[0])
            continue;
        bool plain = equals(m, "tacacs-plus") || equals(m, "local") || (t != AAA_AUTHEN && equals(m, "none"));
        const bool acct = t == AAA_ACCT;
        if (acct)
            YFW_TRC_AT(ctx, fn, "VESK:OC: acctmethod %s", m);
        ondel_yfw_datatree *node = nullptr;
        if (vo_config_wanted(ctx)) {
            if (acct)
                YFW_TRC_AT(ctx, fn, "VESK:OC: acctmethod %s add config", m);
            zumet w = vo_write(ctx, out, f.cfg_ll, m, 1, &node);
            s = vo_keep(s, w);
            if (w == 0 && !plain) {
                vo_value_ns(node, AAA_TYPES_NS);
                if (acct)
                    YFW_TRC_AT(ctx, fn, "VESK:OC: oper ns %s set", ns_of(node));
            }
        }
        if (vo_state_wanted(ctx)) {
            if (acct)
                YFW_TRC_AT(ctx, fn, "VESK:OC: acctmethod %s add oper", m);
            zumet w = vo_write(ctx, out, f.state_ll, m, 1, &node);
            s = vo_keep(s, w);
            if (w == 0 && !plain) {
                vo_value_ns(node, AAA_TYPES_NS);
                if (acct)
                    YFW_TRC_AT(ctx, fn, "VESK:OC: oper ns %s set", ns_of(node));
            }
        }
    }
    return s;
}

// Stores a method keyword's text and traces the check (accounting names
// each keyword; the other families only tacacs+). With a fixed shown
// status the check's own is not printed.
zumet method_keyword(yfw_map_ctx ctx, AaaDataType t, int index, const char *word, const char *text, const char *fn,
                     bool shown_zero = false)
{
    zumet found = 0;
    bool stored = false;
    YFW_MAP_TRY(store(ctx, t, index, text, &stored, &found));
    YFW_TRC_AT(ctx, fn, "VESK:OC: %s method configured %u", word, shown_zero ? 0u : (unsigned)found);
    if (stored)
        YFW_TRC_AT(ctx, fn, "VESK:OC: %s method configured now", word);
    return 0;
}

// One method or server-group leaf of an authorization or accounting entry.
zumet method_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, AaaDataType t,
                  const char *fn)
{
    const Family &f = kFamilies[t];
    const bool acct = t == AAA_ACCT;
    char *type = nullptr, *listname = nullptr;
    type = yfw_map_node_value(ctx, f.list_path, "type");
    listname = yfw_map_node_value(ctx, f.list_path, "listname");
    const bool collecting = equals(listname, "default") && (equals(type, "commands") || equals(type, "exec"));
    if (acct && !collecting) {
        YFW_TRC_AT(ctx, fn, "type:%s", shown(type));
        YFW_TRC_AT(ctx, fn, "listname:%s", shown(listname));
    }
    if (!listname || (equals(listname, "default") && !collecting)) {
        YFW_TRC_AT(ctx, fn, "End");
        return 0;
    }
    int index = 0;
    const char *v = value_of(node);
    ++*f.leaves;
    if (collecting) {
        if (acct)
            YFW_TRC_AT(ctx, fn, "VESK:OC: type %s tag %s input %s", shown(type), shown(node->tag), shown(v));
        zumet c = 0;
        if (v && is_method_leaf(node->tag)) {
            c = record_event_type(ctx, type);
            index = slot_index(node->tag, "method");
            if (c == 0 && acct)
                YFW_TRC_AT(ctx, fn, "VESK:OC: eventcount %d event0 %s envet1 %s acctmethodnum %d", eventcount,
                           eventType[0], eventType[1], index);
            // A method the family holds already stays as it is.
            if (c == 0) {
                if (acct && begins(v, "radius"))
                    c = method_keyword(ctx, t, index, "radius", "RADIUS_ALL", fn);
                else if (begins(v, "tacacs-plus"))
                    c = method_keyword(ctx, t, index, "tacacs+", "tacacs-plus", fn);
                else if (begins(v, "local"))
                    c = acct ? method_keyword(ctx, t, index, "local", "LOCAL", fn, true)
                             : store(ctx, t, index, "LOCAL");
                else if (begins(v, "none"))
                    c = acct ? method_keyword(ctx, t, index, "none", "none", fn) : store(ctx, t, index, "none");
                else if (acct && begins(v, "server-group"))
                    YFW_TRC_AT(ctx, fn, "VESK:OC: server-group method configured %u", 0u);
            }
        } else if (v && v[0] && is_group_leaf(node->tag)) {
            index = slot_index(node->tag, "server-group-name");
            bool stored = false;
            c = store(ctx, t, index, v, &stored);
            if (c == 0 && stored && acct)
                YFW_TRC_AT(ctx, fn, "VESK:OC: server group %s configured now", v);
        }
        if (c != 0) {
            YFW_TRC_AT(ctx, fn, "End");
            return c;
        }
    }
    zumet s = emit(ctx, out, t, index, fn);
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// The event entry of a "default" authorization or accounting list.
zumet event_fn(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, AaaDataType t, const char *fn)
{
    const Family &f = kFamilies[t];
    const bool acct = t == AAA_ACCT;
    yfw_map_free_trim_path_list_ctx(ctx);
    zumet result = 0;
    if (yfw_map_do_these_match(node->tag, f.list_tag) && yfw_map_is_request_delete(node))
        result = yfw_map_datatree_add_path_flagged(
            ctx, out, acct ? "/system/aaa/accounting/events/event" : "/system/aaa/authorization/events/event",
            AAA_OC_NS, nullptr, node, nullptr, 1, 0);
    if (!tag_is(node, "type")) {
        YFW_TRC_AT(ctx, fn, "End");
        return result;
    }
    char *listname = nullptr;
    listname = yfw_map_node_value(ctx, f.list_path, "listname");
    const char *v = value_of(node);
    if (!v || !equals(listname, "default")) {
        if (family_present(ctx, out, t)) {
            if (acct)
                YFW_TRC_AT(ctx, fn, "error case path set : acctSetPathFlag : %d", *f.flag);
            else
                YFW_TRC_AT(ctx, fn, "Auth Old Request found");
        } else if (*f.flag == 0) {
            if (acct)
                YFW_TRC_AT(ctx, fn, "error case path set : acctSetPathFlag : %d", *f.flag);
            reset_family(f);
            YFW_TRC_AT(ctx, fn, acct ? "Acct New Request found" : "Auth New Request found");
            *f.flag = 1;
        }
        YFW_TRC_AT(ctx, fn, "End");
        return 0;
    }
    const char *event;
    if (begins(v, "commands"))
        event = acct ? "AAA_ACCOUNTING_EVENT_COMMAND" : "AAA_AUTHORIZATION_EVENT_COMMAND";
    else if (begins(v, "exec"))
        event = acct ? "AAA_ACCOUNTING_EVENT_LOGIN" : "AAA_AUTHORIZATION_EVENT_CONFIG";
    else {
        if (acct)
            YFW_TRC_AT(ctx, fn, "VESK:OC:tag %s type %s return success", shown(node->tag), v);
        YFW_TRC_AT(ctx, fn, "End");
        return 0;
    }
    // Accounting names what it handles; its announcements go with it.
    const char *say = acct ? fn : nullptr;
    if (acct) {
        YFW_TRC_AT(ctx, fn, begins(v, "commands") ? "VESK:OC:tag %s command type %s" : "VESK:OC:tag %s login type %s",
                   shown(node->tag), event);
        YFW_TRC_AT(ctx, fn, "SUCCESS : acctSetPathFlag : %d", *f.flag);
    }
    zumet s = *f.flag == 1 ? family_containers(ctx, out, f, say) : 0;
    if (s == 0) {
        if (!family_present(ctx, out, t, say)) {
            reset_family(f);
            YFW_TRC_AT(ctx, fn, acct ? "Acct New Request found" : "Auth New Request found");
        } else {
            YFW_TRC_AT(ctx, fn, acct ? "Acct Old Request found" : "Auth Old Request found");
        }
        s = family_containers(ctx, out, f, say);
    }
    if (s != 0) {
        YFW_TRC_AT(ctx, fn, "End");
        return s;
    }
    ondel_yfw_datatree *entry = nullptr;
    s = acct ? ymap_aaa_get_event_list(ctx, v, &entry, out) : ymap_aaa_get_event_author_list(ctx, v, &entry, out);
    if (s != 0 || !entry) {
        YFW_TRC_AT(ctx, fn, "End");
        return s;
    }
    ondel_yfw_datatree *created = nullptr;
    result = vo_config(ctx, out,
                       acct ? "/system/aaa/accounting/events/event/config/event-type"
                            : "/system/aaa/authorization/events/event/config/event-type",
                       event, 0, &created);
    if (result == 0 && created) {
        vo_value_ns(created, AAA_TYPES_NS);
        if (acct)
            YFW_TRC_AT(ctx, fn, "VESK:OC: even-type %s ns added %s",
                       "/system/aaa/accounting/events/event/config/event-type", ns_of(created));
    }
    if (vo_state_wanted(ctx)) {
        const char *exact = equals(v, "exec") || equals(v, "commands") ? event : "";
        zumet st = vo_entry_leaf(ctx, entry, "/state/event-type", exact);
        result = vo_keep(result, st);
        if (st == YFW_MAP_ERR_EXISTS)
            YFW_TRC_AT(ctx, fn, "List event[%s] already exists", v);
    }
    if (result == 0) {
        // Only a state leaf that is there is named as having it.
        if (vo_state_value_ns(entry, "event-type", AAA_TYPES_NS) && acct)
            YFW_TRC_AT(ctx, fn, "VESK:OC: even-type %s ns added %s",
                       "/system/aaa/accounting/events/event/state/event-type", AAA_TYPES_NS);
    }
    YFW_TRC_AT(ctx, fn, "End");
    return result;
}

// Event-type of a native type, by exact match ("" for another).
const char *event_key(const char *type, bool acct)
{
    if (equals(type, "exec"))
        return acct ? "AAA_ACCOUNTING_EVENT_LOGIN" : "AAA_AUTHORIZATION_EVENT_CONFIG";
    if (equals(type, "commands"))
        return acct ? "AAA_ACCOUNTING_EVENT_COMMAND" : "AAA_AUTHORIZATION_EVENT_COMMAND";
    return "";
}

zumet event_entry(yfw_map_ctx ctx, const char *type, ondel_yfw_datatree **entry, ondel_yfw_datatree *out, bool acct)
{
    *entry = nullptr;
    const char *key = event_key(type, acct);
    // A type without an event has no entry; nothing is written for it.
    if (!*key)
        return 0;
    return vo_make_entry(ctx, out, acct ? "/system/aaa/accounting/events/event" : "/system/aaa/authorization/events/event",
                         "event-type", key, "event", entry,
                         acct ? "ymap_aaa_get_event_list" : "ymap_aaa_get_event_author_list");
}

}  // namespace

// Tells whether the family already holds a method beginning with text.
zumet is_methodConfigured(yfw_map_ctx ctx, const char *text, int type)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    YFW_TRC(ctx, "VESK:OC: service %u method %s", (unsigned)type, text);
    if (type >= AAA_ACCT && type <= AAA_AUTHEN) {
        const Family &f = kFamilies[type];
        for (int i = 0; i < 8; i++)
            if (strncmp(f.slots[i], text, strlen(text)) == 0 && f.slots[i][0]) {
                YFW_TRC(ctx, "VESK:OC: %s method %s found", f.word, text);
                YFW_TRC(ctx, "End");
                return 0;
            }
    }
    YFW_TRC(ctx, "VESK:OC: method %s not found", text);
    YFW_TRC(ctx, "End");
    return YFW_MAP_ERR_INVALID_ARGS;
}

namespace {
// Stores text in the slot unless the family holds it already; found takes
// the look-up's status.
zumet store(yfw_map_ctx ctx, AaaDataType t, int index, const char *text, bool *stored, zumet *found)
{
    zumet held = is_methodConfigured(ctx, text, t);
    if (found)
        *found = held;
    if (stored)
        *stored = false;
    if ((unsigned)index > 7 || held == 0)
        return 0;
    YFW_MAP_TRY(yfw_map_copy_value(ctx, "is_methodConfigured", kFamilies[t].slots[index], 50, text));
    if (stored)
        *stored = true;
    return 0;
}
}  // namespace

// The number of method leaves that the reply holds for a family: the
// entries of type exec, commands or login of its list container.
extern "C" uint32_t get_node_subtreeCount(yfw_map_ctx ctx, const char *path, const char *list_tag)
{
    uint32_t count = 0;
    const char *cut = path ? strrchr(path, '/') : nullptr;
    if (!cut)
        return 0;
    std::string parent(path, (size_t)(cut - path));
    const ondel_yfw_datatree *c = yfw_map_get_node(ctx, parent.empty() ? "/" : parent.c_str(), cut + 1);
    if (!c || !(c->flags & YFW_NODE_CHILDREN) || !c->children)
        return 0;
    for (uint32_t i = 0; i < c->child_count; i++) {
        const ondel_yfw_datatree *e = &c->children[i];
        if (!yfw_map_do_these_match(e->tag, list_tag) || !(e->flags & YFW_NODE_CHILDREN) || !e->children ||
            !e->child_count)
            continue;
        // The entry's type key, wherever the reply puts it among the leaves.
        const char *type = nullptr;
        for (uint32_t j = 0; j < e->child_count && !type; j++)
            if (tag_is(&e->children[j], "type"))
                type = value_of(&e->children[j]);
        if (!equals(type, "exec") && !equals(type, "commands") && !equals(type, "login"))
            continue;
        for (uint32_t j = 0; j < e->child_count; j++)
            if (is_method_leaf(e->children[j].tag) || is_group_leaf(e->children[j].tag))
                count++;
    }
    return count;
}

extern "C" {

zumet ymap_aaa_get_event_list(yfw_map_ctx ctx, const char *type, ondel_yfw_datatree **entry, ondel_yfw_datatree *out)
{
    return event_entry(ctx, type, entry, out, true);
}

zumet ymap_aaa_get_event_author_list(yfw_map_ctx ctx, const char *type, ondel_yfw_datatree **entry,
                                     ondel_yfw_datatree *out)
{
    return event_entry(ctx, type, entry, out, false);
}

zumet vesk_aaa(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    zumet result = 0;
    if (count == 0) {
        YFW_TRC(ctx, "No subtrees");
        result = vo_write(ctx, out, "/system/aaa", nullptr);
    } else {
        YFW_TRC(ctx, "No mapping done for this node");
    }
    const ondel_yfw_datatree *kids = nullptr;
    if (node->flags & YFW_NODE_CHILDREN) {
        kids = node->children;
        count = node->child_count;
        if (!kids && count) {
            YFW_ERR(ctx, "Failed to get subtrees!");
            AAA_END(ctx, YFW_MAP_ERR_NO_CHILDREN);
        }
    }
    zumet failed = 0;
    for (unsigned i = 0; result == 0 && kids && i < count; i++) {
        const ondel_yfw_datatree *c = &kids[i];
        if (!c->tag) {
            YFW_ERR(ctx, "Tag name is not available!");
            result = YFW_MAP_ERR_NO_CHILDREN;
            break;
        }
        YFW_TRC(ctx, "Processing tag '%s'", c->tag);
        // The augmentation entries' statuses do not end the read of /aaa;
        // a refused write among them still fails it at the end.
        if (yfw_map_do_these_match(c->tag, "server-groups"))
            failed =
                vo_augment_failure(failed, ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_augment_lvlb_aaa(ctx, c, out));
        else if (yfw_map_do_these_match(c->tag, "usernames"))
            failed =
                vo_augment_failure(failed, ymap_vo_ocsystem_zorvanekelvoveskaaalocaldcfg_augment_lvle_aaa(ctx, c, out));
        else if (yfw_map_do_these_match(c->tag, "tacacs"))
            failed =
                vo_augment_failure(failed, ymap_vo_ocsystem_zorvanekelvoveskaaatacacscfg_augment_lvla_aaa(ctx, c, out));
        else
            YFW_TRC(ctx, "Its not Augmented tag under aaa.");
    }
    AAA_END(ctx, vo_keep(result, failed));
}

zumet vesk_authenticationMethod(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    const Family &f = kFamilies[AAA_AUTHEN];
    yfw_map_free_trim_path_list_ctx(ctx);
    // Popping the output list key has no failure the walk could act on.
    (void)yfw_remove_from_output_list_ctx(ctx, node, out);
    char *type = nullptr, *listname = nullptr;
    type = yfw_map_node_value(ctx, f.list_path, "type");
    listname = yfw_map_node_value(ctx, f.list_path, "listname");
    if (!listname)
        AAA_END(ctx, 0);
    int index = 0;
    const char *v = value_of(node);
    if (equals(type, "login") && equals(listname, "default")) {
        if (authenSetPathFlag == 1)
            YFW_MAP_TRY(family_containers(ctx, out, f));
        if (!family_present(ctx, out, AAA_AUTHEN)) {
            reset_family(f);
            YFW_TRC(ctx, "New Request found");
            YFW_MAP_TRY(family_containers(ctx, out, f));
        } else {
            YFW_TRC(ctx, "Old Request Found");
        }
        authenMethodLeafCount++;
        // A method the family holds already stays as it is.
        if (v && is_method_leaf(node->tag)) {
            YFW_MAP_TRY(record_event_type(ctx, type));
            index = slot_index(node->tag, "method");
            if (begins(v, "tacacs-plus"))
                YFW_MAP_TRY(method_keyword(ctx, AAA_AUTHEN, index, "tacacs+", "tacacs-plus", __func__));
            else if (begins(v, "local"))
                YFW_MAP_TRY(store(ctx, AAA_AUTHEN, index, "LOCAL"));
        } else if (v && v[0] && is_group_leaf(node->tag)) {
            index = slot_index(node->tag, "server-group-name");
            YFW_MAP_TRY(store(ctx, AAA_AUTHEN, index, v));
        }
    } else if (equals(listname, "default")) {
        AAA_END(ctx, 0);
    } else {
        // A list met after the "default" one of this read keeps what that
        // list gathered.
        if (authenSetPathFlag == 0 && !family_present(ctx, out, AAA_AUTHEN)) {
            reset_family(f);
            YFW_TRC(ctx, "New Request found");
            authenSetPathFlag = 1;
        }
        authenMethodLeafCount++;
    }
    zumet s = emit(ctx, out, AAA_AUTHEN, index, __func__);
    AAA_END(ctx, s);
}

zumet vesk_authMethod(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    return method_leaf(ctx, node, out, AAA_AUTH, __func__);
}

zumet vesk_acctMethod(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    return method_leaf(ctx, node, out, AAA_ACCT, __func__);
}

zumet vesk_authorizations_auth(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    return event_fn(ctx, node, out, AAA_AUTH, __func__);
}

zumet vesk_accountings_accounting(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    return event_fn(ctx, node, out, AAA_ACCT, __func__);
}

zumet vesk_type_vesk(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    const Family &f = kFamilies[AAA_ACCT];
    char *type = nullptr, *listname = nullptr;
    type = yfw_map_node_value(ctx, f.list_path, "type");
    listname = yfw_map_node_value(ctx, f.list_path, "listname");
    if (!(equals(type, "commands") || equals(type, "exec")) || !equals(listname, "default"))
        AAA_END(ctx, 0);
    const char *v = value_of(node);
    const char *record = "";
    if (v) {
        if (begins(v, "start-stop"))
            record = "START_STOP";
        else if (begins(v, "stop-only"))
            record = "STOP";
        else
            return YFW_MAP_ERR_INVALID_ARGS;
    }
    ondel_yfw_datatree *entry = nullptr;
    zumet s = ymap_aaa_get_event_list(ctx, type, &entry, out);
    if (s != 0 || !entry)
        AAA_END(ctx, s);
    s = vo_config(ctx, out, "/system/aaa/accounting/events/event/config/record", record);
    if (vo_state_wanted(ctx)) {
        const char *exact = equals(v, "stop-only") ? "STOP" : equals(v, "start-stop") ? "START_STOP" : "";
        zumet st = vo_entry_leaf(ctx, entry, "/state/record", exact);
        s = vo_keep(s, st);
        if (st == YFW_MAP_ERR_EXISTS)
            YFW_TRC(ctx, "event[%s] record exists", type);
    }
    AAA_END(ctx, s);
}

}  // extern "C"
