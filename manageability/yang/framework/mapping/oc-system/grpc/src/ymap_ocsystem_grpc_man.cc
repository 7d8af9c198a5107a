// Hand-written gRPC server conversions and checks: the server-name rule
// against the management daemon's configuration in the data store, the
// boolean and listen-address conversions both ways, and the native
// container hook that names the OpenConfig server entry.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dravo.h"
#include "hestra_man.h"

using namespace hestra;

namespace {

const char *kSubtree = "/cfg/gl/tessal/";
const char *kNameItem = "ord_A/grpc/name";
const char *kRunningItem = "ord_A/grpc/running";
constexpr size_t kNameMax = 64;

const char *tessal_ns() { return yfw_map_native_ns("Zorvane-Kelvo-Vesk-man-tessal-cfg"); }

// Whether the data-store client can be used: the file that holds it is
// readable. Once true it stays true.
bool store_available(bool *flag)
{
    if (*flag)
        return true;
    Dl_info info;
    if (dladdr((void *)&_dravo_bind, &info) && info.dli_fname && access(info.dli_fname, R_OK) == 0)
        *flag = true;
    return *flag;
}

bool check_flag = false;
bool get_flag = false;

void set_op(const ondel_yfw_datatree *n, uint32_t op)
{
    ondel_yfw_datatree *m = const_cast<ondel_yfw_datatree *>(n);
    m->op = op;
    m->flags |= YFW_NODE_OP;
}

zumet grpc_done(yfw_map_ctx ctx, zumet s)
{
    YFW_TRC(ctx, "End");
    return s;
}

}  // namespace

extern "C" {

int is_grpc_configured(yfw_map_ctx ctx, dravo_conn_t conn)
{
    int32_t type = DRAVO_ITEM_DATATYPE_UINT32;
    void *value = nullptr;
    uint32_t len = 0;
    if (dravo_item_get(conn, kRunningItem, &type, &value, &len, 0) != 0)
        return 0;
    YFW_TRC(ctx, "gRPC enabled!");
    free(value);
    return 1;
}

zumet get_cfg_svr_name(yfw_map_ctx ctx, dravo_conn_t conn, char *name)
{
    int32_t type = DRAVO_ITEM_DATATYPE_STRING;
    void *value = nullptr;
    uint32_t len = 0;
    zumet s = dravo_item_get(conn, kNameItem, &type, &value, &len, 0);
    if (s != 0)
        return s;
    size_t n = value ? strnlen((const char *)value, len) : 0;
    if (n == 0) {
        YFW_ERR(ctx, "ERROR: Name is configured, but NULL");
        free(value);
        return (zumet)-1;
    }
    YFW_TRC(ctx, "non default server name configured %.*s", (int)n, (const char *)value);
    if (n > kNameMax - 1)
        n = kNameMax - 1;
    memcpy(name, value, n);
    name[n] = '\0';
    free(value);
    return 0;
}

int do_svr_names_match(const char *a, const char *b) { return a && b && strncmp(a, b, kNameMax) == 0; }

zumet check_grpc_server_name_dummy(yfw_map_ctx ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *)
{
    (void)ctx;
    return 0;
}

zumet check_grpc_server_name(yfw_map_ctx ctx, const ondel_yfw_datatree *key, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, key, out);
    const char *v = value_of(key);
    if (is_read(ctx)) {
        YFW_TRC(ctx, "gRPC Get Request");
        return grpc_done(ctx, add(ctx, out, "/grpc/name", tessal_ns(), (v && strcmp(v, "DEFAULT") == 0) ? nullptr : v,
                             key, 0));
    }
    if (yfw_map_is_request_delete(key))
        return grpc_done(ctx, (zumet)0xffffffffu);
    YFW_TRC(ctx, "gRPC EDIT Request");
    YFW_TRC(ctx, "OC GRPC: dravo bind");
    char configured[kNameMax] = "";
    dravo_conn_t conn = nullptr;
    if (store_available(&check_flag) && _dravo_bind(&conn, kSubtree, DRAVO_BIND_OPTION_DEFAULT) == 0) {
        YFW_TRC(ctx, "OC GRPC: Dravo bind success, verify gRPC server name");
        // A name that cannot be read leaves it empty, as an unconfigured one.
        if (is_grpc_configured(ctx, conn) == 1)
            (void)get_cfg_svr_name(ctx, conn, configured);
    }
    if (conn)
        _dravo_unbind(conn);
    if (configured[0] && v && strcmp(v, configured) == 0)
        return grpc_done(ctx, add(ctx, out, "/grpc/name", tessal_ns(), v, key, 0));
    if (v && strcmp(v, "DEFAULT") == 0)
        return grpc_done(ctx, 0);
    if (!configured[0])
        return grpc_done(ctx, add(ctx, out, "/grpc/name", tessal_ns(), v, key, 0));
    YFW_TRC(ctx, "grpc server names don't match, return error");
    return grpc_done(ctx, (zumet)0xffffffffu);
}

zumet grpc_enable_to_low_bool_conv(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, n, out);
    const char *v = value_of(n);
    if (is_read(ctx))
        return add(ctx, out, "/grpc/enable", tessal_ns(), v, nullptr, 0);
    if (yfw_map_is_request_delete(n))
        return add(ctx, out, "/grpc/enable", tessal_ns(), nullptr, n, 0);
    if (yfw_map_do_these_match(v, "true")) {
        YFW_TRC(ctx, "grpc enable set to true");
        return add(ctx, out, "/grpc/enable", tessal_ns(), nullptr, n, 0);
    }
    if (yfw_map_do_these_match(v, "false")) {
        YFW_TRC(ctx, "grpc enable set to false");
        set_op(n, YFW_MAP_OP_REMOVE);
        return add(ctx, out, "/grpc", tessal_ns(), nullptr, n, 0);
    }
    YFW_TRC(ctx, "Error:grpc enable incorrect input");
    return 0;
}

zumet grpc_config_tls_to_low_bool_conv(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, n, out);
    const char *v = value_of(n);
    if (is_read(ctx))
        return add(ctx, out, "/grpc/no-tls", tessal_ns(), v, nullptr, 0);
    if (yfw_map_is_request_delete(n))
        return add(ctx, out, "/grpc/no-tls", tessal_ns(), nullptr, n, 0);
    if (yfw_map_do_these_match(v, "false")) {
        YFW_TRC(ctx, "DBG grpc_config_tls_to_low_bool_conv : is true(v2)");
        return add(ctx, out, "/grpc/no-tls", tessal_ns(), nullptr, n, 0);
    }
    if (yfw_map_do_these_match(v, "true")) {
        YFW_TRC(ctx, "DBG grpc_config_tls_to_low_bool_conv : is false(v2)");
        set_op(n, YFW_MAP_OP_REMOVE);
        return add(ctx, out, "/grpc/no-tls", tessal_ns(), nullptr, n, 0);
    }
    YFW_TRC(ctx, "DBG grpc_config_tls_to_low_bool_conv : is ERROR");
    return 0;
}

zumet grpc_listen_address_list_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, n, out);
    const char *v = value_of(n);
    if (is_read(ctx))
        return grpc_done(ctx, add(ctx, out, "/grpc/listen-addresses/listen-address", tessal_ns(), v, nullptr, 1));
    if (yfw_map_is_request_delete(n) || (v && strcmp(v, "ANY") == 0)) {
        set_op(n, YFW_MAP_OP_REMOVE);
        return grpc_done(ctx, add(ctx, out, "/grpc/listen-addresses", tessal_ns(), nullptr, n, 0));
    }
    return grpc_done(ctx, add(ctx, out, "/grpc/listen-addresses/listen-address", tessal_ns(), v, n, 1));
}

zumet checkVeskPathExists(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *path)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    yfw_map_node_operation op;
    memset(&op, 0, sizeof op);
    op.node = const_cast<ondel_yfw_datatree *>(node);
    op.tree_op = YFW_MAP_TREE_LOOKUP;
    op.node_type = YFW_MAP_NODE_CONTAINER;
    YFW_MAP_TRY(yfw_map_copy_value(ctx, __func__, op.ns, sizeof op.ns, tessal_ns()));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, __func__, op.xpath, sizeof op.xpath, path ? path : ""));
    zumet s = yfw_map_tree_xpath_operations(ctx, &op);
    YFW_TRC(ctx, "End");
    return s;
}

zumet set_grpc_listen_addr_any(yfw_map_ctx ctx, const ondel_yfw_datatree *grpc, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (checkVeskPathExists(ctx, grpc, "/listen-addresses") == 0)
        return 0;
    YFW_TRC(ctx, "/grpc/listen-addresses container non-existent, set listen-address value to ANY");
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/system/grpc-servers/grpc-server/config/listen-addresses",
                                                  HESTRA_OC_GRPC_NS, "ANY", nullptr, nullptr, 1, 0));
    return 0;
}

zumet get_grpc_server_name(yfw_map_ctx ctx, const ondel_yfw_datatree *grpc, unsigned int count,
                           ondel_yfw_datatree *out)
{
    (void)count;
    HESTRA_ENTER(ctx, grpc, out);
    char name[kNameMax] = "";
    dravo_conn_t conn = nullptr;
    if (store_available(&get_flag) && _dravo_bind(&conn, kSubtree, DRAVO_BIND_OPTION_DEFAULT) == 0) {
        zumet s = get_cfg_svr_name(ctx, conn, name);
        if (s != 0 && s != (zumet)-1) {
            YFW_TRC(ctx, "DEFAULT server name configured");
            strcpy(name, "DEFAULT");
        }
    }
    if (conn)
        _dravo_unbind(conn);
    yfw_map_node_operation op;
    memset(&op, 0, sizeof op);
    op.node = out;
    op.tree_op = YFW_MAP_TREE_SET;
    op.node_type = YFW_MAP_NODE_LIST_ENTRY;
    YFW_MAP_TRY(yfw_map_copy_value(ctx, __func__, op.ns, sizeof op.ns, HESTRA_OC_GRPC_NS));
    YFW_MAP_TRY(yfw_map_format_value(ctx, __func__, op.xpath, sizeof op.xpath,
                                     "/system/grpc-servers/grpc-server[name=%s]/", name));
    YFW_MAP_TRY(yfw_map_copy_value(ctx, __func__, op.list_path, sizeof op.list_path, "/system/grpc-servers/grpc-server"));
    // The entry's stitch, the namespace of /system and the ANY listen
    // address are written for the read: one that fails fails it, or the
    // read would answer without the entry's key or address.
    zumet s = yfw_map_stitch_container_to_list(ctx, &op);
    if (s == YFW_MAP_ERR_EXISTS) // the entry there is the one read
        s = 0;
    if (s == 0 && !yfw_map_state_only_read(ctx)) {
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/system/grpc-servers/grpc-server/config/name",
                                                      HESTRA_OC_GRPC_NS, name, nullptr, nullptr, 0, 1));
        s = yfw_map_datatree_update_namespace(ctx, out, "/system", HESTRA_OC_NS, 0);
    }
    if (s == 0)
        s = set_grpc_listen_addr_any(ctx, grpc, out);
    return grpc_done(ctx, s);
}

namespace {
zumet high_bool(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *out, const char *path,
                const char *present, const char *absent)
{
    if (yfw_map_state_only_read(ctx))
        return 0;
    return yfw_map_datatree_add_path_flagged(ctx, out, path, HESTRA_OC_GRPC_NS,
                                             (n->flags & YFW_NODE_VALUE) ? present : absent, nullptr, nullptr, 0, 1);
}
}  // namespace

zumet grpc_enable_to_high_bool_conv(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, n, out);
    return high_bool(ctx, n, out, "/system/grpc-servers/grpc-server/config/enable", "true", "false");
}

zumet grpc_config_tls_to_high_bool_conv(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, n, out);
    return high_bool(ctx, n, out, "/system/grpc-servers/grpc-server/config/transport-security", "false", "true");
}

zumet grpc_listen_address_list_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree *out)
{
    HESTRA_ENTER(ctx, n, out);
    if (yfw_map_state_only_read(ctx))
        return grpc_done(ctx, 0);
    return grpc_done(ctx, yfw_map_datatree_add_path_flagged(ctx, out,
                                                       "/system/grpc-servers/grpc-server/config/listen-addresses",
                                                       HESTRA_OC_GRPC_NS, value_of(n), nullptr, nullptr, 1, 0));
}

}  // extern "C"
