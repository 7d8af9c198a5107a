// Hand-written OpenConfig-to-native logging callbacks: console selectors
// onto "/syslog/console-logging", remote servers onto the host-server
// lists of VRF "default" (one list per address family of the host), and
// the messages severity.
#include <string.h>

#include "hestra_man.h"
#include "syslog_mapping_utils.h"

using namespace hestra;

namespace {

const char *syslog_cfg_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-infra-syslog-cfg"); }
const char *msg_oper() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-ocsystem-messages-telemetry-oper"); }

// A remote server's native paths: host-name list, IPv4 list, IPv6 list.
struct Paths {
    const char *p[3];
};
#define VRF "/syslog/host-server/vrfs/vrf"
const Paths remote_server_key_xpaths = {{VRF "/hosts/host/host-name", VRF "/ipv4s/ipv4/address", VRF "/ipv6s/ipv6/address"}};
const Paths remote_server_list_xpaths = {{VRF "/hosts/host", VRF "/ipv4s/ipv4", VRF "/ipv6s/ipv6"}};
const Paths remote_server_severity_port_xpaths = {
    {VRF "/hosts/host/host-severity-port", VRF "/ipv4s/ipv4/ipv4-severity-port", VRF "/ipv6s/ipv6/ipv6-severity-port"}};
const Paths remote_server_port_xpaths = {{VRF "/hosts/host/host-severity-port/port",
                                          VRF "/ipv4s/ipv4/ipv4-severity-port/port",
                                          VRF "/ipv6s/ipv6/ipv6-severity-port/port"}};
const Paths remote_server_source_address_xpaths = {{VRF "/hosts/host/host-severity-port/source-address",
                                                    VRF "/ipv4s/ipv4/ipv4-severity-port/source-address",
                                                    VRF "/ipv6s/ipv6/ipv6-severity-port/source-address"}};
const Paths remote_server_severity_xpaths = {{VRF "/hosts/host/host-severity-port/severity",
                                              VRF "/ipv4s/ipv4/ipv4-severity-port/severity",
                                              VRF "/ipv6s/ipv6/ipv6-severity-port/severity"}};
const Paths remote_server_facility_xpaths = {{VRF "/hosts/host/host-severity-port/facility",
                                              VRF "/ipv4s/ipv4/ipv4-severity-port/facility",
                                              VRF "/ipv6s/ipv6/ipv6-severity-port/facility"}};

// The call's own copy of a table: three entries and the end entry.
struct Table {
    xpath_list_type_t e[4];
    explicit Table(const Paths &t)
    {
        memset(e, 0, sizeof e);
        // The table's texts are constants shorter than their fields.
        for (int i = 0; i < 4; i++) {
            (void)yfw_strcpy_s("syslog_table", e[i].xpath, sizeof e[i].xpath, i < 3 ? t.p[i] : "NULL");
            (void)yfw_strcpy_s("syslog_table", e[i].ns, sizeof e[i].ns, i < 3 ? syslog_cfg_ns() : "NULL");
            e[i].value_fn = ondel_yfw_datatree_get_data;
            (void)yfw_strcpy_s("syslog_table", e[i].text, sizeof e[i].text, i < 3 ? "NULL" : "None");
        }
    }
};

// End line under the name of the callback that finishes.
zumet syslog_done(yfw_map_ctx ctx, zumet s, const char *fn = __builtin_FUNCTION())
{
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

const char *raw(yfw_map_ctx ctx, const ondel_yfw_datatree *n) { return ondel_yfw_datatree_get_data(ctx, n); }

// The status of a run of writes: the first that failed, else the last; a
// later write that succeeds must not hide an earlier one that did not.
zumet first_failed(zumet so_far, zumet next) { return so_far != 0 ? so_far : next; }

// Read: converted value, no source; delete: no value with the source;
// other edits: converted value with the source.
zumet write_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns,
                 const ondel_yfw_datatree *src, const char *value)
{
    if (is_read(ctx))
        return add(ctx, out, path, ns, value, nullptr, 0);
    if (yfw_map_is_request_delete(src))
        return add(ctx, out, path, ns, nullptr, src, 0);
    return add(ctx, out, path, ns, value, src, 0);
}

using Conv = const char *(*)(yfw_map_ctx, const char *);

// An edit that gives a value with no native counterpart is refused and
// writes nothing, rather than storing an empty native leaf.
bool refused(yfw_map_ctx ctx, const ondel_yfw_datatree *src, const char *converted)
{
    if (is_read(ctx) || yfw_map_is_request_delete(src) || !raw(ctx, src) || converted)
        return false;
    set_client_error(ctx, "Invalid syslog severity or facility value.");
    return true;
}

zumet console_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, Conv conv,
                   const char *path, const char *fn = __builtin_FUNCTION())
{
    HESTRA_ENTER_AT(ctx, fn, src, out);
    const char *v = (is_read(ctx) || !yfw_map_is_request_delete(src)) ? conv(ctx, raw(ctx, src)) : nullptr;
    if (refused(ctx, src, v))
        return syslog_done(ctx, YFW_MAP_ERR_INVALID_VALUE, fn);
    return syslog_done(ctx, write_leaf(ctx, out, path, syslog_cfg_ns(), src, v), fn);
}

// A remote-server leaf written in the list its host's family selects.
zumet server_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const Paths &paths,
                  yfw_map_list_key_fn pick, Conv conv)
{
    Table t(paths);
    zumet s = pick(ctx, 3, t.e);
    const char *v = raw(ctx, src);
    if (conv && (is_read(ctx) || !yfw_map_is_request_delete(src))) {
        v = conv(ctx, v);
        if (refused(ctx, src, v))
            return YFW_MAP_ERR_INVALID_VALUE;
    }
    // The writes' status replaces the pick's once one is made.
    zumet w = 0;
    bool wrote = false;
    for (int i = 0; i < 3; i++)
        if (t.e[i].selected == 1) {
            w = first_failed(w, write_leaf(ctx, out, t.e[i].xpath, t.e[i].ns, src, v));
            wrote = true;
        }
    return wrote ? w : s;
}

// Both selector leaves of the selected family, with or without the source.
zumet selector_paths(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, bool with_src)
{
    Table sev(remote_server_severity_xpaths), fac(remote_server_facility_xpaths);
    zumet s = oc_vesk_host_type_check_call_back(ctx, 3, sev.e);
    if (s != 0)
        return s;
    for (int i = 0; i < 3; i++)
        if (sev.e[i].selected == 1) {
            s = first_failed(s, add(ctx, out, sev.e[i].xpath, sev.e[i].ns, nullptr, with_src ? src : nullptr, 0));
            s = first_failed(s, add(ctx, out, fac.e[i].xpath, fac.e[i].ns, nullptr, with_src ? src : nullptr, 0));
        }
    return s;
}

}  // namespace

extern "C" {

zumet logging_console_sels_sel_config_severity_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                    ondel_yfw_datatree *out)
{
    return console_leaf(ctx, src, out, oc_syslog_console_severity_conversion, "/syslog/console-logging/logging-level");
}

zumet logging_console_sels_sel_config_facility_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                    ondel_yfw_datatree *out)
{
    return console_leaf(ctx, src, out, oc_syslog_console_facility_conversion,
                        "/syslog/console-logging/console-log-facilities/console-facility-level");
}

zumet messages_cfg_severity_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    return console_leaf(ctx, src, out, oc_syslog_console_severity_conversion, "/syslog/yang-logging/logging-level");
}

zumet messages_state_severity_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    static const char *const comps[] = {"/ocsyslog", "/system", "/messages", "/state", "/severity"};
    HESTRA_ENTER(ctx, src, out);
    if (!is_read(ctx))
        return syslog_done(ctx, 0);
    return syslog_done(ctx, yfw_map_add_leaf_from_xpath(ctx, src, out, "/ocsyslog", msg_oper(), comps, 5));
}

zumet system_logging_remote_servers_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src, unsigned int children,
                                        ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, src, out);
    if (children != 0) {
        YFW_TRC(ctx, "Mapping done for this node");
        YFW_MAP_TRY(add(ctx, out, VRF, syslog_cfg_ns(), nullptr, nullptr, 0));
        return syslog_done(ctx, add(ctx, out, VRF "/vrf-name", syslog_cfg_ns(), "default", nullptr, 0));
    }
    YFW_TRC(ctx, "No subtrees");
    if (is_read(ctx) || !yfw_map_is_request_delete(src))
        return syslog_done(ctx, 0);
    YFW_MAP_TRY(add(ctx, out, VRF, syslog_cfg_ns(), nullptr, src, 0));
    return syslog_done(ctx, add(ctx, out, VRF "/vrf-name", syslog_cfg_ns(), "default", src, 0));
}

zumet logging_remsrvs_remsrvr_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, src, out);
    Table t(remote_server_list_xpaths);
    zumet s = oc_vesk_host_type_check_call_back(ctx, 3, t.e);
    if (s != 0)
        return syslog_done(ctx, s);
    const bool del = !is_read(ctx) && yfw_map_is_request_delete(src);
    for (int i = 0; i < 3; i++)
        if (t.e[i].selected == 1)
            s = first_failed(s, add(ctx, out, t.e[i].xpath, t.e[i].ns, nullptr, del ? src : nullptr, 1));
    return syslog_done(ctx, s);
}

// The key of a remote server; an added server also gets its family's
// severity-port container.
zumet logging_remsrvs_remsrvr_host_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    Table key(remote_server_key_xpaths), list(remote_server_list_xpaths), sp(remote_server_severity_port_xpaths);
    zumet s = oc_vesk_host_type_check_call_back(ctx, 3, key.e);
    const char *v = raw(ctx, src);
    if (is_read(ctx)) {
        for (int i = 0; i < 3; i++)
            if (key.e[i].selected == 1)
                s = first_failed(s, add(ctx, out, list.e[i].xpath, list.e[i].ns, nullptr, nullptr, 1));
        for (int i = 0; i < 3; i++)
            if (key.e[i].selected == 1)
                s = first_failed(s, add(ctx, out, key.e[i].xpath, key.e[i].ns, v, nullptr, 0));
    } else if (yfw_map_is_request_delete(src)) {
        for (int i = 0; i < 3; i++)
            if (key.e[i].selected == 1)
                s = first_failed(s, add(ctx, out, key.e[i].xpath, key.e[i].ns, nullptr, src, 0));
    } else {
        for (int i = 0; i < 3; i++)
            if (key.e[i].selected == 1)
                s = first_failed(s, add(ctx, out, key.e[i].xpath, key.e[i].ns, v, src, 0));
        for (int i = 0; i < 3; i++)
            if (key.e[i].selected == 1)
                s = first_failed(s, add(ctx, out, sp.e[i].xpath, sp.e[i].ns, nullptr, nullptr, 0));
    }
    YFW_MAP_ASSERT_CTX(ctx);
    return syslog_done(ctx, s);
}

zumet logging_remsrvs_remsrvr_rem_port_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    return syslog_done(ctx, server_leaf(ctx, src, out, remote_server_port_xpaths, oc_vesk_port_type_check_call_back, nullptr));
}

zumet remsrvs_remsrvr_config_source_address_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    return syslog_done(ctx, server_leaf(ctx, src, out, remote_server_source_address_xpaths,
                                 oc_vesk_source_address_type_check_call_back, nullptr));
}

zumet remsrvs_remsrvr_selcts_select_config_sev_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                   ondel_yfw_datatree *out)
{
    zumet s = server_leaf(ctx, src, out, remote_server_severity_xpaths, oc_vesk_selector_severity_type_check_call_back,
                          oc_syslog_severity_conversion);
    YFW_MAP_ASSERT_CTX(ctx);
    return syslog_done(ctx, s);
}

zumet remsrvs_remsrvr_selcts_select_config_facility_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                        ondel_yfw_datatree *out)
{
    zumet s = server_leaf(ctx, src, out, remote_server_facility_xpaths, oc_vesk_selector_facility_type_check_call_back,
                          oc_syslog_facility_conversion);
    YFW_MAP_ASSERT_CTX(ctx);
    return syslog_done(ctx, s);
}

zumet system_console_logging_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src, unsigned int children,
                                 ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, src, out);
    if (children != 0) {
        YFW_TRC(ctx, "No mapping done for this node");
        return syslog_done(ctx, 0);
    }
    YFW_TRC(ctx, "No subtrees");
    if (is_read(ctx))
        return syslog_done(ctx, 0);
    const bool del = yfw_map_is_request_delete(src);
    return syslog_done(ctx, add(ctx, out, "/syslog/console-logging", syslog_cfg_ns(), nullptr, del ? src : nullptr, 0));
}

zumet system_console_logging_selector_list_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                               ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, src, out);
    const bool del = !is_read(ctx) && yfw_map_is_request_delete(src);
    return syslog_done(ctx, add(ctx, out, "/syslog/console-logging", syslog_cfg_ns(), nullptr, del ? src : nullptr, 0));
}

zumet system_logging_remote_servers_selectors_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                  unsigned int children, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, src, out);
    Table probe(remote_server_severity_xpaths);
    zumet s = oc_vesk_host_type_check_call_back(ctx, 3, probe.e);
    if (s != 0)
        return syslog_done(ctx, s);
    if (children != 0) {
        YFW_TRC(ctx, "No mapping done for this node");
        return syslog_done(ctx, 0);
    }
    YFW_TRC(ctx, "No subtrees");
    if (is_read(ctx))
        return syslog_done(ctx, 0);
    return syslog_done(ctx, selector_paths(ctx, src, out, yfw_map_is_request_delete(src)));
}

zumet system_logging_remote_servers_selector_list_low(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                      ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, src, out);
    return syslog_done(ctx, selector_paths(ctx, src, out, !is_read(ctx) && yfw_map_is_request_delete(src)));
}

}  // extern "C"
