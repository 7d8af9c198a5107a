// The amplifier and controller keys, the amplifier selection, the request
// searches, the dump of a request and the fixed statistics interval.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "gelmar_man.h"

namespace {

// The port after "Ots0/0/0/" at the start of a controller key; -1 when
// there is none (native replies are outside text too).
int port_of(const char *ctrl_key)
{
    int port = -1;
    return yfw_map_scan_int_after(ctrl_key, "Ots0/0/0/", &port) ? port : -1;
}

}  // namespace

extern "C" {

char *amp_key_pre = nullptr;
char *amp_key_bst = nullptr;
// One row per amplifier side: pre and booster of port 0, booster of port 2.
const char *controller_amp_ots_list[4] = {"Ots0/0/0/0", "Ots0/0/0/0", "Ots0/0/0/2", nullptr};

void ots_ctrl_key_to_ampli_key(const char *ctrl_key, char *out)
{
    int port = port_of(ctrl_key);
    if (!out || port < 0)
        return;
    const char *kind = nullptr;
    if (port == 2)
        kind = "BST2";
    else if (port == 0 && gelmar::has(amp_key_bst, "BST"))
        kind = "BST0";
    else if (port == 0 && gelmar::has(amp_key_pre, "PRE"))
        kind = "PRE0";
    if (kind)
        snprintf(out, 20, "0/0-AMP-%s", kind);
}

// The controller-key test under the caller's name.
static int check_controller(yfw_map_ctx ctx, const char *fn, const char *ctrl_key, char *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    int port = port_of(ctrl_key);
    YFW_TRC_AT(ctx, fn, "controller_name = %s", ctrl_key ? ctrl_key : "");
    // Ports 0 and 2 only: no bit but the value 2 may be set.
    if (ctrl_key && strstr(ctrl_key, "Ots0/0/0") && (port & ~2) == 0) {
        ots_ctrl_key_to_ampli_key(ctrl_key, out);
        YFW_TRC_AT(ctx, fn, "amplifier_name = %s", out ? out : "");
        return 1;
    }
    YFW_ERR_AT(ctx, fn, "Invalid controller_name [%s] and port id [%d], discard it!", ctrl_key ? ctrl_key : "",
               port);
    return 0;
}

int check_controller_name_ots_is_good(yfw_map_ctx ctx, const char *ctrl_key, char *out)
{
    return check_controller(ctx, "check_controller_name_ots_is_good", ctrl_key, out);
}

int check_controller_name_ots_is_valid(yfw_map_ctx ctx, const char *ctrl_key, char *out)
{
    return check_controller(ctx, "check_controller_name_ots_is_valid", ctrl_key, out);
}

void ampli_key_to_key(const char *amp_key, const char *fmt, char *out)
{
    int number = -1;
    // The word after the prefix, at most 9 characters: a longer one is no
    // amplifier word (client text reaches here).
    char word[10] = "";
    static const char prefix[] = "0/0-AMP-";
    if (amp_key && strncmp(amp_key, prefix, sizeof prefix - 1) == 0) {
        const char *w = amp_key + sizeof prefix - 1;
        while (isspace((unsigned char)*w))
            w++;
        size_t n = strcspn(w, " \t\n\r\f\v");
        if (n <= 9) {
            memcpy(word, w, n);
            word[n] = '\0';
        }
    }
    if (sscanf(word, "PRE%d", &number) != 1 && sscanf(word, "BST%d", &number) != 1)
        number = -1;
    if (out && fmt)
        snprintf(out, GELMAR_BUF, fmt, number);
}

void ampli_key_to_ots_ctrl_key(const char *amp_key, char *out) { ampli_key_to_key(amp_key, "Ots0/0/0/%d", out); }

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
        (void)yfw_strcat_s(fn, path_buf, GELMAR_BUF, tree->tag);
    if (tree->flags & YFW_NODE_VALUE) {
        const char *v = tree->value ? tree->value : "";
        YFW_TRC(ctx, "data %s", v);
        YFW_TRC(ctx, "path        : <%s>", path_buf);
        YFW_TRC(ctx, "path_to_find: <%s>", path ? path : "");
        if (path && strcmp(path_buf, path) == 0) {
            YFW_TRC(ctx, "found return !");
            if (key_buf)
                __strcpy_to_buf(20, key_buf, v);
            YFW_TRC(ctx, "key %s,", key_buf ? key_buf : "");
            YFW_TRC(ctx, "req->_data %s,", v);
            return 1;
        }
    }
    (void)yfw_strcat_s(fn, path_buf, GELMAR_BUF, "/");
    uint32_t count = yfw_node_child_count(tree);
    YFW_TRC(ctx, "subtree_count %d", (int)count);
    for (uint32_t i = 0; i < count; i++) {
        char mine[GELMAR_BUF];
        memset(mine, 0, sizeof mine);
        (void)yfw_strcpy_s(fn, mine, sizeof mine, path_buf);
        if (compare_path(ctx, &tree->children[i], path, mine, key_buf) == 1)
            return 1;
    }
    return 0;
}

// The bounded appends and copies of a search path are not tested: a path
// too long for its buffer is emptied by them, and a path that long is none
// the mapping looks for.
int check_request_type_3(yfw_map_ctx ctx, const ondel_yfw_datatree *tree, const char *path, char *path_buf)
{
    YFW_MAP_ASSERT_CTX(ctx);
    static const char fn[] = "check_request_type_3";
    if (!tree) {
        YFW_ERR(ctx, "return, req is NULL");
        return 0;
    }
    if (!(tree->flags & YFW_NODE_TAG) || !path_buf)
        return 0;
    if (tree->tag)
        (void)yfw_strcat_s(fn, path_buf, GELMAR_BUF, tree->tag);
    if (path && strcmp(path_buf, path) == 0)
        return 1;
    uint32_t count = yfw_node_child_count(tree);
    for (uint32_t i = 0; i < count; i++) {
        char saved[GELMAR_BUF];
        (void)yfw_strcpy_s(fn, saved, sizeof saved, path_buf);
        (void)yfw_strcat_s(fn, path_buf, GELMAR_BUF, "/");
        if (check_request_type_3(ctx, &tree->children[i], path, path_buf) == 1)
            return 1;
        (void)yfw_strcpy_s(fn, path_buf, GELMAR_BUF, saved);
    }
    return 0;
}

int check_request_type(yfw_map_ctx ctx, const ondel_yfw_datatree *tree, const char *path)
{
    char buf[GELMAR_BUF];
    memset(buf, 0, sizeof buf);
    return check_request_type_3(ctx, tree, path, buf);
}

void print_data(yfw_map_ctx ctx)
{
    YFW_MAP_ASSERT_CTX(ctx);
    ctx->dump_a = 1;
    yfw_map_print_request(ctx, __func__, "HERE IS MYTRACE");
}

const char *oc_interval_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    (void)ctx, (void)node, (void)out;
    static char interval[GELMAR_BUF];
    memset(interval, 0, sizeof interval);
    snprintf(interval, sizeof interval, "%ld", 30000000000L);
    return interval;
}

}  // extern "C"

namespace gelmar {

bool ensure_selection()
{
    if (!amp_key_pre)
        amp_key_pre = (char *)calloc(GELMAR_BUF, 1);
    if (!amp_key_bst)
        amp_key_bst = (char *)calloc(GELMAR_BUF, 1);
    return amp_key_pre && amp_key_bst;
}

bool is_amp_name(const char *v)
{
    return v && (strcmp(v, "0/0-AMP-PRE0") == 0 || strcmp(v, "0/0-AMP-BST0") == 0 || strcmp(v, "0/0-AMP-BST2") == 0);
}

bool amp_request(yfw_map_ctx ctx, bool absent)
{
    const ondel_yfw_datatree *t = ctx->request ? ctx->request->reg_dup_datatree : nullptr;
    if (!t)
        return absent;
    return check_request_type(ctx, t, "/optical-amplifier/amplifiers") == 1 ||
           check_request_type(ctx, t, "/optical-amplifier") == 1;
}

void request_key(yfw_map_ctx ctx, const char *path, char key[20])
{
    memset(key, 0, 20);
    char buf[GELMAR_BUF];
    memset(buf, 0, sizeof buf);
    // Not found leaves the key empty, which is the answer then.
    if (ctx->request && ctx->request->reg_dup_datatree)
        (void)compare_path(ctx, ctx->request->reg_dup_datatree, path, buf, key);
}

void tenths_to_high(const char *native, char out[GELMAR_BUF])
{
    char in[GELMAR_BUF];
    memset(in, 0, sizeof in);
    __strcpy_to_buf(sizeof in, in, native ? native : "");
    double v = 0;
    if (sscanf(in, "%lf", &v) != 1)
        v = 0;
    memset(out, 0, GELMAR_BUF);
    snprintf(out, GELMAR_BUF, "%.2f", v / 10);
}

const char kNoNativeCount[] = "Invalid value input: target gain and tilt times ten must fit 32 bits";
const char kNotTenths[] = "Invalid value input: target gain and tilt count tenths of a dB";

const char *decimal_to_tenths(const char *oc, char out[GELMAR_BUF])
{
    memset(out, 0, GELMAR_BUF);
    if (!oc)
        return nullptr;
    char in[GELMAR_BUF];
    memset(in, 0, sizeof in);
    // A value too long to copy has no native text, rather than reading as 0.
    if (yfw_strcpy_s("decimal_to_tenths", in, sizeof in, oc) != 0)
        return kNoNativeCount;
    double v = 0;
    if (sscanf(in, "%lf", &v) != 1)
        v = 0;
    double t = v * 10;
    // Not a number and values past 32 bits have no native text.
    if (!(t >= (double)INT32_MIN && t <= (double)INT32_MAX))
        return kNoNativeCount;
    // The native leaf counts tenths: a finer value would be stored changed
    // while the edit is acknowledged as given.
    double r = nearbyint(t);
    if (fabs(t - r) > 1e-6)
        return kNotTenths;
    snprintf(out, GELMAR_BUF, "%d", (int)r);
    return nullptr;
}

zumet keyless_write(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *amp, const char *const *paths, int n,
                    const char *value, bool write, const char *trace_fn)
{
    char key[GELMAR_BUF];
    memset(key, 0, sizeof key);
    __strcpy_to_buf(sizeof key, key, amp);
    ondel_yfw_datatree *entry = nullptr;
    zumet s = yfw_map_search_list(ctx, out, &entry, kAmpList, key, "name", GELMAR_OC_NS);
    if (s != 0 || !entry)
        return s != 0 ? s : YFW_MAP_ERR_NO_CHILDREN;
    if (trace_fn) {
        YFW_TRC_AT(ctx, trace_fn, "Get request oper_actual_gain_interval_egress_to_high");
        YFW_TRC_AT(ctx, trace_fn, "amplifier_key = %s", key);
    }
    YFW_MAP_TRY(yfw_map_copy_trim_path_list_ctx(ctx, kAmpList));
    for (int i = 0; write && i < n; i++) {
        zumet w = yfw_map_datatree_add_path_flagged(ctx, entry, paths[i], GELMAR_OC_NS, value, nullptr, nullptr, 0,
                                                    YFW_MAP_PATH_TRIM);
        if (s == 0)
            s = w;
    }
    yfw_map_free_trim_path_list_ctx(ctx);
    return s;
}

zumet place(yfw_map_ctx ctx, ondel_yfw_datatree *out, const Side &side, const char *const *paths, int n,
            const std::function<const char *()> &value, bool write, int keyed_flag, const char *trace_fn)
{
    zumet look = 0;
    char *ctrl = nullptr;
    if (!side.pre)
        look = yfw_map_get_node_info(ctx, side.ctrl_list, side.ctrl_leaf, &ctrl);
    const zumet idle = side.pre ? 0 : look;
    const char *slot = side.pre ? amp_key_pre : amp_key_bst;
    if (has(slot, side.pre ? "PRE" : "BST")) {
        if (!write)
            return idle;
        const char *v = value ? value() : nullptr;
        zumet s = 0;
        for (int i = 0; i < n; i++) {
            zumet w = yfw_map_datatree_add_path_flagged(ctx, out, paths[i], GELMAR_OC_NS, v, nullptr, nullptr, 0,
                                                        keyed_flag);
            if (s == 0)
                s = w;
        }
        return s;
    }
    if (!blank(slot))
        return idle;
    const char *amp = nullptr;
    if (side.pre)
        amp = "0/0-AMP-PRE0";
    else if (ctrl && strcmp(ctrl, "Ots0/0/0/0") == 0)
        amp = "0/0-AMP-BST0";
    else if (ctrl && strcmp(ctrl, "Ots0/0/0/2") == 0)
        amp = "0/0-AMP-BST2";
    if (!amp)
        return idle;
    // The entry is searched before the value is made.
    char key[GELMAR_BUF];
    memset(key, 0, sizeof key);
    __strcpy_to_buf(sizeof key, key, amp);
    ondel_yfw_datatree *entry = nullptr;
    zumet s = yfw_map_search_list(ctx, out, &entry, kAmpList, key, "name", GELMAR_OC_NS);
    if (s != 0 || !entry)
        return s != 0 ? s : YFW_MAP_ERR_NO_CHILDREN;
    return keyless_write(ctx, out, amp, paths, n, write && value ? value() : nullptr, write, trace_fn);
}

}  // namespace gelmar
