// Hand-written native-to-OpenConfig logging callbacks: the native syslog
// configuration (console logging, the host-server lists of every VRF, the
// YANG logging level) becomes the OpenConfig logging and messages trees.
// Hosts of every VRF join the one remote-server list keyed by host; each
// native host gives one selector keyed by its facility and severity.
#include <stdio.h>
#include <string.h>

#include <utility>

#include "hestra_man.h"
#include "syslog_mapping_utils.h"

using namespace hestra;

// Turns native syslog nodes into OpenConfig nodes below dst. Each leaf callback near the end
// passes its Kind to table_leaf, which copies that kind's path table, lets a key callback select
// rows, converts the value and writes it. Edits go straight to the table's paths. Reads produce
// key, config and state leaves, and for remote servers the key and state leaves go through
// functions that first find or make the host's entry, and for selectors the selector inside it.
// Containers and list entries take the shorter route through entry. The tables are constant, so
// calls share no changing state here.
#define HESTRA_OC_LOGGING_NS "http://openconfig.net/yang/system/logging"

namespace {

#define RS "/system/logging/remote-servers/remote-server"
#define CS "/system/logging/console/selectors/selector"
#define VRF "/syslog/host-server/vrfs/vrf"

// One OpenConfig path table: its real rows (key row text "NULL", config
// row text its state path).
struct OcPaths {
    // Rows in use, 1 or 2. With 1, the second path and text are nullptr and must not be read.
    int count;
    const char *path[2];
    // Has two uses: the text "NULL" marks a list key, which is what is_key tests, and any other
    // text is the state path that console reads write to.
    const char *text[2];
};
// Row 0 is the list key and row 1 its config leaf, so an edit with both rows selected writes the
// value at both paths.
const OcPaths oc_remote_server_selector_severity_paths = {
    2, {RS "/selectors/selector/severity", RS "/selectors/selector/config/severity"},
    {"NULL", RS "/selectors/selector/state/severity"}};
const OcPaths oc_remote_server_selector_facility_paths = {
    2, {RS "/selectors/selector/facility", RS "/selectors/selector/config/facility"},
    {"NULL", RS "/selectors/selector/state/facility"}};
const OcPaths oc_console_selector_severity_paths = {
    2, {CS "/severity", CS "/config/severity"}, {"NULL", CS "/state/severity"}};
const OcPaths oc_console_selector_facility_paths = {
    2, {CS "/facility", CS "/config/facility"}, {"NULL", CS "/state/facility"}};
const OcPaths oc_remote_server_host_paths = {2, {RS "/host", RS "/config/host"}, {"NULL", RS "/state/host"}};
// The port is no list key, so its table has the config row alone. The source address below is the
// same.
const OcPaths oc_remote_server_port_paths = {1, {RS "/config/remote-port", nullptr}, {RS "/state/remote-port", nullptr}};
const OcPaths oc_remote_server_source_address_paths = {
    1, {RS "/config/source-address", nullptr}, {RS "/state/source-address", nullptr}};

// The call's own copy of a table, with its end row; the list-key callback
// marks rows in it.
struct SyslogCfgTable {
    // Two real rows and the end row. It must stay at least one longer than the longest OcPaths
    // table.
    xpath_list_type_t e[3];
    int count;
    explicit SyslogCfgTable(const OcPaths &t) : count(t.count)
    {
        // Clears the marks as well: a row the key callback does not select keeps selected at zero
        // and table_leaf skips it. With a one-row table the loop fills e[0] and e[1], and e[2]
        // stays zero.
        memset(e, 0, sizeof e);
        // The table's texts are constants shorter than their fields.
        for (int i = 0; i <= count; i++) {
            // With count 2, rows 0 and 1 are real and row 2 is the end. Its text is "None", not
            // "NULL", so is_key does not take the end row for a key.
            const bool end = i == count;
            (void)yfw_strcpy_s("syslog_oc_table", e[i].xpath, sizeof e[i].xpath, end ? "NULL" : t.path[i]);
            (void)yfw_strcpy_s("syslog_oc_table", e[i].ns, sizeof e[i].ns, end ? "NULL" : HESTRA_OC_NS);
            e[i].value_fn = ondel_yfw_datatree_get_data;
            (void)yfw_strcpy_s("syslog_oc_table", e[i].text, sizeof e[i].text, end ? "None" : t.text[i]);
        }
    }
    static bool is_key(const xpath_list_type_t &r) { return strcmp(r.text, "NULL") == 0; }
};

// The default argument is evaluated where the call stands, so a direct call traces its caller's
// name. Shared helpers such as table_leaf must pass fn on, or the trace would name the helper
// instead of the callback.
zumet syslogcfg_done(yfw_map_ctx ctx, zumet s, const char *fn = __builtin_FUNCTION())
{
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

// Deletes pass a null value. out may be null when the caller has no use for the written node.
zumet W(yfw_map_ctx ctx, ondel_yfw_datatree *dst, const char *path, const char *ns, const char *value,
        const ondel_yfw_datatree *src, ondel_yfw_datatree **out, int instance, int list_flag)
{
    return yfw_map_datatree_add_path_flagged(ctx, dst, path, ns, value, src, out, instance, list_flag);
}

// Legacy requests get no identity namespaces, and server_entry_op skips its search for an existing
// server for them.
bool legacy(yfw_map_ctx ctx) { return is_legacy_mode(ctx->request->request_msg) != 0; }

// A facility value's identity namespace, given to the node it was written
// to; a value the read answers without its namespace fails the read.
zumet give_logging_ns(yfw_map_ctx ctx, ondel_yfw_datatree *node)
{
    // Without a node there is nothing to qualify, so that counts as success, just as legacy mode
    // does.
    if (node && !legacy(ctx))
        return yfw_map_datatree_add_data_ns(ctx, node, nullptr, HESTRA_OC_LOGGING_NS);
    return 0;
}

// Reads one native leaf of the first of paths that has it.
const char *native_leaf(yfw_map_ctx ctx, const char *const (&paths)[3], const char *leaf, const char *dflt)
{
    // A path that fails and a path that answers without a value are treated alike: the next one is
    // tried. If the first two miss and the host-name path has the leaf, that value is returned;
    // dflt answers only when all three miss.
    for (const char *p : paths) {
        char *v = nullptr;
        if (yfw_map_get_node_info(ctx, p, leaf, &v) == 0 && v)
            return v;
    }
    return dflt;
}

// Same order as the lists in remote_server_ipaddr_get_from_native: IPv4, IPv6, host name.
const char *const severity_ports[3] = {VRF "/ipv4s/ipv4/ipv4-severity-port", VRF "/ipv6s/ipv6/ipv6-severity-port",
                                       VRF "/hosts/host/host-severity-port"};

// The values index tables, keyfns and convs in table_leaf. A new kind needs an entry at the same
// position in all three, and a change of order here must be repeated there.
enum Kind { SEV, FAC, HOST, PORT, SRCADDR, CSEV, CFAC };

}  // namespace

extern "C" {

// Tries the three lists in turn and stops at the first value. The status is that of the last list
// tried, so an early failure is forgotten once a later list answers. When no list has a value,
// *host is left as it was, even with status 0, so the caller must set it to null beforehand.
zumet remote_server_ipaddr_get_from_native(yfw_map_ctx ctx, char **host)
{
    YFW_MAP_ASSERT_CTX(ctx);
    static const char *const lists[3][2] = {
        {VRF "/ipv4s/ipv4", "address"}, {VRF "/ipv6s/ipv6", "address"}, {VRF "/hosts/host", "host-name"}};
    zumet s = 0;
    for (const auto &l : lists) {
        char *v = nullptr;
        s = yfw_map_get_node_info(ctx, l[0], l[1], &v);
        if (v) {
            *host = v;
            break;
        }
    }
    if (s == 0)
        YFW_TRC(ctx, "Ip %s fetched from native", *host ? *host : "(none)");
    return s;
}

// Always yields a text, "local7" when no list has the leaf. That default is a string literal
// behind a const_cast, so callers must neither change nor free the result.
void remote_server_facility_get_from_native(yfw_map_ctx ctx, char **facility)
{
    YFW_MAP_ASSERT_CTX(ctx);
    *facility = const_cast<char *>(native_leaf(ctx, severity_ports, "facility", "local7"));
    YFW_TRC(ctx, "Facility %s fetched from native", *facility);
}

// Follows the same rules as the facility getter, with "informational" as the literal default.
void remote_server_severity_get_from_native(yfw_map_ctx ctx, char **severity)
{
    YFW_MAP_ASSERT_CTX(ctx);
    *severity = const_cast<char *>(native_leaf(ctx, severity_ports, "severity", "informational"));
    YFW_TRC(ctx, "Severity %s fetched from native", *severity);
}

// The stitch of the remote-server entry of host below dst, set up in op;
// YFW_MAP_HANDLED when the request has that server already (the walk
// leaves it alone), a copy's status when a text does not fit.
static zumet server_entry_op(yfw_map_ctx ctx, const char *fn, const char *host, ondel_yfw_datatree *dst,
                             yfw_map_node_operation *op)
{
    // Only a place for the search to put its node; the nonzero answer is what counts.
    ondel_yfw_datatree *found = nullptr;
    if (!legacy(ctx) && yfw_map_search_list(ctx, dst, &found, RS, host, "host", HESTRA_OC_NS) != 0)
        return YFW_MAP_HANDLED;
    // The callers hand over an uninitialised local, so fields not set below, result_node among
    // them, would otherwise hold garbage.
    memset(op, 0, sizeof *op);
    op->node = dst;
    op->tree_op = YFW_MAP_TREE_SET;
    op->node_type = YFW_MAP_NODE_LIST_ENTRY;
    YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op->ns, sizeof op->ns, HESTRA_OC_NS));
    // A host cut short would stitch another server's entry.
    YFW_MAP_TRY(yfw_map_format_value(ctx, fn, op->xpath, sizeof op->xpath, RS "[host=%s]/", host));
    // Unlike xpath, the list path carries no key. For host logs-a, xpath is
    // /system/logging/remote-servers/remote-server[host=logs-a]/ while list_path ends at
    // remote-server.
    return yfw_map_copy_value(ctx, fn, op->list_path, sizeof op->list_path, RS);
}

// *entry is set only once the stitch has been tried. On an earlier return, YFW_MAP_HANDLED
// included, it keeps the caller's value, which therefore has to start as null.
zumet ymap_remserver_get_user_list(yfw_map_ctx ctx, const char *host, ondel_yfw_datatree **entry,
                                   ondel_yfw_datatree *dst)
{
    YFW_MAP_ASSERT_CTX(ctx);
    yfw_map_node_operation op;
    YFW_MAP_TRY(server_entry_op(ctx, __func__, host, dst, &op));
    // An entry already there is the one the leaves below go to; a stitch
    // that fails leaves them unwritten and fails the read.
    zumet s = yfw_map_stitch_list_to_list(ctx, &op);
    *entry = op.result_node;
    return s == YFW_MAP_ERR_EXISTS ? 0 : s;
}

// Works in two steps, because a selector needs its server first: make or find the server entry,
// then stitch the selector below it. As with the server function, an early return leaves *selector
// untouched.
zumet ymap_remserver_selectors_get_user_list(yfw_map_ctx ctx, const char *host, const char *facility,
                                             const char *severity, ondel_yfw_datatree **selector,
                                             ondel_yfw_datatree *dst)
{
    YFW_MAP_ASSERT_CTX(ctx);
    yfw_map_node_operation op;
    YFW_MAP_TRY(server_entry_op(ctx, __func__, host, dst, &op));
    // The server goes through the tree operation here, not through the stitch that
    // ymap_remserver_get_user_list uses. An existing server is normal, since several selector
    // leaves can belong to one host.
    zumet s = yfw_map_tree_xpath_operations(ctx, &op);
    if (s == YFW_MAP_ERR_EXISTS) {
        YFW_TRC(ctx, "List remote-server[%s] already exists", host);
        s = 0;
    }
    if (s != 0)
        return s;
    // With no server node there is nowhere to put the selector. The call still succeeds, and the
    // caller reads the null selector as nothing to write.
    if (!op.result_node)
        return 0;
    // Saved before op is cleared for the second step, because result_node is part of op.
    ondel_yfw_datatree *server = op.result_node;
    memset(&op, 0, sizeof op);
    op.node = server;
    op.tree_op = YFW_MAP_TREE_SET;
    op.node_type = YFW_MAP_NODE_LIST_ENTRY;
    YFW_MAP_TRY(yfw_map_copy_value(ctx, __func__, op.ns, sizeof op.ns, HESTRA_OC_NS));
    // This path is relative to the server node, whereas list_path below is absolute. Facility
    // LOCAL0 and severity ERROR give /selectors/selector[facility=LOCAL0][severity=ERROR]/, so
    // another severity for the same host makes another selector.
    YFW_MAP_TRY(yfw_map_format_value(ctx, __func__, op.xpath, sizeof op.xpath,
                                     "/selectors/selector[facility=%s][severity=%s]/", facility, severity));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, __func__, op.list_path, sizeof op.list_path, RS "/selectors/selector"));
    // As the server entry's above.
    s = yfw_map_stitch_list_to_list(ctx, &op);
    *selector = op.result_node;
    return s == YFW_MAP_ERR_EXISTS ? 0 : s;
}

}  // extern "C"

namespace {

// Sets one leaf (xpath relative to entry); an existing leaf is success.
zumet set_under(yfw_map_ctx ctx, ondel_yfw_datatree *entry, const char *value, const char *xpath,
                ondel_yfw_datatree **leaf, const char *fn)
{
    yfw_map_node_operation op;
    memset(&op, 0, sizeof op);
    op.node = entry;
    op.tree_op = YFW_MAP_TREE_SET;
    op.node_type = YFW_MAP_NODE_LEAF;
    // A value or path that does not fit the record is refused, not written cut.
    if ((value && strlen(value) >= sizeof op.value) || !xpath || strlen(xpath) >= sizeof op.xpath)
        return YFW_MAP_ERR_INVALID_VALUE;
    // After the checks above, the longest value that gets here has sizeof op.value - 1 characters,
    // which leaves room for the terminator.
    YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.ns, sizeof op.ns, HESTRA_OC_NS));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.value, sizeof op.value, value));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.xpath, sizeof op.xpath, xpath));
    zumet s = yfw_map_tree_xpath_operations(ctx, &op);
    if (s == YFW_MAP_ERR_EXISTS) {
        YFW_TRC_AT(ctx, fn, "List user[%s] already exists", value);
        s = 0;
    }
    // The selector update asks for the leaf to attach a namespace to it; the server update passes
    // null.
    if (leaf)
        *leaf = op.result_node;
    return s;
}

}  // namespace

extern "C" {

// Writes one leaf below the host's entry; xpath is relative to that entry, such as /host or
// /state/remote-port. A null value is refused, so a native leaf that reads as null fails here and
// makes no empty leaf.
zumet remote_server_state_userlist_update(const char *host, const char *value, const char *xpath, yfw_map_ctx ctx,
                                          ondel_yfw_datatree *dst)
{
    // Checked apart from the other arguments, because the error line below needs a context.
    if (!ctx)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (!host || !value || !xpath) {
        YFW_ERR(ctx, "Null arguments passed");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    ondel_yfw_datatree *entry = nullptr;
    zumet s = ymap_remserver_get_user_list(ctx, host, &entry, dst);
    if (s != 0 || !entry)
        return syslogcfg_done(ctx, s);
    return set_under(ctx, entry, value, xpath, nullptr, __func__);
}

// facility and severity choose the selector, while value is what gets written at xpath. To write a
// key, the caller passes it twice: once as the key and once as value, with /facility or /severity
// as xpath.
zumet remote_server_selectors_state_userlist_update(const char *host, const char *facility, const char *severity,
                                                    const char *value, const char *xpath, yfw_map_ctx ctx,
                                                    ondel_yfw_datatree *dst)
{
    if (!ctx)
        return YFW_MAP_ERR_INVALID_ARGS;
    if (!host || !facility || !severity || !value || !xpath) {
        YFW_ERR(ctx, "Null arguments passed");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    ondel_yfw_datatree *selector = nullptr;
    zumet s = ymap_remserver_selectors_get_user_list(ctx, host, facility, severity, &selector, dst);
    if (s != 0 || !selector)
        return syslogcfg_done(ctx, s);
    ondel_yfw_datatree *leaf = nullptr;
    s = set_under(ctx, selector, value, xpath, &leaf, __func__);
    if (s != 0 || legacy(ctx))
        return s;
    // Only facility values are qualified with the logging namespace, so a severity leaf is
    // finished here.
    if (!leaf || !strstr(xpath, "facility"))
        return 0;
    // The value's namespace qualifies the leaf: a read without it fails.
    if (strncmp(xpath, "/facility", 9) == 0)
        return yfw_map_datatree_add_data_ns(ctx, selector, "/selector/facility", HESTRA_OC_LOGGING_NS);
    // Reached for /state/facility, where the namespace is attached starting from the leaf itself.
    // The key /facility is addressed from the selector instead.
    return yfw_map_datatree_add_data_ns(ctx, leaf, xpath, HESTRA_OC_LOGGING_NS);
}

}  // extern "C"

namespace {

using Conv = const char *(*)(yfw_map_ctx, const char *);

// The frame of the seven table-driven leaf callbacks.
zumet table_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *dst, Kind k, const char *fn)
{
    YFW_MAP_ASSERT_CTX(ctx);
    // Console kinds have no host, and a failing key callback does not stop them.
    const bool console = k == CSEV || k == CFAC;
    if (console)
        YFW_TRC_AT(ctx, fn, "Start");
    if (!src || !dst) {
        YFW_ERR_AT(ctx, fn, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    // A console level of disable yields no selector: edits and reads alike write nothing and
    // succeed.
    if (k == CSEV && text_is(fn, value_of(src), "disable"))
        return syslogcfg_done(ctx, 0, fn);
    static const OcPaths *const tables[] = {
        &oc_remote_server_selector_severity_paths, &oc_remote_server_selector_facility_paths,
        &oc_remote_server_host_paths,              &oc_remote_server_port_paths,
        &oc_remote_server_source_address_paths,    &oc_console_selector_severity_paths,
        &oc_console_selector_facility_paths};
    static const yfw_map_list_key_fn keyfns[] = {
        vesk_oc_selector_severity_type_check_call_back, vesk_oc_selector_facility_type_check_call_back,
        vesk_oc_host_type_check_call_back,              vesk_oc_port_type_check_call_back,
        vesk_oc_source_address_type_check_call_back,    vesk_oc_selector_severity_type_check_call_back,
        vesk_oc_selector_facility_type_check_call_back};
    // A null converter means the value is written as it was read, which holds for host, port and
    // source address.
    static const Conv convs[] = {vesk_oc_syslog_severity_conversion, vesk_oc_syslog_facility_conversion, nullptr,
                                 nullptr, nullptr, vesk_oc_syslog_console_severity_conversion,
                                 vesk_oc_syslog_console_facility_conversion};
    SyslogCfgTable t(*tables[k]);
    char *H = nullptr, *nat_fac = nullptr, *nat_sev = nullptr;
    // These source nodes do not hold the host, so it is looked up in the native lists. A HOST node
    // is itself the host, and for console kinds H stays null.
    if (k == SEV || k == FAC || k == PORT || k == SRCADDR) {
        zumet s = remote_server_ipaddr_get_from_native(ctx, &H);
        if (s != 0) {
            YFW_TRC_AT(ctx, fn, "Ip Addr Get Failed");
            return s;
        }
    } else if (k == HOST) {
        H = t.e[0].value_fn(ctx, src);
    }
    // A selector is keyed by facility and severity, but the source node carries only one of them.
    // The other is fetched here in its native form and converted where it is used.
    if (k == SEV)
        remote_server_facility_get_from_native(ctx, &nat_fac);
    if (k == FAC)
        remote_server_severity_get_from_native(ctx, &nat_sev);
    // Marks the rows through selected and list_flag. For console kinds a failure becomes the
    // starting status, which stands only until a selected row's write replaces it.
    zumet s = keyfns[k](ctx, t.count, t.e);
    if (s != 0 && !console)
        return syslogcfg_done(ctx, s, fn);
    auto row_value = [&](const xpath_list_type_t &r) {
        const char *v = r.value_fn(ctx, src);
        return convs[k] ? convs[k](ctx, v) : v;
    };

    // Each row writes on its own: a row the framework refuses leaves the
    // others written, and its failure, not a later row's success, answers.
    zumet failed = 0;
    // Remembers the first failure and hands each status back unchanged, so the caller can also
    // track the latest one.
    auto keep = [&failed](zumet w) {
        if (failed == 0)
            failed = w;
        return w;
    };
    // Edits write each selected row at its full path together with src, and no state leaf. A
    // delete sends no value.
    if (!is_read(ctx)) {
        zumet last = console ? s : 0;
        const bool del = yfw_map_is_request_delete(src);
        for (int i = 0; i < t.count; i++)
            if (t.e[i].selected)
                last = keep(W(ctx, dst, t.e[i].xpath, t.e[i].ns, del ? nullptr : row_value(t.e[i]), src, nullptr, 0,
                              (int)t.e[i].list_flag));
        // If row 0 fails with A and row 1 succeeds, last is 0 and A is returned. If row 1 fails
        // too, with B, then B is returned.
        return syslogcfg_done(ctx, last != 0 ? last : failed, fn);
    }

    const bool state_only = yfw_map_state_only_read(ctx) != 0;
    // A config read must not show state leaves, so the branches below write key or config leaves
    // in their place.
    const bool get_config = kind(ctx) == YFW_MAP_REQ_GET_CONFIG;
    zumet result = console ? s : 0;
    for (int i = 0; i < t.count; i++) {
        xpath_list_type_t &r = t.e[i];
        if (!r.selected)
            continue;
        const bool key = SyslogCfgTable::is_key(r);
        const char *v = row_value(r);
        if (k == PORT || k == SRCADDR) {
            if (!state_only)
                keep(W(ctx, dst, r.xpath, r.ns, v, nullptr, nullptr, 0, (int)r.list_flag));
            if (get_config) {
                result = keep(W(ctx, dst, r.xpath, r.ns, v, nullptr, nullptr, 0, (int)r.list_flag));
            } else {
                // H is null when no native list gave a host; the update then answers invalid
                // arguments. A failure here ends the loop at once instead of being kept for later.
                zumet u = remote_server_state_userlist_update(
                    H, v, k == PORT ? "/state/remote-port" : "/state/source-address", ctx, dst);
                if (u != 0) {
                    YFW_TRC_AT(ctx, fn, k == PORT ? "State update for port Failed"
                                                  : "State update for source address Failed");
                    return syslogcfg_done(ctx, u, fn);
                }
                result = 0;
            }
            continue;
        }
        // Key rows are left to the branches below. On a plain read the config row thus gives two
        // leaves, the config one here and the state one further down.
        if (!key && !state_only)
            keep(W(ctx, dst, r.xpath, r.ns, v, nullptr, nullptr, 0, (int)r.list_flag));
        if (k == SEV || k == FAC) {
            // v has been through the converter already; the other key is still native text, or its
            // default, and is converted here.
            const char *S = k == SEV ? v : vesk_oc_syslog_severity_conversion(ctx, nat_sev);
            const char *F = k == FAC ? v : vesk_oc_syslog_facility_conversion(ctx, nat_fac);
            if (key || get_config) {
                // Both keys are written whichever leaf came in, so the selector gets its full key
                // without waiting for the other callback. A severity node writes /severity and
                // then /facility, a facility node the reverse.
                const char *order[2][2] = {{S, "/severity"}, {F, "/facility"}};
                if (k == FAC)
                    std::swap(order[0], order[1]);
                for (auto &w : order) {
                    zumet u = remote_server_selectors_state_userlist_update(H, F, S, w[0], w[1], ctx, dst);
                    if (u != 0) {
                        YFW_TRC_AT(ctx, fn, w[1][1] == 's' ? "State update for severity key Failed"
                                                           : "State update for facility key Failed");
                        return syslogcfg_done(ctx, u, fn);
                    }
                }
            } else {
                // A config row on a plain read: F and S find the selector, and v goes to its state
                // leaf.
                zumet u = remote_server_selectors_state_userlist_update(
                    H, F, S, v, k == SEV ? "/state/severity" : "/state/facility", ctx, dst);
                if (u != 0) {
                    YFW_TRC_AT(ctx, fn, k == SEV ? "State update for severity  Failed"
                                                 : "State update for facility Failed");
                    return syslogcfg_done(ctx, u, fn);
                }
            }
            result = 0;
        } else if (k == HOST) {
            if (key || get_config) {
                // The first H picks the entry and the second is the text written into it.
                zumet u = remote_server_state_userlist_update(H, H, "/host", ctx, dst);
                if (u != 0) {
                    YFW_TRC_AT(ctx, fn, "State update for Host Key Failed");
                    return syslogcfg_done(ctx, u, fn);
                }
            } else {
                zumet u = remote_server_state_userlist_update(H, H, "/state/host", ctx, dst);
                if (u != 0) {
                    YFW_TRC_AT(ctx, fn, "State update for Host Failed");
                    return syslogcfg_done(ctx, u, fn);
                }
            }
            result = 0;
        } else if (key || get_config) {
            keep(W(ctx, dst, r.xpath, r.ns, v, nullptr, nullptr, 0, (int)r.list_flag));
            if (k == CSEV) {
                char *fac = nullptr;
                // The console selector also needs its facility key, so it is written along with
                // the severity. "all" is converted when native has no facility.
                fac = yfw_map_node_value(ctx, "/syslog/console-logging/console-log-facilities",
                                            "console-facility-level");
                ondel_yfw_datatree *made = nullptr;
                result = keep(W(ctx, dst, CS "/facility", HESTRA_OC_NS,
                                vesk_oc_syslog_console_facility_conversion(ctx, fac ? fac : "all"), nullptr, &made, 0,
                                1));
                // A namespace failure does not change result; it goes to failed and answers only
                // if result ends up 0.
                keep(give_logging_ns(ctx, made));
            } else {
                char *lvl = nullptr;
                // The mirror case: the facility callback supplies the severity key, converting
                // "info" when no level is configured.
                lvl = yfw_map_node_value(ctx, "/syslog/console-logging", "logging-level");
                result = keep(W(ctx, dst, CS "/severity", HESTRA_OC_NS,
                                vesk_oc_syslog_console_severity_conversion(ctx, lvl ? lvl : "info"), nullptr, nullptr,
                                0, 0));
            }
        } else if (k == CSEV) {
            // r.text is the state path of the config row. Key rows cannot get here, where their
            // text "NULL" would be used as a path.
            result = keep(W(ctx, dst, r.text, r.ns, v, nullptr, nullptr, 0, (int)r.list_flag));
        } else {
            ondel_yfw_datatree *made = nullptr;
            // The node is asked for because the state facility needs its namespace too.
            result = keep(W(ctx, dst, r.text, r.ns, v, nullptr, &made, 0, 1));
            keep(give_logging_ns(ctx, made));
        }
    }
    // result is the status of the last selected row. With no row selected it is 0 for
    // remote-server kinds and the key callback's status for console kinds.
    return syslogcfg_done(ctx, result != 0 ? result : failed, fn);
}

// A container or list entry: written with the node when deleted, made on
// edits, nothing on reads.
zumet entry(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *dst, const char *path, int instance,
            const char *fn)
{
    HESTRA_ENTER_AT(ctx, fn, src, dst);
    zumet s = 0;
    if (yfw_map_is_request_delete(src))
        s = W(ctx, dst, path, HESTRA_OC_NS, nullptr, src, nullptr, instance, 0);
    else if (!is_read(ctx))
        s = W(ctx, dst, path, HESTRA_OC_NS, nullptr, nullptr, nullptr, instance, 0);
    return syslogcfg_done(ctx, s, fn);
}

}  // namespace

extern "C" {

// This and the other container callbacks pass __func__, so trace lines carry their names and not
// that of entry.
zumet system_logging_remote_servers_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *dst)
{
    return entry(ctx, src, dst, "/system/logging/remote-servers", 1, __func__);
}

zumet logging_remsrvs_remsrvr_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *dst)
{
    return entry(ctx, src, dst, RS, 1, __func__);
}

// The unnamed number is not used.
zumet system_logging_remote_servers_selectors_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src, unsigned int,
                                                   ondel_yfw_datatree *dst)
{
    return entry(ctx, src, dst, RS "/selectors", 1, __func__);
}

zumet system_console_logging_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src, unsigned int,
                                  ondel_yfw_datatree *dst)
{
    return entry(ctx, src, dst, "/system/logging/console", 0, __func__);
}

zumet messages_cfg_severity_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *dst)
{
    HESTRA_ENTER(ctx, src, dst);
    // Only the config leaf is written here, so a state-only read has nothing to get.
    if (yfw_map_state_only_read(ctx))
        return syslogcfg_done(ctx, 0);
    return syslogcfg_done(ctx, W(ctx, dst, "/system/messages/config/severity", HESTRA_OC_NS,
                       vesk_oc_syslog_console_severity_conversion(ctx, value_of(src)), nullptr, nullptr, 0, 0));
}

zumet remsrvs_remsrvr_selcts_select_config_sev_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                    ondel_yfw_datatree *dst)
{
    return table_leaf(ctx, src, dst, SEV, __func__);
}

zumet remsrvs_remsrvr_selcts_select_config_facility_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                         ondel_yfw_datatree *dst)
{
    return table_leaf(ctx, src, dst, FAC, __func__);
}

zumet logging_remsrvs_remsrvr_host_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *dst)
{
    return table_leaf(ctx, src, dst, HOST, __func__);
}

// A plain read that is not state-only gives /config/remote-port at its full path and
// /state/remote-port below the host's entry.
zumet logging_remsrvs_remsrvr_rem_port_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *dst)
{
    return table_leaf(ctx, src, dst, PORT, __func__);
}

zumet remsrvs_remsrvr_config_source_address_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                 ondel_yfw_datatree *dst)
{
    return table_leaf(ctx, src, dst, SRCADDR, __func__);
}

zumet logging_console_sels_sel_config_severity_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                    ondel_yfw_datatree *dst)
{
    return table_leaf(ctx, src, dst, CSEV, __func__);
}

zumet logging_console_sels_sel_config_facility_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                    ondel_yfw_datatree *dst)
{
    return table_leaf(ctx, src, dst, CFAC, __func__);
}

}  // extern "C"
