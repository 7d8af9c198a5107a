// The attenuator and controller names, the request search, the presence of
// a controller's optics record and the dump of a request.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "dravo.h"
#include "plat_root.h"
#include "tirrow_man.h"
#include "zumet.h"

namespace {

// The port after "Ots0/0/0/" at the start of a controller name; -1 when
// there is none (native replies are outside text).
int port_of(const char *ctrl_key)
{
    int port = -1;
    return yfw_map_scan_int_after(ctrl_key, "Ots0/0/0/", &port) ? port : -1;
}

// The number after "BST" in the word that follows "0/0-VOA-" (its first 9
// characters, as a 10-byte scan field holds them); -1 when none.
int atten_port_of(const char *atten_key)
{
    static const char prefix[] = "0/0-VOA-";
    if (!atten_key || strncmp(atten_key, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char *w = atten_key + sizeof prefix - 1;
    while (isspace((unsigned char)*w))
        w++;
    size_t n = strcspn(w, " \t\n\r\f\v");
    if (n > 9)
        n = 9;
    char word[10];
    memcpy(word, w, n);
    word[n] = '\0';
    int port = -1;
    return yfw_map_scan_int_after(word, "BST", &port) ? port : -1;
}

// Remembered once the client library's file was found readable.
bool g_dravo_present = false;

bool dravo_present()
{
    if (g_dravo_present)
        return true;
    char lib[512];
    if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) == 0)
        g_dravo_present = true;
    return g_dravo_present;
}

}  // namespace

extern "C" {

const char *controller_att_ots_list[3] = {"Ots0/0/0/0", "Ots0/0/0/2", nullptr};

void ots_ctrl_key_to_atten_key(const char *ctrl_key, char *out)
{
    int port = port_of(ctrl_key);
    if (!out || (port != 0 && port != 2))
        return;
    snprintf(out, 20, "0/0-VOA-%s", port == 0 ? "BST0" : "BST2");
}

int is_controller_name_valid(yfw_map_ctx ctx, const char *ctrl_key, char *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    int port = port_of(ctrl_key);
    YFW_TRC(ctx, "controller_name = %s", ctrl_key ? ctrl_key : "");
    // Ports 0 and 2 only: no bit but the value 2 may be set.
    if (ctrl_key && strstr(ctrl_key, "Ots0/0/0") && (port & ~2) == 0) {
        ots_ctrl_key_to_atten_key(ctrl_key, out);
        YFW_TRC(ctx, "attenuator_name = %s", out ? out : "");
        return 1;
    }
    YFW_ERR(ctx, "Invalid controller_name [%s] and port id [%d], discard it!", ctrl_key ? ctrl_key : "", port);
    return 0;
}

static void atten_key_format_port(const char *atten_key, const char *fmt, char *out)
{
    int port = atten_port_of(atten_key);
    if (out)
        snprintf(out, TIRROW_BUF, fmt, port);
}

void atten_key_to_ots_ctrl_key(const char *atten_key, char *out) { atten_key_format_port(atten_key, "Ots0/0/0/%d", out); }

void atten_key_to_dravo_ots_ctrl_key(const char *atten_key, char *out)
{
    atten_key_format_port(atten_key, "Ots0_0_0_%d", out);
}

void convert_attenuator_key_to_otsctrl_port(const char *atten_key, char *out)
{
    atten_key_format_port(atten_key, "0/0-OtsCtrl-0/%d", out);
}

// The bounded appends and copies of a search path are not tested: a path
// too long for its buffer is emptied by them, and a path that long is none
// the mapping looks for.
int compare_path(yfw_map_ctx ctx, const ondel_yfw_datatree *tree, const char *path, char *path_buf, char *key_buf)
{
    YFW_MAP_ASSERT_CTX(ctx);
    static const char fn[] = "compare_path";
    if (!tree) {
        YFW_ERR(ctx, "return, req is NULL");
        return 0;
    }
    if (!(tree->flags & YFW_NODE_TAG) || !path_buf)
        return 0;
    YFW_TRC(ctx, "TAG <%s>, NS <%s>", tree->tag ? tree->tag : "", tree->ns ? tree->ns : "");
    if (tree->tag)
        (void)yfw_strcat_s(fn, path_buf, TIRROW_BUF, tree->tag);
    if (tree->flags & YFW_NODE_VALUE) {
        const char *v = tree->value ? tree->value : "";
        YFW_TRC(ctx, "data %s", v);
        YFW_TRC(ctx, "path        : <%s>", path_buf);
        YFW_TRC(ctx, "path_to_find: <%s>", path ? path : "");
        if (path && strcmp(path_buf, path) == 0) {
            if (key_buf)
                __strcpy_to_buf(20, key_buf, v);
            YFW_TRC(ctx, "key %s,", key_buf ? key_buf : "");
            YFW_TRC(ctx, "req->_data %s,", v);
            return 1;
        }
    }
    (void)yfw_strcat_s(fn, path_buf, TIRROW_BUF, "/");
    int32_t count = (int32_t)yfw_node_child_count(tree);
    YFW_TRC(ctx, "subtree_count %d", (int)count);
    for (int32_t i = 0; i < count; i++) {
        char mine[TIRROW_BUF];
        memset(mine, 0, sizeof mine);
        (void)yfw_strcpy_s(fn, mine, sizeof mine, path_buf);
        if (compare_path(ctx, &tree->children[i], path, mine, key_buf) == 1)
            return 1;
    }
    return 0;
}

int dravo_key_is_defined(yfw_map_ctx ctx, const char *key)
{
    YFW_MAP_ASSERT_CTX(ctx);
    char text[256];
    memset(text, 0, sizeof text);
    dravo_conn_t conn = nullptr;
    zumet s = dravo_present() ? _dravo_bind(&conn, "/oper/optics/if/", 0) : DRAVO_ERR_LIB_ABSENT;
    if (s != 0) {
        YFW_TRC(ctx, "dravo_bind failed %s", zumet_strerror(s));
        return 0;
    }
    if (!conn)
        return 0;
    snprintf(text, sizeof text, "%s/", key ? key : "");
    YFW_TRC(ctx, "key: %s", text);
    uint32_t count = (uint32_t)-1;
    dravo_list_t list = nullptr;
    s = dravo_list(conn, "", text, &count, &list, 0);
    YFW_TRC(ctx, "found %d object(s)", (int)count);
    if (s != 0) {
        YFW_TRC(ctx, "dravo_list failed %s", zumet_strerror(s));
        _dravo_unbind(conn);
        return 0;
    }
    bool found = false;
    for (;;) {
        const char *name = nullptr;
        int32_t type = 0;
        uint32_t len = 0;
        if (dravo_list_next(list, &name, &type, &len) != 0 || !name)
            break;
        YFW_TRC(ctx, "Item: '%s', datatype: %d", name, (int)type);
        if (strcmp(name, text) == 0) {
            YFW_TRC(ctx, "Object %s present in dravo", text);
            found = true;
            break;
        }
    }
    dravo_list_free(list);
    _dravo_unbind(conn);
    return found ? 1 : 0;
}

void print_data(yfw_map_ctx ctx)
{
    YFW_MAP_ASSERT_CTX(ctx);
    ctx->dump_a = 1;
    yfw_map_print_request(ctx, __func__, nullptr);
}

}  // extern "C"

namespace tirrow {

bool is_att_name(const char *v) { return v && (strcmp(v, "0/0-VOA-BST0") == 0 || strcmp(v, "0/0-VOA-BST2") == 0); }

void tree_key(yfw_map_ctx ctx, const ondel_yfw_datatree *tree, const char *path, char key[20])
{
    memset(key, 0, 20);
    char buf[TIRROW_BUF];
    memset(buf, 0, sizeof buf);
    // Not found leaves the key empty, which is the answer then.
    if (tree)
        (void)compare_path(ctx, tree, path, buf, key);
}

double tenths_to_high(const char *native, char out[TIRROW_BUF])
{
    char in[TIRROW_BUF];
    memset(in, 0, sizeof in);
    __strcpy_to_buf(sizeof in, in, native ? native : "");
    double v = 0;
    if (sscanf(in, "%lf", &v) != 1)
        v = 0;
    v /= 10.0;
    memset(out, 0, TIRROW_BUF);
    snprintf(out, TIRROW_BUF, "%.2f", v);
    return v;
}

void refuse(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *alloc, const char *msg)
{
    yfw_map_request *r = ctx->request;
    if (r) {
        ovra_named_free(r->error_node_name);
        r->error_node_name = yfw_strdup(node && node->tag ? node->tag : "", alloc);
        if (msg) {
            ovra_named_free(r->error_message);
            r->error_message = yfw_strdup(msg, "YFW MAP");
        }
    }
    yfw_oc_error_path(ctx);
}

}  // namespace tirrow
