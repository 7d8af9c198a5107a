// OpenConfig-to-native AAA conversions: method lists and events onto the
// native method lists, users (name, ordering index, secret, role) and
// TACACS+ server groups with their private servers. Method lists are
// gathered across the calls of one request and written in one go.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>

#include "aaa_man.h"
#include "aaa_shared.h"
#include "pw_lib.h"

using namespace hestra_aaa;

namespace {

// Selects which of the three gathered method lists, and which event names, a shared helper works
// on.
enum Service { ACCT = 0, AUTHZ = 1, AUTHEN = 2 };

// Returns the first row of the chosen list, so callers index it as [slot][character] and change
// the module's own copy.
char (*list_of(Service s))[50]
{
    return s == ACCT ? acctMethodList : s == AUTHZ ? authMethodList : authenMethodList;
}
// One size serves all three lists because each is 4 by 50, that is 200 bytes; a list resized alone
// would be cleared short or overrun.
void empty_list(Service s) { memset(list_of(s), 0, sizeof(authenMethodList)); }

#define AUTHEN_PATH "/aaa/authentications/authentication"
#define AUTHZ_PATH "/aaa/authorizations/authorization"
#define ACCT_PATH "/aaa/accountings/accounting"

// Turns an OpenConfig method into its native word. The result may point into buf, so buf must
// outlive its use. "RADIUS_ALL" gives "radius" and "LOCAL" gives "local"; with none_ok, "NONE" in
// any case gives "none". Other text is copied unchanged.
const char *convert_method(const char *v, bool none_ok, char *buf, size_t n)
{
    if (strcmp(v, "RADIUS_ALL") == 0)
        return "radius";
    if (strcmp(v, "LOCAL") == 0)
        return "local";
    if (none_ok && strcasecmp(v, "none") == 0)
        return "none";
    snprintf(buf, n, "%s", v);
    return buf;
}

// Answers 0 when the method is already in the list and an error when it is not, so a caller tests
// for == 0 to find a duplicate. The text must be converted first: "LOCAL" and "local" both become
// "local" and so count as the same method.
zumet is_methodConfiguredInList(yfw_map_ctx ctx, const char *text, Service s)
{
    YFW_TRC(ctx, "Start");
    zumet r = YFW_MAP_ERR_INVALID_ARGS;
    for (int i = 0; i < 4; i++)
        if (list_of(s)[i][0] && strcmp(list_of(s)[i], text) == 0)
            r = 0;
    AAA_END(ctx, r);
}

bool builtin(const char *m, Service s)
{
    return !strcmp(m, "radius") || !strcmp(m, "tacacs-plus") || !strcmp(m, "local") ||
           (s != AUTHEN && !strcmp(m, "none"));
}

// One method slot n: a built-in method, or a server group by name.
zumet write_slot(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *entry, int n, const char *method,
                 bool group, const ondel_yfw_datatree *src)
{
    // Slot 2 of a server group "ops" becomes method2 = "server-group" and server-group-name2 =
    // "ops". A built-in method goes straight into method2.
    char mp[128], gp[128];
    snprintf(mp, sizeof mp, "%s/method%d", entry, n);
    snprintf(gp, sizeof gp, "%s/server-group-name%d", entry, n);
    if (group) {
        YFW_MAP_TRY(add_lib(ctx, out, mp, "server-group", src));
        return add_lib(ctx, out, gp, method, src);
    }
    YFW_MAP_TRY(add_lib(ctx, out, mp, method, src));
    // The name leaf is added without a value, so that both leaves of the slot are in the output in
    // either case.
    return add_lib(ctx, out, gp, nullptr, src);
}

// Writes the gathered methods: groups and tacacs-plus in order, then
// local (unless skipped), then none. *written is the slot count.
zumet write_methods(yfw_map_ctx ctx, ondel_yfw_datatree *out, Service s, int entries, const char *entry,
                    const char *type, bool skip_local, const ondel_yfw_datatree *src, int *written)
{
    char (*l)[50] = list_of(s);
    // Counts the slots written, not the list position, so skipped methods leave no gap. For
    // authentication, the list radius, local, tacacs-plus, "ops" gives tacacs-plus in slot 1,
    // group "ops" in slot 2 and local in slot 3.
    int n = 0;
    *written = 0;
    bool local = false, none = false;
    for (int i = 0; i < entries; i++) {
        if (!l[i][0])
            continue;
        // A radius method is dropped for every service, while local is dropped only when the
        // caller asks for it. Neither is an error by itself; the caller refuses the request when
        // no slot at all was written.
        if (!strcmp(l[i], "radius") || (skip_local && !strcmp(l[i], "local"))) {
            YFW_TRC(ctx, "Invalid Method Type:%s for %s type: skip it", l[i], type);
            continue;
        }
        // Only remembered here, because local and none must come after the server methods wherever
        // the request put them.
        if (!strcmp(l[i], "local")) {
            local = true;
            continue;
        }
        if (!strcmp(l[i], "none")) {
            none = true;
            continue;
        }
        n++;
        // Radius, local and none have been dealt with above, so at this point builtin separates
        // tacacs-plus from text that is a server group's name.
        YFW_MAP_TRY(write_slot(ctx, out, entry, n, l[i], !builtin(l[i], s), src));
    }
    if (local)
        YFW_MAP_TRY(write_slot(ctx, out, entry, ++n, "local", false, src));
    if (none)
        YFW_MAP_TRY(write_slot(ctx, out, entry, ++n, "none", false, src));
    *written = n;
    return 0;
}

// Adds the eight leaves without values, method1 to method4 and then server-group-name1 to
// server-group-name4, so that a read asks for each slot whether or not it is in use.
zumet read_slots(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *entry)
{
    zumet s = 0;
    char p[128];
    for (const char *leaf : {"method", "server-group-name"})
        for (int i = 1; i <= 4; i++) {
            snprintf(p, sizeof p, "%s/%s%d", entry, leaf, i);
            YFW_MAP_TRY(add_lib(ctx, out, p, nullptr, nullptr));
        }
    return s;
}

// The texts in which authorization and accounting differ, so that method_leaf can serve both. The
// invalid text answers a missing value, the empty one a value of no characters; nons is only
// traced.
struct MethodTexts {
    const char *nons, *invalid, *empty, *more, *dup, *nodel;
};
const MethodTexts authz_texts = {"authorization-method node has no namespace", "Invalid AUTHORIZATION METHOD provided",
                                 "Invalid Authorization Method", "More than 4 AUTHORIZATION METHOD not allowed",
                                 "Duplicate AUTHORIZATION METHOD entry present in Request",
                                 "Cannot delete AUTHORIZATION METHOD"};
const MethodTexts acct_texts = {"accounting-method node has no namespace", "Invalid ACCOUNTING METHOD provided",
                                "Invalid Accounting Method", "More than 4 ACCOUNTING METHOD not allowed",
                                "Duplicate ACCOUNTING METHOD entry present in Request",
                                "Cannot delete ACCOUNTING METHOD"};

// *refused: the status is a client error (no End line).
zumet method_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, Service s,
                  uint32_t *flag, const char *entry, const MethodTexts &t, bool *refused)
{
    *refused = true;
    // Gathers one method into the service's list; on an edit nothing is written here, since event
    // writes the whole list when the event type arrives. The refused mark is already true and is
    // cleared just before the last return, so each earlier return counts as a client error.
    const char *v = value_of(node);
    zumet st = 0;
    if (v && !ns_ok(ctx, node, AAA_TYPES_NS)) {
        YFW_TRC(ctx, "%s", t.nons);
        st = YFW_MAP_ERR_INVALID_VALUE;
    }
    if (!v && is_edit(ctx)) {
        // Refusals from here on drop the gathered methods, except the one for an empty text, so
        // that a rejected request does not leave its methods to the next one.
        empty_list(s);
        return client_error(ctx, t.invalid);
    }
    if (v) {
        if (!v[0] && is_edit(ctx))
            return client_error(ctx, t.empty);
        // The flag says that an event type has already used this list, so the next method starts a
        // new one. The list is not emptied by the event itself: several events in a row, with no
        // method between them, all get the same methods.
        if (*flag == 1) {
            empty_list(s);
            *flag = 0;
        }
        int free_at = -1;
        for (int i = 0; i < 4 && free_at < 0; i++)
            if (!list_of(s)[i][0])
                free_at = i;
        // No free slot means this is the fifth method.
        if (free_at < 0) {
            empty_list(s);
            return client_error(ctx, t.more);
        }
        // As wide as a list slot, so the copy into the list below cannot cut the text a second
        // time, and the duplicate check sees exactly what will be stored.
        char buf[50];
        const char *m = convert_method(v, true, buf, sizeof buf);
        if (is_methodConfiguredInList(ctx, m, s) == 0) {
            empty_list(s);
            return client_error(ctx, t.dup);
        }
        snprintf(list_of(s)[free_at], 50, "%s", m);
        st = 0;
    }
    // A read adds the native slots whatever value the node had.
    if (is_read(ctx))
        st = read_slots(ctx, out, entry);
    else if (v && yfw_map_is_request_delete(node)) {
        // The method was stored a few lines above, before the delete was noticed, so the list has
        // to be emptied again.
        empty_list(s);
        return client_error(ctx, t.nodel);
    }
    *refused = false;
    return st;
}

// Event types: the native type, or null for a value of neither event.
const char *event_type(Service s, const char *v)
{
    // An absent value gives an empty text while an unknown one gives null. Callers refuse only
    // null, so the two results must stay distinct.
    if (!v)
        return "";
    if (s == AUTHZ) {
        if (!strcmp(v, "AAA_AUTHORIZATION_EVENT_COMMAND"))
            return "commands";
        if (!strcmp(v, "AAA_AUTHORIZATION_EVENT_CONFIG"))
            return "exec";
    } else {
        if (!strcmp(v, "AAA_ACCOUNTING_EVENT_COMMAND"))
            return "commands";
        if (!strcmp(v, "AAA_ACCOUNTING_EVENT_LOGIN"))
            return "exec";
    }
    return nullptr;
}

// Reports a value whose namespace is not the expected one and traces the End line itself, so
// callers return its status directly.
zumet type_ns_error(yfw_map_ctx ctx, Service s)
{
    YFW_ERR(ctx, "%s", s == AUTHZ ? "authorization event-type node validation failed!"
                                  : "accounting event-type node validation failed!");
    char text[200];
    snprintf(text, sizeof text, "namespace '%s' is missing for %s event-type node", AAA_TYPES_NS,
             s == AUTHZ ? "Authorization" : "Accounting");
    if (ctx->request)
        set_text(&ctx->request->error_message, text, "YFW MAP");
    yfw_oc_error_path(ctx);
    YFW_TRC(ctx, "End");
    return YFW_MAP_ERR_INVALID_VALUE;
}

// Serves both the list node and its type leaf. The "event" tag adds the native list entry; the
// "event-type" tag fills in type and list name and, on an edit, writes the methods that
// method_leaf has gathered. The method leaves must therefore be converted before the event type
// they belong to.
zumet event(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, Service s)
{
    const char *entry = s == AUTHZ ? AUTHZ_PATH : ACCT_PATH;
    uint32_t *flag = s == AUTHZ ? &auth_method_flag : &acct_method_flag;
    zumet st = 0;
    // The request node goes along as source only for a delete; otherwise the entry is added
    // without one.
    if (tag_is(node, "event"))
        st = add(ctx, out, entry, lib_ns(), nullptr, yfw_map_is_request_delete(node) ? node : nullptr, 1, 0);
    if (tag_is(node, "event-type")) {
        const char *v = value_of(node);
        if (v && !ns_ok(ctx, node, AAA_TYPES_NS))
            return type_ns_error(ctx, s);
        const char *type = event_type(s, v);
        if (!type) {
            if (s == AUTHZ)
                return client_error_node(ctx, node, "ocsys-eventtype",
                                         "Invalid event type.Only AAA_AUTHORIZATION_EVENT_COMMAND and "
                                         "AAA_AUTHORIZATION_EVENT_CONFIG supported in OC");
            return client_error(
                ctx, "Invalid event type.Only AAA_ACCOUNTING_EVENT_COMMAND andAAA_ACCOUNTING_EVENT_LOGIN supported in OC");
        }
        char tp[128], lp[128];
        snprintf(tp, sizeof tp, "%s/type", entry);
        snprintf(lp, sizeof lp, "%s/listname", entry);
        if (is_read(ctx)) {
            YFW_MAP_TRY(add_lib(ctx, out, tp, type, nullptr));
            st = add_lib(ctx, out, lp, "default", nullptr);
        } else {
            *flag = 1;
            // The flag is set before these writes, so even if one of them fails the next method
            // leaf starts with an empty list.
            YFW_MAP_TRY(add_lib(ctx, out, tp, type, node));
            YFW_MAP_TRY(add_lib(ctx, out, lp, "default", node));
            bool any = false;
            for (int i = 0; i < 4; i++)
                any = any || list_of(s)[i][0];
            // An event without gathered methods is accepted: its type and list name are written
            // and no slot is.
            if (!any)
                AAA_END(ctx, 0);
            const bool command = !strcmp(type, "commands");
            const char *word = command ? "commands" : "config";
            int n = 0;
            // Accounting for logins skips local as well as radius. With local and tacacs-plus
            // gathered, slot 1 gets tacacs-plus; with local alone no slot is written and the
            // request is refused below. The same list under the command event keeps local. The
            // word passed here is used for the trace only.
            st = write_methods(ctx, out, s, 4, entry, s == ACCT && !command ? "login" : word, s == ACCT && !command,
                               node, &n);
            // The count is tested before the status. It becomes non-zero only after the last slot
            // has been written.
            if (n == 0) {
                if (s == AUTHZ)
                    return client_error_node(ctx, node, "event", "No Valid Method provided");
                return client_error(ctx, "No Valid Method provided");
            }
        }
    }
    AAA_END(ctx, st);
}

// Converts the type leaf alone: it touches neither the gathered methods nor the flag. An edit
// without a value writes nothing and answers 0.
zumet event_type_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, Service s)
{
    const char *entry = s == AUTHZ ? AUTHZ_PATH : ACCT_PATH;
    char tp[128];
    snprintf(tp, sizeof tp, "%s/type", entry);
    const char *v = value_of(node);
    if (v && !ns_ok(ctx, node, AAA_TYPES_NS))
        return type_ns_error(ctx, s);
    zumet st = 0;
    if (is_read(ctx)) {
        st = add_lib(ctx, out, tp, v, nullptr);
    } else if (v) {
        const char *type = event_type(s, v);
        if (!type)
            return client_error_node(ctx, node, "ocsys-eventtype",
                                     s == AUTHZ ? "Invalid event type.Only AAA_AUTHORIZATION_EVENT_COMMAND and "
                                                  "AAA_AUTHORIZATION_EVENT_CONFIG supported in OC"
                                                : "Invalid event type.Only AAA_ACCOUNTING_EVENT_COMMAND and "
                                                  "AAA_ACCOUNTING_EVENT_LOGIN supported in OC");
        st = add_lib(ctx, out, tp, type, node);
    }
    AAA_END(ctx, st);
}

#define SG_PATH "/aaa/server-groups/tacacs-server-groups/tacacs-server-group"
#define PS_PATH SG_PATH "/private-servers/private-server"

}  // namespace

extern "C" {

// The authentication-method nodes of the request below the container at
// path (the tag is fixed, whatever the path); 0 when the walk holds none.
uint32_t oc_get_node_subtreeCount(yfw_map_ctx ctx, const char *path)
{
    // Splits the path at its last "/": "/system/aaa/authentication/config" is looked up as node
    // "config" below "/system/aaa/authentication". A path with no "/" or only the leading one has
    // no parent and gives 0.
    const char *cut = path ? strrchr(path, '/') : nullptr;
    if (!cut || cut == path)
        return 0;
    const std::string parent(path, (size_t)(cut - path));
    const ondel_yfw_datatree *c = yfw_map_get_node(ctx, parent.c_str(), cut + 1);
    if (!c || !(c->flags & YFW_NODE_CHILDREN) || !c->children)
        return 0;
    uint32_t n = 0;
    // Children with other tags are passed over, so the result can be compared with the number of
    // method calls made.
    for (uint32_t i = 0; i < c->child_count; i++)
        if ((c->children[i].flags & YFW_NODE_TAG) && tag_is(&c->children[i], "authentication-method"))
            n++;
    return n;
}

// Starts the conversion of the AAA container by emptying the three method lists. It has to run
// before the method leaves of the request, or what they gathered would be lost.
zumet oc_aaa(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    empty_list(AUTHEN);
    empty_list(AUTHZ);
    empty_list(ACCT);
    zumet s = 0;
    if (count != 0) {
        YFW_TRC(ctx, "Mapping done for this node");
        s = add_lib(ctx, out, "/aaa", nullptr, nullptr);
    } else {
        // An edit of a container without subtrees writes nothing; only a read or a delete needs
        // the native container itself, and the delete passes the node as source.
        YFW_TRC(ctx, "No subtrees");
        if (is_read(ctx))
            s = add_lib(ctx, out, "/aaa", nullptr, nullptr);
        else if (yfw_map_is_request_delete(node))
            s = add_lib(ctx, out, "/aaa", nullptr, node);
    }
    AAA_END(ctx, s);
}

// Follows the same pattern as oc_aaa but in the local user module's namespace, and leaves the
// method lists alone.
zumet oc_server_groups(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    zumet s = 0;
    if (count != 0) {
        YFW_TRC(ctx, "Mapping done for this node");
        s = add_locald(ctx, out, "/aaa/server-groups", nullptr, nullptr);
    } else {
        YFW_TRC(ctx, "No subtrees");
        if (is_read(ctx))
            s = add_locald(ctx, out, "/aaa/server-groups", value_of(node), nullptr);
        else if (yfw_map_is_request_delete(node))
            s = add_locald(ctx, out, "/aaa/server-groups", nullptr, node);
    }
    AAA_END(ctx, s);
}

// Authentication has no event leaf to close its list, so every call compares its counts with the
// number of method nodes in the request, and the call that completes them writes all slots. With
// three nodes the first two calls store their method and write type and list name; the third also
// writes methods 1 to 3.
zumet oc_authenticationMethod(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    zumet s = 0;
    const char *v = value_of(node);
    if (v && !ns_ok(ctx, node, AAA_TYPES_NS)) {
        YFW_TRC(ctx, "authentication-method node has no namespace");
        s = YFW_MAP_ERR_INVALID_VALUE;
    }
    if (v) {
        if (!v[0] && is_edit(ctx))
            return client_error(ctx, "Invalid Authentication Method");
        // No type leaf in the output and a zero counter mean that this is the first method of a
        // new request, so methods left from an earlier one are dropped. Later calls find the type
        // leaf that the first one wrote.
        if (aaa_path_exists(ctx, out, AUTHEN_PATH "/type") != 0 && authen_method_subtree_counter == 0) {
            empty_list(AUTHEN);
            authenMethodCount = 0;
        }
        int free_at = -1;
        for (int i = 0; i < 4 && free_at < 0; i++)
            if (!authenMethodList[i][0])
                free_at = i;
        if (free_at < 0) {
            // The list and both counters go back together: a counter left above zero would keep
            // the next request from being seen as new.
            empty_list(AUTHEN);
            authenMethodCount = authen_method_subtree_counter = 0;
            return client_error(ctx, "More than 4 AUTHENTICATION METHOD not allowed");
        }
        YFW_TRC(ctx, "Setting Method Type:%s for subtree authenMethodList[%d][0]", v, free_at);
        char buf[50];
        // None is not folded to lower case here, unlike for the other two services; only the exact
        // text "none" is later taken as the none method.
        const char *m = convert_method(v, false, buf, sizeof buf);
        if (is_methodConfiguredInList(ctx, m, AUTHEN) == 0) {
            empty_list(AUTHEN);
            authenMethodCount = authen_method_subtree_counter = 0;
            return client_error(ctx, "Duplicate AUTHENTICATION METHOD entry present in Request");
        }
        snprintf(authenMethodList[free_at], 50, "%s", m);
        // Counts stored methods, while the subtree counter below counts the calls of an edit. They
        // are kept apart because each is compared with the total for its own purpose.
        authenMethodCount++;
    }
    if (is_read(ctx)) {
        s = read_slots(ctx, out, AUTHEN_PATH);
    } else if (yfw_map_is_request_delete(node)) {
        empty_list(AUTHEN);
        return client_error(ctx, "Cannot delete AUTHENTICATION METHOD");
    } else if (is_edit(ctx)) {
        if (!v) {
            empty_list(AUTHEN);
            authenMethodCount = authen_method_subtree_counter = 0;
            return client_error(ctx, "Invalid AUTHENTICATION METHOD provided");
        }
        // Raised before the comparison with the total, so that the call for the last node already
        // sees the full number.
        authen_method_subtree_counter++;
        YFW_MAP_TRY(add_lib(ctx, out, AUTHEN_PATH "/type", "login", node));
        YFW_MAP_TRY(add_lib(ctx, out, AUTHEN_PATH "/listname", "default", node));
        // Counted afresh in the request on each call, so it does not depend on the order in which
        // the methods are converted.
        uint32_t total = oc_get_node_subtreeCount(ctx, "/system/aaa/authentication/config");
        YFW_TRC(ctx, "Total %u, methods %u, counter %u", total, authenMethodCount, authen_method_subtree_counter);
        // All nodes have been seen; zero lets the next request be recognised as new.
        if (total == authen_method_subtree_counter)
            authen_method_subtree_counter = 0;
        // Writing waits until every node has a stored method, because the slot order, with local
        // and none last, is known only from the complete list.
        if (total == authenMethodCount) {
            int n = 0;
            zumet w = write_methods(ctx, out, AUTHEN, (int)authenMethodCount, AUTHEN_PATH, "login", false, node, &n);
            // A list of radius alone ends here, since write_methods skips it and no slot is left.
            if (n == 0) {
                authen_method_subtree_counter = 0;
                return client_error(ctx, "No Valid Method provided");
            }
            s = w;
        }
    }
    AAA_END(ctx, s);
}

// Only gathers on an edit; oc_authorization_event writes the result. The two work through
// authMethodList and auth_method_flag.
zumet oc_authMethod(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    bool refused = false;
    zumet s = method_leaf(ctx, node, out, AUTHZ, &auth_method_flag, AUTHZ_PATH, authz_texts, &refused);
    // A client error returns without the End trace line; other results go through AAA_END.
    if (refused)
        return s;
    AAA_END(ctx, s);
}

// The accounting twin of oc_authMethod, with its own list, flag and texts; oc_accounting_event
// writes what it gathers.
zumet oc_acctMethod(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    bool refused = false;
    zumet s = method_leaf(ctx, node, out, ACCT, &acct_method_flag, ACCT_PATH, acct_texts, &refused);
    if (refused)
        return s;
    AAA_END(ctx, s);
}

zumet oc_authorization_event(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    return event(ctx, node, out, AUTHZ);
}

zumet oc_accounting_event(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    return event(ctx, node, out, ACCT);
}

// Handles the type leaf on its own, so unlike oc_authorization_event it writes no list name and no
// methods.
zumet oc_auth_type(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    return event_type_leaf(ctx, node, out, AUTHZ);
}

zumet oc_acct_type(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    return event_type_leaf(ctx, node, out, ACCT);
}

zumet oc_record(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    const char *v = value_of(node);
    // The value is checked before the kind of request, so an unknown record is refused on reads
    // and deletes too. No value at all passes as an empty text.
    const char *rec = "";
    if (v) {
        if (!strcmp(v, "START_STOP"))
            rec = "start-stop";
        else if (!strcmp(v, "STOP"))
            rec = "stop-only";
        else
            return client_error(ctx, "Invalid Record. Only START_STOP and STOP are supported in OC");
    }
    zumet s = 0;
    if (is_read(ctx))
        s = add_lib(ctx, out, ACCT_PATH "/type-vesk", rec, nullptr);
    else if (yfw_map_is_request_delete(node))
        return client_error(ctx, "Cannot delete Record.");
    else if (is_edit(ctx))
        s = add_lib(ctx, out, ACCT_PATH "/type-vesk", rec, node);
    AAA_END(ctx, s);
}

// Takes both the name and the type of a server group. The name is written; the type is only
// checked, because the native path is already that of the TACACS+ groups.
zumet oc_serverType(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    zumet s = 0;
    // The group's name leaf is requested for either tag, so a read that gives only the type still
    // reaches the native group.
    if (is_read(ctx))
        s = add_tacacs(ctx, out, SG_PATH "/server-group-name", nullptr, nullptr);
    // A failed read of the group is not hidden by the name written after it.
    if (tag_is(node, "name") && s == 0)
        s = add_tacacs(ctx, out, SG_PATH "/server-group-name", value_of(node), is_read(ctx) ? nullptr : node);
    if (tag_is(node, "type")) {
        // Restarts the numbering of private servers for this group. When the data store lists
        // none, orderingIndexFind gives the next server 0 even though the output already holds
        // indexes of another group: after 0 and 1 in the first group, the second one starts again
        // at 0.
        serverGroupTypeSeen = 1;
        orderingIndexCount = 0;
        const char *v = value_of(node);
        if (v && !ns_ok(ctx, node, AAA_OC_AAA_NS)) {
            YFW_ERR(ctx, "Server-group type node validation failed!");
            if (ctx->request)
                set_text(&ctx->request->error_message,
                         "namespace '" AAA_OC_AAA_NS "' is missing for  Server-group type node", "YFW MAP");
            yfw_oc_error_path(ctx);
            AAA_END(ctx, YFW_MAP_ERR_INVALID_VALUE);
        }
        // A read names the leaf without a value: the group read above
        // answers its type, every native group being a TACACS one.
        if (!v && is_read(ctx))
            AAA_END(ctx, s);
        // Reads without a value have left above, so this refuses edits and deletes that give no
        // type.
        if (!v)
            return client_error_node(ctx, node, "ocsys-type", "Server Type is Empty");
        if (strcmp(v, "TACACS") != 0)
            return client_error_node(ctx, node, "ocsys-tag", "Server Type is NOT Valid");
    }
    AAA_END(ctx, s);
}

zumet oc_ipaddress_servType(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    // A read or a delete that names the key without a value means every
    // server's: the native leaf is added to be read or removed, not refused.
    if (!value_of(node) && (is_read(ctx) || yfw_map_is_request_delete(node)))
        AAA_END(ctx, add_tacacs(ctx, out, PS_PATH "/ip-address", nullptr, is_read(ctx) ? nullptr : node));
    // The helper sets family 0 for a null text as well as for one that is no address, so an edit
    // without a value is refused here too. Host names do not pass.
    aaa_ipaddr a;
    oc_aaa_util_str2ipaddr(nullptr, value_of(node), &a);
    if (a.family != 2 && a.family != 10)
        return client_error(ctx, "Invalid IP-Address");
    AAA_END(ctx, add_tacacs(ctx, out, PS_PATH "/ip-address", value_of(node), is_read(ctx) ? nullptr : node));
}

// Writes the port and, from it, the server's ordering index. The index look-up also needs the
// server's address, which it takes from the request and not from this node.
zumet oc_privServPortOrderingIndex(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    zumet s = 0;
    const char *v = value_of(node);
    if (is_read(ctx)) {
        s = add_tacacs(ctx, out, PS_PATH "/port-number", v, nullptr);
    } else if (yfw_map_is_request_delete(node) || is_edit(ctx)) {
        char port[16];
        if (v) {
            if (!v[0])
                return client_error_node(ctx, node, "ocsys-tag", "Invalid PortNum");
            // The port is written back from the parsed number, so "0049" is stored as "49". Text
            // that does not start with a number becomes 0 and fails the range check.
            int p = 0;
            if (sscanf(v, "%d", &p) != 1)
                p = 0;
            if (p < 1 || p > 65535)
                return client_error(ctx, "Invalid PortNum:Out of Range 1-65535");
            snprintf(port, sizeof port, "%d", p);
        } else {
            YFW_TRC(ctx, "Default  port 49 filled");
            // This default must stay equal to the one in orderingIndexFind, which reads the node
            // again by itself; otherwise a server stored with the default port would not be found.
            snprintf(port, sizeof port, "49");
        }
        YFW_MAP_TRY(add_tacacs(ctx, out, PS_PATH "/port-number", port, node));
        // A server already in the data store keeps its index, so a change or delete reaches the
        // stored item. A new one goes after the highest: with items 0x1 and 0x2 stored and no
        // index given out yet in this request, it gets 3.
        uint32_t index = 0;
        // The ordering look-up only fills index; a miss leaves it as it was.
        (void)orderingIndexFind(ctx, node, out, &index, AAA_TACACS_SERVER);
        char idx[16];
        // Written in decimal, while the item names in the data store carry the index in
        // hexadecimal.
        snprintf(idx, sizeof idx, "%d", (int)index);
        s = add_tacacs(ctx, out, PS_PATH "/ordering-index", idx, node);
    }
    AAA_END(ctx, s);
}

// Key texts are written as given, in their stored form; a text that is
// neither a type-6 nor a type-7 secret is refused.
zumet oc_tacacsServerSecretKey(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    const char *v = value_of(node);
    zumet s = 0;
    // The value, if there is one, is passed on without a check; the secret forms are tested only
    // for edits and deletes.
    if (is_read(ctx)) {
        // Every leaf is asked for; the first failed write is the answer.
        for (const char *leaf : {"/key/encrypt-type", "/key/secret7", "/key/secret6"}) {
            char p[160];
            snprintf(p, sizeof p, PS_PATH "%s", leaf);
            const zumet w = add_tacacs(ctx, out, p, v, nullptr);
            if (s == 0)
                s = w;
        }
    } else if (yfw_map_is_request_delete(node) || is_edit(ctx)) {
        // A deleted key without a value removes the whole key: nothing to check.
        if (!v && yfw_map_is_request_delete(node))
            AAA_END(ctx, add_tacacs(ctx, out, PS_PATH "/key", nullptr, node));
        if (!v)
            return client_error(ctx, "secret key is empty.");
        char *clear = nullptr;
        // Decrypting is part of the test: a text counts as type 6 only if it is long enough, well
        // formed and can be decrypted. One that fails goes on to the type 7 test. The clear text
        // is not used, and the key is stored as it came.
        if (strlen(v) >= 48 && pw_valid_type6(v) && (clear = pw_decrypt_type6(v))) {
            // Wiped before it is freed, with a call that the compiler may not drop as a dead
            // store. Both happen before the writes, so a failing write cannot leave the clear text
            // in memory.
            explicit_bzero(clear, strlen(clear));
            free(clear);
            YFW_TRC(ctx, "Type 6 secret key");
            YFW_MAP_TRY(add_tacacs(ctx, out, PS_PATH "/key/encrypt-type", "type6", node));
            s = add_tacacs(ctx, out, PS_PATH "/key/secret6", v, node);
        } else if (pw_valid(v, 7) && (clear = pw_decrypt(v, 7))) {
            explicit_bzero(clear, strlen(clear));
            free(clear);
            YFW_TRC(ctx, "Type 7 secret key");
            YFW_MAP_TRY(add_tacacs(ctx, out, PS_PATH "/key/encrypt-type", "type7", node));
            s = add_tacacs(ctx, out, PS_PATH "/key/secret7", v, node);
        } else {
            return client_error(ctx, "Invalid secret key");
        }
    }
    AAA_END(ctx, s);
}

// The user key. A name the native user table cannot hold whole (over 49
// characters) is refused: cut short it would name another user.
zumet oc_name_orderingIndex(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    // Name and index are cleared for every kind of request, so that a read or a refused name does
    // not leave the previous user behind for the role check.
    memset(userName, 0, sizeof userName);
    userOrderingIndex = 0;
    const char *v = value_of(node);
    zumet s = 0;
    if (is_read(ctx)) {
        s = add_locald(ctx, out, "/aaa/usernames/username/name", v, nullptr);
    } else if (yfw_map_is_request_delete(node) || is_edit(ctx)) {
        if (v && strlen(v) > sizeof userName - 1)
            return client_error(ctx, "User name longer than 49 characters.");
        YFW_MAP_TRY(add_locald(ctx, out, "/aaa/usernames/username/name", v, node));
        // The name is kept for isOtherRoleConfigured, which oc_authen_user_role calls; the user's
        // name must therefore be converted before the role.
        snprintf(userName, sizeof userName, "%s", v ? v : "");
        uint32_t index = 0;
        // The ordering look-up only fills index; a miss leaves it as it was.
        (void)orderingIndexFind(ctx, node, out, &index, AAA_LOCAL_USER);
        // The name and index together form the data-store path of this user, so they must be set
        // as a pair. User "ops" with index 2 is looked up below "0x2/ops/", given that the
        // encoding leaves the name unchanged.
        userOrderingIndex = index;
        char idx[16];
        snprintf(idx, sizeof idx, "%d", (int)index);
        s = add_locald(ctx, out, "/aaa/usernames/username/ordering-index", idx, node);
    }
    AAA_END(ctx, s);
}

// Clear-text password: stored only as a type-10 secret. The type goes first,
// so a failing add stops before the password library sees the text; when
// no secret can be made the edit is refused rather than stored without one.
zumet oc_username_secrect_default(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    zumet s = 0;
    // Reads and deletes write nothing and answer 0: there is no native leaf that holds the clear
    // text.
    if (!is_read(ctx) && !yfw_map_is_request_delete(node)) {
        s = add_locald(ctx, out, "/aaa/usernames/username/secret/type", "type10", node);
        if (s != 0)
            AAA_END(ctx, s);
        const char *v = value_of(node);
        char *secret = v ? pw_encrypt(v, 10) : nullptr;
        // An absent value, a failed encryption and an empty result all end here. The type leaf is
        // already in the output by then, so the error status must reach the caller. Freeing null
        // is allowed.
        if (!secret || !secret[0]) {
            free(secret);
            return client_error(ctx, "Password could not be stored as a type 10 secret.");
        }
        s = add_locald(ctx, out, "/aaa/usernames/username/secret/secret10", secret, node);
        YFW_TRC(ctx, "Type 10 secret added %X.", s);
        // The length is taken first and the wipe done while the text is still owned here; the
        // write above has already used it.
        explicit_bzero(secret, strlen(secret));
        free(secret);
    }
    AAA_END(ctx, s);
}

// Takes a password that is already hashed and picks the native type and leaf from the marker in
// its text. The hash itself is stored unchanged.
zumet oc_usernameSecret(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    const char *v = value_of(node);
    zumet s = 0;
    if (is_read(ctx)) {
        // Every leaf is asked for; the first failed write is the answer.
        for (const char *leaf : {"type", "secret5", "secret8", "secret9", "secret10"}) {
            char p[96];
            snprintf(p, sizeof p, "/aaa/usernames/username/secret/%s", leaf);
            const zumet w = add_locald(ctx, out, p, v, nullptr);
            if (s == 0)
                s = w;
        }
    } else if (yfw_map_is_request_delete(node) || is_edit(ctx)) {
        // This also refuses a delete without a value, unlike the TACACS+ key, since the leaf to
        // remove is chosen from the value.
        if (!v)
            return client_error(ctx, "Element password-hashed is empty.");
        static const struct {
            const char *marker, *type, *leaf, *msg;
        } rows[] = {{"$1$", "type5", "secret5", "Type 5 password: MD5"},
                    {"$8$", "type8", "secret8", "Type 8 password: PBKDF2 with SHA-256"},
                    {"$9$", "type9", "secret9", "Type 9 password: scrypt"},
                    {"$6$", "type10", "secret10", "Type 10 password: SHA512"}};
        // The first row whose marker occurs in the text decides. A value with "$9$" and no earlier
        // marker gives type "type9" and goes into secret9. A text with none of the four markers
        // falls through to the refusal.
        for (const auto &r : rows)
            if (strstr(v, r.marker)) {
                YFW_TRC(ctx, "%s", r.msg);
                char p[96];
                snprintf(p, sizeof p, "/aaa/usernames/username/secret/%s", r.leaf);
                // Type and secret are written as a pair, the type first; success is answered only
                // when both are in.
                YFW_MAP_TRY(add_locald(ctx, out, "/aaa/usernames/username/secret/type", r.type, node));
                YFW_MAP_TRY(add_locald(ctx, out, p, v, node));
                AAA_END(ctx, 0);
            }
        return client_error(ctx, "Invalid password type.Only Type 5,8,9,10 supported");
    }
    AAA_END(ctx, s);
}

zumet oc_authen_user_role(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    AAA_ENTER(ctx, node, out);
    static const char *const path = "/aaa/usernames/username/usergroup-under-usernames/usergroup-under-username/name";
    const char *v = value_of(node);
    zumet s = 0;
    if (is_read(ctx)) {
        s = add_locald(ctx, out, path, v, nullptr);
    } else if (yfw_map_is_request_delete(node)) {
        // The value is left out on a delete, so the role named in the request is not checked
        // against the list.
        s = add_locald(ctx, out, path, nullptr, node);
    } else {
        if (!v || !v[0])
            return client_error(ctx, "Invalid Role. Role is empty");
        static const char *const roles[] = {"root-lr",      "maintenance",  "netadmin", "operator",
                                            "provisioning", "retrieve",     "serviceadmin", "sysadmin",
                                            "read-only-tg", "zorvane-support", "SYSTEM_ROLE_ADMIN"};
        bool known = false;
        // All the listed names are shorter than 49 characters, so the comparison includes their
        // end and only a whole name matches: "root" is not taken for "root-lr".
        for (const char *r : roles)
            known = known || strncmp(v, r, 49) == 0;
        if (!known)
            return client_error(ctx, "Invalid Role.");
        // The add-on group needs root-lr already in the data store for the current user, as set by
        // oc_name_orderingIndex. A root-lr given in the same request is not seen by this check,
        // and a store that cannot be reached counts as no root-lr.
        if (strncmp(v, "zorvane-support", 49) == 0 && isOtherRoleConfigured(ctx, nullptr) != 0)
            return client_error(ctx, "The zorvane-support group is an 'add-on' group, it should be applied after "
                                     "root-lr groups.");
        // SYSTEM_ROLE_ADMIN is the one role that is renamed, to "root-lr"; the others are written
        // as given.
        s = add_locald(ctx, out, path, strcmp(v, "SYSTEM_ROLE_ADMIN") == 0 ? "root-lr" : v, node);
    }
    AAA_END(ctx, s);
}

}  // extern "C"
