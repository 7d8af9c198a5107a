// Module state and the checks the OpenConfig-to-native AAA conversions
// share: output-tree look-up, address texts, ordering indexes of users and
// TACACS+ private servers from the data store, the root-lr test.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "aaa_man.h"
#include "aaa_shared.h"
#include "dravo.h"
#include "plat_root.h"

using namespace hestra_aaa;

extern "C" {

char authenMethodList[4][50];
char authMethodList[4][50];
char acctMethodList[4][50];
uint32_t authen_method_subtree_counter;
uint32_t auth_method_flag;
uint32_t acct_method_flag;
char userName[50];

}  // extern "C"

uint32_t authenMethodCount;
uint32_t userOrderingIndex;
static uint32_t orderingIndexMax;
uint32_t orderingIndexCount;
unsigned char serverGroupTypeSeen;
static unsigned char dataStoreLibPresent;

// The library's own look-up; the exported name is a thin door to it so
// that this library's calls never reach a namesake in another library.
zumet aaa_path_exists(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path)
{
    YFW_TRC_AT(ctx, "checkVeskPathExists", "Start");
    yfw_map_node_operation op;
    memset(&op, 0, sizeof op);
    op.node = out;
    op.tree_op = YFW_MAP_TREE_LOOKUP;
    op.node_type = YFW_MAP_NODE_LEAF;
    YFW_MAP_TRY(yfw_map_copy_value(ctx, "checkVeskPathExists", op.value, sizeof op.value, "NULL"));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, "checkVeskPathExists", op.ns, sizeof op.ns, locald_ns()));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, "checkVeskPathExists", op.xpath, sizeof op.xpath, path));
    zumet s = yfw_map_tree_xpath_operations(ctx, &op);
    YFW_TRC_AT(ctx, "checkVeskPathExists", "End");
    return s;
}

extern "C" zumet checkVeskPathExists(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path)
{
    return aaa_path_exists(ctx, out, path);
}

// Family 2 (IPv4, 4 bytes), 10 (IPv6, 16 bytes) or 0.
void oc_aaa_util_str2ipaddr(void *, const char *text, aaa_ipaddr *addr)
{
    addr->family = 0;
    if (!text)
        return;
    if (inet_pton(AF_INET, text, addr->bytes) == 1) {
        addr->family = 2;
        addr->length = 4;
    } else if (inet_pton(AF_INET6, text, addr->bytes) == 1) {
        addr->family = 10;
        addr->length = 16;
    }
}

namespace {

// The data-store client library is optional: without its file no binding
// is tried. Once found it is taken as present for the process's life.
bool data_store_present()
{
    if (dataStoreLibPresent)
        return true;
    char lib[512];
    if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) == 0)
        dataStoreLibPresent = 1;
    return dataStoreLibPresent != 0;
}

// Whether some entry of the output holds the leaf at path (absolute, by
// tags). The framework's look-up of a key-less path answers for each
// list's current entry only, which is the new entry being converted.
bool held_by_any_entry(const ondel_yfw_datatree *n, const char *path)
{
    while (*path == '/')
        path++;
    if (!*path)
        return true;
    const char *end = strchr(path, '/');
    const size_t len = end ? (size_t)(end - path) : strlen(path);
    if (!(n->flags & YFW_NODE_CHILDREN) || !n->children)
        return false;
    for (uint32_t i = 0; i < n->child_count; i++) {
        const ondel_yfw_datatree *c = &n->children[i];
        if (c->tag && strlen(c->tag) == len && strncmp(c->tag, path, len) == 0 &&
            held_by_any_entry(c, path + len))
            return true;
    }
    return false;
}

// The first entry of its kind in this request's output: no entry holds
// the ordering index yet.
bool index_in_output(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path)
{
    return aaa_path_exists(ctx, out, path) == 0 || held_by_any_entry(out, path);
}

// The data-store item name of a key: an encoded user name, or a server's
// address as hex text with its port.
bool item_path(yfw_map_ctx ctx, uint32_t index, const char *key, uint32_t port, int kind, char *buf, size_t n)
{
    if (kind == AAA_LOCAL_USER) {
        char *enc = nullptr;
        uint32_t len = 0;
        if (!key || dravo_string_encode(key, &enc, &len) != 0) {
            YFW_TRC_AT(ctx, "is_server_configured", "dravo encode error");
            return false;
        }
        snprintf(buf, n, "0x%x/%s/", index, enc);
        free(enc);
        return true;
    }
    char hex[48] = "";
    aaa_ipaddr a;
    oc_aaa_util_str2ipaddr(nullptr, key, &a);
    if (a.family == 2) {
        snprintf(hex, sizeof hex, "%02x%02x%02x%02x", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
    } else if (a.family == 10) {
        for (int i = 0; i < 16; i++)
            snprintf(hex + 2 * i, 3, "%02x", a.bytes[i]);
    }
    snprintf(buf, n, "0x%x/%s,%u/", index, hex, port);
    return true;
}

}  // namespace

zumet is_server_configured(dravo_conn_t conn, uint32_t index, const char *key, uint32_t port, int kind,
                           yfw_map_ctx ctx, uint32_t)
{
    char path[512];
    if (!item_path(ctx, index, key, port, kind, path, sizeof path))
        return YFW_MAP_ERR_INVALID_ARGS;
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet s = dravo_find(conn, path, nullptr, &count, &list, 0, 0);
    if (list)
        dravo_list_free(list);
    if (s == 0 && count == 0)
        return YFW_MAP_ERR_INVALID_ARGS;
    return s;
}

zumet orderingIndexFind(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, uint32_t *index,
                        int kind)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    if (!index)
        AAA_END(ctx, YFW_MAP_ERR_INVALID_ARGS);
    *index = 0;
    const char *oi = kind == AAA_TACACS_SERVER
                         ? "/aaa/server-groups/tacacs-server-groups/tacacs-server-group/private-servers/private-server/"
                           "ordering-index"
                         : "/aaa/usernames/username/ordering-index";
    if (!index_in_output(ctx, out, oi))
        orderingIndexMax = 0;
    char prefix[512];
    if (kind == AAA_TACACS_SERVER) {
        char *group = nullptr;
        group = yfw_map_node_value(ctx, "/system/aaa/server-groups/server-group", "name");
        char *enc = nullptr;
        uint32_t len = 0;
        if (!group || dravo_string_encode(group, &enc, &len) != 0)
            AAA_END(ctx, 0);
        snprintf(prefix, sizeof prefix, "%s%s/%s", "/cfg/gl/aaa/group-server/tacacs/", enc, "server-private/");
        free(enc);
    } else {
        snprintf(prefix, sizeof prefix, "/cfg/gl/aaa/username/");
    }
    dravo_conn_t conn = nullptr;
    if (!data_store_present() || _dravo_bind(&conn, prefix, DRAVO_BIND_OPTION_DEFAULT) != 0)
        AAA_END(ctx, 0);
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    if (dravo_list(conn, "", nullptr, &count, &list, 0) != 0 || count == 0) {
        YFW_TRC(ctx, "No servers added yet in dravo, index - %d", (int)*index);
        if (!index_in_output(ctx, out, oi)) {
            orderingIndexCount = 0;
            serverGroupTypeSeen = 0;
        } else {
            orderingIndexCount++;
            if (serverGroupTypeSeen) {
                orderingIndexCount = 0;
                serverGroupTypeSeen = 0;
            }
            *index = orderingIndexCount;
        }
        if (list)
            dravo_list_free(list);
        _dravo_unbind(conn);
        AAA_END(ctx, 0);
    }
    char key[64] = "";
    uint32_t port = 0;
    const char *v = value_of(node);
    if (kind == AAA_TACACS_SERVER) {
        port = 49;
        if (v && sscanf(v, "%u", &port) != 1)
            port = 0;
        char *addr = nullptr;
        addr = yfw_map_node_value(ctx, "/system/aaa/server-groups/server-group/servers/server", "address");
        snprintf(key, sizeof key, "%s", addr ? addr : "");
    } else {
        snprintf(key, sizeof key, "%.49s", v ? v : "");
    }
    if (is_server_configured(conn, 0, key, port, kind, ctx, 0) == 0) {
        dravo_list_free(list);
        _dravo_unbind(conn);
        YFW_TRC(ctx, "Configuration change only. Reuse INDEX %d", 0);
        AAA_END(ctx, 0);
    }
    uint32_t last = 0;
    const char *name = nullptr;
    int32_t type = 0;
    uint32_t nlen = 0;
    while (dravo_list_next(list, &name, &type, &nlen) == 0 && name) {
        unsigned cur = 0;
        if (sscanf(name, "%x", &cur) != 1)
            continue;
        last = cur;
        if (is_server_configured(conn, cur, key, port, kind, ctx, 0) == 0) {
            *index = cur;
            YFW_TRC(ctx, "Config change only. Reuse Index %d", (int)cur);
            dravo_list_free(list);
            _dravo_unbind(conn);
            AAA_END(ctx, 0);
        }
    }
    dravo_list_free(list);
    _dravo_unbind(conn);
    *index = (orderingIndexMax > last ? orderingIndexMax : last) + 1;
    orderingIndexMax = *index;
    AAA_END(ctx, 0);
}

// 0 when the current user holds "root-lr" in the data store. The name is
// encoded as the items are, so a name with "/" never reaches other items.
zumet isOtherRoleConfigured(yfw_map_ctx ctx, const char *)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    char *enc = nullptr;
    uint32_t len = 0;
    if (dravo_string_encode(userName, &enc, &len) != 0)
        AAA_END(ctx, YFW_MAP_ERR_INVALID_ARGS);
    char prefix[512];
    snprintf(prefix, sizeof prefix, "%s0x%x/%s/%s", "/cfg/gl/aaa/username/", userOrderingIndex, enc, "group/");
    free(enc);
    dravo_conn_t conn = nullptr;
    if (!data_store_present() || _dravo_bind(&conn, prefix, DRAVO_BIND_OPTION_DEFAULT) != 0)
        AAA_END(ctx, YFW_MAP_ERR_INVALID_ARGS);
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet s = dravo_list(conn, "", nullptr, &count, &list, 0);
    if (s != 0) {
        YFW_TRC(ctx, "No role added yet in dravo for this user");
        _dravo_unbind(conn);
        AAA_END(ctx, s);
    }
    zumet r = YFW_MAP_ERR_INVALID_ARGS;
    const char *name = nullptr;
    int32_t type = 0;
    uint32_t nlen = 0;
    while (r != 0 && dravo_list_next(list, &name, &type, &nlen) == 0 && name)
        if (strcmp(name, "root-lr") == 0 || strcmp(name, "root-lr/") == 0)
            r = 0;
    dravo_list_free(list);
    _dravo_unbind(conn);
    AAA_END(ctx, r);
}
