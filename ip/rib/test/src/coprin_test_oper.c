/* Operational-record readers and the RIB's data-store actions. */
#include "coprin_test_oper.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "addr_text.h"

bool helper_edm_get_base(const char *file, const char *func, int line, void *rec, const char *path,
                         const bag_desc_t *desc, dravo_conn_t conn, zumet expected_rc)
{
    if (!conn) {
        zeltf_log_error_(file, func, line, "Failed: conn. No data-store connection to read %s", path);
        return false;
    }
    int32_t type = 0;
    void *buf = NULL;
    uint32_t len = 0;
    zumet rc = dravo_item_get(conn, path, &type, &buf, &len, 0);
    if (expected_rc) {
        if (rc != expected_rc)
            zeltf_log_error_(file, func, line, "Expected: 0x%x, Got: 0x%x. Unexpected result reading %s", expected_rc, rc,
                             path);
        free(buf);
        return !zeltf_error_logged();
    }
    if (rc != 0) {
        zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not get %s%s", rc, dravo_strerror(rc),
                         dravo_conn_root(conn) ? dravo_conn_root(conn) : "", path);
        free(buf);
        return false;
    }
    rc = bag_decode(buf, len, rec, desc);
    free(buf);
    if (rc != 0) {
        zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not decode %s", rc, zumet_strerror(rc), path);
        return false;
    }
    return true;
}

bool helper_edm_list_by_role_base(const char *file, const char *func, int line, helper_show_output *out,
                                  const char *path, dravo_conn_t conn, int role)
{
    helper_show_output_free(out);
    char dir[512];
    size_t n = strlen(path);
    snprintf(dir, sizeof(dir), "%s%s", path, n && path[n - 1] == '/' ? "" : "/");
    const char *root = conn ? dravo_conn_root(conn) : NULL;
    size_t cmdlen = strlen(dir) + (root ? strlen(root) : 0) + 32;
    out->cmd = malloc(cmdlen);
    if (out->cmd)
        snprintf(out->cmd, cmdlen, "list %s%s (%s)", root ? root : "", dir, role ? "standby" : "active");
    if (!conn) {
        zeltf_log_error_(file, func, line, "Failed: conn. No data-store connection to list %s", dir);
        return false;
    }
    uint32_t count = 0;
    dravo_list_t list = NULL;
    zumet rc = dravo_list(conn, dir, NULL, &count, &list, 0);
    if (rc != 0) {
        zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not list %s%s", rc, dravo_strerror(rc), root ? root : "",
                         dir);
        return false;
    }
    size_t len = 0, cap = 256;
    char *text = malloc(cap);
    const char *name;
    int32_t type;
    uint32_t name_len;
    while (text && dravo_list_next(list, &name, &type, &name_len) == 0) {
        while (len + name_len + 2 > cap) {
            char *bigger = realloc(text, cap *= 2);
            if (!bigger) {
                free(text);
                text = NULL;
                break;
            }
            text = bigger;
        }
        if (!text)
            break;
        memcpy(text + len, name, name_len);
        len += name_len;
        text[len++] = '\n';
        out->num_lines++;
    }
    dravo_list_free(list);
    if (text)
        text[len] = '\0';
    out->full_out = text;
    out->status = 0;
    return text != NULL;
}

static dravo_conn_t oper_conn(const char *file, const char *func, int line, rib_test_client_oper_ctx *oper,
                              bool standby)
{
    if (oper->type != RLTOT_COPRIN4) {
        coprin_test_check_eq_u(1, RLTOT_COPRIN4, (uint32_t)oper->type, "RLTOT_COPRIN4, oper->type", file, func, line,
                               "We currently only support IPV4 RIB Oper");
        return NULL;
    }
    return standby ? oper->standby_dravo : oper->active_dravo;
}

/* "1.1.1.1/32" as the route key the RIB lists: the address in
 * hexadecimal, then the length in hexadecimal. */
static bool route_key(const char *prefix, char *out, size_t size)
{
    char addr[64];
    const char *slash = strchr(prefix, '/');
    size_t n = slash ? (size_t)(slash - prefix) : strlen(prefix);
    if (n >= sizeof(addr))
        return false;
    memcpy(addr, prefix, n);
    addr[n] = '\0';
    char *end = NULL;
    unsigned long len = slash ? strtoul(slash + 1, &end, 10) : 32;
    if ((slash && (!slash[1] || *end)) || len > 32)
        return false;
    ip_addr_text_t a = {.family = 2, .length = 4};
    if (inet_pton(AF_INET, addr, a.addr) != 1)
        return false;
    char hex[40];
    if (ip_addr2hex_string(&a, hex, sizeof(hex)) != 0)
        return false;
    return snprintf(out, size, "%s/%lx", hex, len) < (int)size;
}

static const char *vrf_key(const char *vrf, char **owned)
{
    uint32_t len = 0;
    *owned = NULL;
    if (dravo_string_encode(vrf, owned, &len) == 0 && *owned)
        return *owned;
    return vrf;
}

void helper_free_ipv4_route_bag(coprin4_edm_route_t *route)
{
    if (!route)
        return;
    bag_free_indirections(route, &coprin4_edm_route_bag);
    memset(route, 0, sizeof(*route));
}

bool helper_get_ipv4_route_bag_base(const char *file, const char *func, int line, coprin4_edm_route_t *route,
                                    rib_test_client_oper_ctx *oper, helper_route_bag_args a)
{
    helper_free_ipv4_route_bag(route);
    dravo_conn_t conn = oper_conn(file, func, line, oper, a.standby);
    if (!conn)
        return false;
    const char *prefix = a.prefix ? a.prefix : "1.1.1.1/32";
    char key[64];
    if (!route_key(prefix, key, sizeof(key))) {
        zeltf_log_error_(file, func, line, "Expected: %u, Got: %u. Could not parse prefix \"%s\"", 1, 0, prefix);
        return false;
    }
    char *owned;
    char path[512];
    snprintf(path, sizeof(path), "vrf/%s/afi/%s/safi/%s/table/%s/route/%s", vrf_key(a.vrf ? a.vrf : "default", &owned),
             "IPv4", "Unicast", "default", key);
    free(owned);
    return helper_edm_get_base(file, func, line, route, path, &coprin4_edm_route_bag, conn, 0);
}

bool helper_validate_edm_route_base(const char *file, const char *func, int line, rib_test_client_oper_ctx *oper,
                                    helper_validate_route_args a)
{
    if (!coprin_test_check_eq_u(1, RLTOT_COPRIN4, oper ? (uint32_t)oper->type : UINT32_MAX, "RLTOT_COPRIN4, oper->type", file,
                                func, line, "We currently only support IPV4 RIB Oper"))
        return false;
    coprin4_edm_route_t route;
    memset(&route, 0, sizeof(route));
    if (!helper_get_ipv4_route_bag_base(file, func, line, &route, oper,
                                        (helper_route_bag_args){.vrf = a.vrf ? a.vrf : "default", .prefix = a.prefix,
                                                                .standby = a.standby})) {
        zeltf_log_error_(file, func, line,
                         "Failed: helper_get_ipv4_route_bag(&route, oper, .vrf = args.vrf, .prefix = args.prefix, .standby = args.standby). Unable to get route bag from standby");
        helper_free_ipv4_route_bag(&route);
        return false;
    }
    if (a.distance != 256)
        coprin_test_check_eq_u(0, a.distance, route.Distance, "args.distance, route.Distance", file, func, line,
                               "Route had unexpected distance");
    if (a.proto) {
        coprin_test_check_eq_u(0, a.proto[COPRIN_IPV4].protoid, route.ProtocolID,
                               "args.proto[COPRIN_IPV4].protoid, route.ProtocolID", file, func, line,
                               "Route had unexpected PROTO ID");
        if (!a.mirrored && route.Mirrored)
            zeltf_log_error_(file, func, line, "Unexpected: %u. Route should not be mirrored", route.Mirrored);
        if (a.mirrored && !route.Mirrored)
            zeltf_log_error_(file, func, line,
                             "Failed: route.mirrored. Route should be mirrored on standby, expect client0 (master)");
    }
    const uint32_t have = route.local_label_list.count;
    int expected = 0;
    while (a.local_labels && !a.local_labels[expected].end)
        expected++;
    for (int i = 0; a.local_labels; i++) {
        const helper_local_label *e = &a.local_labels[i];
        zeltf_printf("iter: (%d of %d), label: %d, proto: %s, end: %s\n", i + 1, expected, (int)e->label,
                     e->proto ? e->proto : "(any)", e->end ? "true" : "false");
        if (e->end) {
            if ((uint32_t)i < have)
                coprin_test_check_eq_u(0, (uint32_t)i, have, "i, have", file, func, line,
                                       "Expected Less labels than exist");
            break;
        }
        if ((uint32_t)i >= have) {
            zeltf_log_error_(file, func, line, "Expected: %u to be Less/Eq to: %u. Expected More labels than exist",
                             (uint32_t)i + 1, have);
            break;
        }
        const rib_edm_local_label_t *g = &route.local_label_list.data[i];
        coprin_test_check_eq_u(0, e->label, g->Label, "expected.label, got.Label", file, func, line,
                               "Wrong Local Label index %d", i);
        coprin_test_check_eq_u(0, e->mirrored, g->Mirrored, "expected.mirrored, got.Mirrored", file, func, line,
                               "Wrong Local Label Mirror value index %d", i);
        const char *gp = g->ProtocolName ? g->ProtocolName : "";
        if (e->proto && strcmp(e->proto, gp) != 0)
            zeltf_log_error_(file, func, line, "Expected:\n%s\n, Got:\n%s\n. Wrong Local Label Proto index %d", e->proto,
                             gp, i);
        if (e->distance)
            coprin_test_check_eq_u(0, e->distance, g->Distance, "expected.distance, got.Distance", file, func, line,
                                   "Wrong Local Label Distance index %d", i);
    }
    helper_free_ipv4_route_bag(&route);
    return !zeltf_error_logged();
}

void helper_free_proto_bag(coprin4_edm_proto_t *bag)
{
    if (!bag)
        return;
    bag_free_indirections(bag, &coprin4_edm_proto_bag);
    memset(bag, 0, sizeof(*bag));
}

bool helper_get_proto_bag_base(const char *file, const char *func, int line, coprin4_edm_proto_t *bag,
                               rib_test_client_oper_ctx *oper, helper_proto_bag_args a)
{
    helper_free_proto_bag(bag);
    dravo_conn_t conn = oper_conn(file, func, line, oper, a.standby);
    if (!conn)
        return false;
    char *owned;
    char path[512];
    snprintf(path, sizeof(path), "vrf/%s/afi/%s/safi/%s/table/%s/proto/%s/%s/info",
             vrf_key(a.vrf ? a.vrf : "default", &owned), "IPv4", "Unicast", "default",
             a.proto_name ? a.proto_name : "", a.instance ? a.instance : "");
    free(owned);
    if (a.expect_failed_lookup) {
        int32_t type = 0;
        void *buf = NULL;
        uint32_t len = 0;
        zumet rc = dravo_item_get(conn, path, &type, &buf, &len, 0);
        free(buf);
        if (rc == 0)
            zeltf_log_error_(file, func, line, "Failed: rc != 0. Found protocol record that should not exist: %s", path);
        return !zeltf_error_logged();
    }
    return helper_edm_get_base(file, func, line, bag, path, &coprin4_edm_proto_bag, conn, 0);
}

void helper_trigger_rib_gc_base(const char *file, const char *func, int line, uint32_t afi, bool standby)
{
    char root[64], cmd[128];
    snprintf(root, sizeof(root), "/action/rib/gl/ipv%s%s/", afi == COPRIN_IPV6 ? "6" : "4", standby ? "-stdby" : "");
    snprintf(cmd, sizeof(cmd), "clear rib/gl/ipv%s%s/test/gc/trigger=0x%x", afi == COPRIN_IPV6 ? "6" : "4",
             standby ? "-stdby" : "", standby ? 1u : 0u);
    dravo_conn_t conn = NULL;
    zumet rc = dravo_bind(&conn, root, DRAVO_BIND_OPTION_OPER);
    if (rc == 0) {
        uint32_t v = standby ? 1u : 0u;
        rc = dravo_item_set(conn, "test/gc/trigger", DRAVO_ITEM_DATATYPE_UINT32, &v, sizeof(v), 0);
        dravo_unbind(conn);
    }
    coprin_test_check_eq_d(1, 0, (int32_t)rc, "0, rc", file, func, line, "Failed to trigger GC on %s RIB %s, cmd: '%s'",
                           afi == COPRIN_IPV6 ? "IPv6" : "IPv4", standby ? "Standby" : "Active", cmd);
}

uint32_t helper_get_route_count_base(const char *file, const char *func, int line, rib_test_client_oper_ctx *oper,
                                     bool standby)
{
    helper_trigger_rib_gc_base(file, func, line, COPRIN_IPV4, standby);
    dravo_conn_t conn = oper_conn(file, func, line, oper, standby);
    coprin4_edm_table_t table_bag;
    memset(&table_bag, 0, sizeof(table_bag));
    char path[64];
    snprintf(path, sizeof(path), "table/0x%08x/info", COPRIN_TEST_V4_DEFAULT_TABLE);
    int32_t type = 0;
    void *buf = NULL;
    uint32_t len = 0;
    zumet rc = conn ? dravo_item_get(conn, path, &type, &buf, &len, 0) : DRAVO_ERR_NOT_FOUND;
    if (rc == 0)
        rc = bag_decode(buf, len, &table_bag, &coprin4_edm_table_bag);
    free(buf);
    if (rc != 0) {
        zeltf_log_error_(file, func, line,
                         "Failed: helper_get_ipv4_table_bag(&table_bag, oper, .standby = args.standby). Could not get Table Bag: %s",
                         standby ? "Standby" : "Active");
        return 0xffffffffu;
    }
    uint32_t count = table_bag.current_prefix_count;
    bag_free_indirections(&table_bag, &coprin4_edm_table_bag);
    return count;
}

#define CLEAR_FLAG_DEFAULT_VRF 0x2u
#define CLEAR_FLAG_DEFAULT_TABLE 0x4u
#define CLEAR_FLAG_NO_PREFIX 0x8u
#define CLEAR_ORDER_LEN 95u

bool helper_clear_route_base(const char *file, const char *func, int line, const char *family, uint32_t code,
                             const char *table, const char *prefix)
{
    bool v6 = family && strcmp(family, "ipv6") == 0;
    if (!family || (!v6 && strcmp(family, "ipv4") != 0)) {
        zeltf_log_error_(file, func, line, "Failed: family. No RIB of family \"%s\"", family ? family : "(null)");
        return false;
    }
    /* The clear order: safi, flags, VRF and table names, family word,
     * prefix and its length. */
    uint8_t order[CLEAR_ORDER_LEN];
    memset(order, 0, sizeof(order));
    uint32_t flags = CLEAR_FLAG_DEFAULT_VRF;
    if (!table || strcmp(table, "default") == 0)
        flags |= CLEAR_FLAG_DEFAULT_TABLE;
    else if (strlen(table) > 32) {
        zeltf_log_error_(file, func, line, "Failed: table. Table name \"%s\" is longer than 32", table);
        return false;
    } else
        memcpy(order + 41, table, strlen(table));
    memcpy(order + 8, "default", 7);
    if (prefix) {
        char addr[64];
        const char *slash = strchr(prefix, '/');
        size_t n = slash ? (size_t)(slash - prefix) : strlen(prefix);
        char *end = NULL;
        unsigned long len = slash ? strtoul(slash + 1, &end, 10) : (v6 ? 128 : 32);
        if (n >= sizeof(addr) || (slash && (!slash[1] || *end)) || len > (v6 ? 128u : 32u)) {
            zeltf_log_error_(file, func, line, "Expected: %u, Got: %u. Could not parse prefix \"%s\"", 1, 0, prefix);
            return false;
        }
        memcpy(addr, prefix, n);
        addr[n] = '\0';
        if (inet_pton(v6 ? AF_INET6 : AF_INET, addr, order + 78) != 1) {
            zeltf_log_error_(file, func, line, "Expected: %u, Got: %u. Could not parse prefix \"%s\"", 1, 0, prefix);
            return false;
        }
        order[74] = v6 ? AF_INET6 : AF_INET;
        order[94] = (uint8_t)len;
    } else {
        flags |= CLEAR_FLAG_NO_PREFIX;
    }
    memcpy(order, &code, 4);
    memcpy(order + 4, &flags, 4);
    char root[64];
    snprintf(root, sizeof(root), "/action/rib/gl/%s/", family);
    dravo_conn_t conn = NULL;
    zumet rc = dravo_bind(&conn, root, DRAVO_BIND_OPTION_OPER);
    if (rc == 0) {
        rc = dravo_item_set(conn, "clear", DRAVO_ITEM_DATATYPE_RAW, order, sizeof(order), 0);
        dravo_unbind(conn);
    }
    if (rc != 0)
        zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not clear %s routes of table %s%s%s", rc,
                         dravo_strerror(rc), family, table ? table : "default", prefix ? " for " : "", prefix ? prefix : "");
    return rc == 0;
}
