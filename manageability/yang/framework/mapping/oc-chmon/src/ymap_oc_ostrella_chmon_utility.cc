// The channel-monitor, controller and monitor-port names, the key state of
// a request, the request search, the operational read paths of a
// controller and the dump of a request.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>

#include "chamlet_man.h"

using namespace chamlet;

namespace {

// The port after "Ots0/0/0/" at the start of a controller name; -1 when none.
int port_of(const char *ctrl_key)
{
    int port = -1;
    // The number may have a tail: "Ots0/0/0/2.5" gives 2, while "Ots0/0/0/x" and "xOts0/0/0/0"
    // give -1.
    return yfw_map_scan_int_after(ctrl_key, "Ots0/0/0/", &port) ? port : -1;
}

// The controller port a channel-monitor name stands for; -1 when none.
int chmon_port(const char *chmon_key)
{
    char ctrl[CHAMLET_NAME];
    // Goes through the controller name so that both directions share one parser:
    // "0/0-CHMON-BST2-RX" becomes "Ots0/0/0/2" and then 2. A name without a number becomes
    // "Ots0/0/0/-1", which ends as -1 too.
    convert_oc_key_to_controller_key(chmon_key, "Ots0/0/0/%d", ctrl);
    return port_of(ctrl);
}

// Called with the request record when the request ends.
void free_state(yfw_map_request *r)
{
    free(r->lib_ctx);
    r->lib_ctx = nullptr;
}

// The name of a controller's monitor in this request: the first name the
// request asked for on that controller, else the controller's booster
// monitor.
void derive(yfw_map_ctx ctx, const char *ctrl_key, char *out)
{
    const int port = port_of(ctrl_key);
    // Any other port leaves out as the caller set it, so callers start with an empty buffer.
    if (port != 0 && port != 2)
        return;
    // Passes false so that a mere lookup never allocates the state; a null ctx goes straight to
    // the booster name.
    const KeyState *k = ctx ? key_state(ctx, false) : nullptr;
    for (int i = 0; k && i < k->nnames; i++) {
        if (chmon_port(k->names[i]) == port) {
            snprintf(out, CHAMLET_NAME, "%s", k->names[i]);
            return;
        }
    }
    snprintf(out, CHAMLET_NAME, "0/0-CHMON-%s", port == 0 ? "BST0" : "BST2-TX");
}

}  // namespace

extern "C" {

const char *controller_chmon_ots_list[3] = {"Ots0/0/0/0", "Ots0/0/0/2", nullptr};

void ots_ctrl_key_to_chmon_key(const char *ctrl_key, char *out)
{
    if (out)
        derive(nullptr, ctrl_key, out);
}

int check_controller_name_ots_is_good(yfw_map_ctx ctx, const char *ctrl_key, char *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    int port = port_of(ctrl_key);
    YFW_TRC(ctx, "controller_name = %s", ctrl_key ? ctrl_key : "");
    YFW_TRC(ctx, "port_num = %d", port);
    if (ctrl_key && strstr(ctrl_key, "Ots0/0/0") && (port == 0 || port == 2)) {
        if (out)
            derive(ctx, ctrl_key, out);
        YFW_TRC(ctx, "chmon_name = %s", out ? out : "");
        return 1;
    }
    YFW_ERR(ctx, "Invalid controller_name [%s] and port id [%d], discard it!", ctrl_key ? ctrl_key : "", port);
    return 0;
}

void convert_chmon_key_to_monitor_port(char *chmon_key, char *out)
{
    // Stays empty for a name without "-CHMON-", which then gives "-OtsCtrl-0/2". The marker is
    // seven characters long, so finding it also proves that the three bytes copied below exist.
    char prefix[4] = "";
    if (chmon_key && strstr(chmon_key, "-CHMON-")) {
        memcpy(prefix, chmon_key, 3);
        prefix[3] = '\0';
    }
    // Only PRE0 and BST0, with or without a -TX or -RX ending, sit on port 0; every other text,
    // even an unknown or empty one, falls to 2.
    const int n = (has(chmon_key, "-CHMON-PRE0") || has(chmon_key, "-CHMON-BST0")) ? 0 : 2;
    if (out)
        snprintf(out, CHAMLET_NAME, "%s-OtsCtrl-0/%d", prefix, n);
}

// The bounded appends and copies of a search path are not tested: a path
// too long for its buffer is emptied by them, and a path that long is none
// the mapping looks for.
int compare_path_and_return_data(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *path, char *path_buf,
                                 char *value_buf)
{
    static const char fn[] = "compare_path_and_return_data";
    if (!node) {
        YFW_MAP_ASSERT_CTX(ctx);
        YFW_ERR(ctx, "return, req is NULL");
        return 0;
    }
    // path_buf is both input and output: it holds the parents' path with its trailing slash, and
    // must be empty at the first call. This node's tag is appended to it.
    if (!(node->flags & YFW_NODE_TAG) || !path_buf)
        return 0;
    if (node->tag)
        (void)yfw_strcat_s(fn, path_buf, CHAMLET_BUF, node->tag);
    // Compared before the slash is added, so "a/" plus tag "b" is tested as "a/b". A node on the
    // right path but without a value does not end the search.
    if ((node->flags & YFW_NODE_VALUE) && path && strcmp(path_buf, path) == 0) {
        if (value_buf)
            __strcpy_to_buf(CHAMLET_BUF, value_buf, node->value ? node->value : "");
        return 1;
    }
    (void)yfw_strcat_s(fn, path_buf, CHAMLET_BUF, "/");
    int32_t count = (int32_t)yfw_node_child_count(node);
    for (int32_t i = 0; i < count; i++) {
        // Each child works on its own copy; with a shared buffer the second child "b" of "a" would
        // be tested as "a/b/b".
        char mine[CHAMLET_BUF];
        memset(mine, 0, sizeof mine);
        (void)yfw_strcpy_s(fn, mine, sizeof mine, path_buf);
        if (compare_path_and_return_data(ctx, &node->children[i], path, mine, value_buf) == 1)
            return 1;
    }
    return 0;
}

void print_data(yfw_map_ctx ctx)
{
    YFW_MAP_ASSERT_CTX(ctx);
    ctx->dump_a = 1;
    yfw_map_print_request(ctx, __func__, nullptr);
}

void convert_ctrl_key_to_chmon_key(void) {}

void convert_oc_key_to_controller_key(const char *chmon_key, const char *fmt, char *out)
{
    static const char prefix[] = "0/0-CHMON-";
    // Holds nine characters and the terminator, so longer words are cut: "BST123456789" is kept as
    // "BST123456" and yields 123456.
    char tag[10] = "";
    if (chmon_key && strncmp(chmon_key, prefix, sizeof prefix - 1) == 0) {
        const char *w = chmon_key + sizeof prefix - 1;
        while (isspace((unsigned char)*w))
            w++;
        size_t n = strcspn(w, " \t\n\r\f\v");
        if (n > 9)
            n = 9;
        memcpy(tag, w, n);
        tag[n] = '\0';
    }
    // Stays -1 when neither PRE nor BST is followed by a number, and is still formatted into the
    // name, so out is written for unknown names as well.
    int number = -1;
    int v;
    if (yfw_map_scan_int_after(tag, "PRE", &v) || yfw_map_scan_int_after(tag, "BST", &v))
        number = v;
    // fmt is used as the format itself and must take exactly one int, as "Ots0/0/0/%d" does.
    if (out && fmt)
        snprintf(out, CHAMLET_NAME, fmt, number);
}

void chmon_key_to_ots_ctrl_key(char *chmon_key, char *out) { convert_oc_key_to_controller_key(chmon_key, "Ots0/0/0/%d", out); }

int add_ots_field(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *dst, const char *ctrl)
{
    YFW_MAP_ASSERT_CTX(ctx);
    const KeyState *k = key_state(ctx, false);
    const char *ns = ns_of(CHAMLET_OTSOPER);
    // Writes one whole port entry: list, name, spectrum, slices, receive and transmit paths in
    // that order. The first failing write ends it and its status is handed on.
    auto set = [&]() -> zumet {
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, dst, kPortList, ns, nullptr, nullptr, nullptr, 1, 0));
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, dst, kPortName, ns, ctrl, src, nullptr, 0, 1));
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, dst, kSpectrum, ns, nullptr, nullptr, nullptr, 0, 1));
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, dst, kSlices, ns, nullptr, nullptr, nullptr, 1, 0));
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, dst, kRx, ns, nullptr, nullptr, nullptr, 0, 1));
        return yfw_map_datatree_add_path_flagged(ctx, dst, kTx, ns, nullptr, nullptr, nullptr, 0, 1);
    };
    // Without a key state both texts are empty, and empty counts as asked for below, so the set is
    // then written twice.
    const char *pre = k ? k->pre : "";
    const char *bst = k ? k->bst : "";
    zumet s = 0;
    if (has(pre, "PRE") || !*pre)
        s = set();
    // Skipped once the first set has failed, so that its error is the one returned.
    if (s == 0 && (has(bst, "BST") || !*bst))
        s = set();
    return (int)s;
}

}  // extern "C"

namespace chamlet {

bool is_chmon_name(const char *v)
{
    // Matched whole and case-sensitively. BST2 exists only with a -TX or -RX ending, so
    // "0/0-CHMON-BST2" is refused.
    static const char *const names[] = {"0/0-CHMON-PRE0",    "0/0-CHMON-BST0",    "0/0-CHMON-BST0-TX",
                                        "0/0-CHMON-BST0-RX", "0/0-CHMON-BST2-TX", "0/0-CHMON-BST2-RX"};
    for (const char *n : names)
        if (v && strcmp(v, n) == 0)
            return true;
    return false;
}

KeyState *key_state(yfw_map_ctx ctx, bool make)
{
    yfw_map_request *r = ctx->request;
    if (!r)
        return nullptr;
    // The cleanup pointer doubles as an owner mark: a context stored with another cleanup is not a
    // KeyState, and the caller gets null instead of a wrong cast.
    if (r->lib_ctx)
        return r->lib_ctx_cleanup == free_state ? (KeyState *)r->lib_ctx : nullptr;
    if (!make)
        return nullptr;
    // Zeroed memory is a valid empty state: no names and empty stage texts.
    KeyState *k = (KeyState *)calloc(1, sizeof(KeyState));
    if (!k)
        return nullptr;
    r->lib_ctx = k;
    // Set together with the pointer: it hands ownership to the request and is what later calls
    // recognise the state by.
    r->lib_ctx_cleanup = free_state;
    return k;
}

void refuse(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *msg)
{
    yfw_map_request *r = ctx->request;
    if (r) {
        // The earlier node name and message are released before being replaced, so the last
        // refusal wins. Both are duplicated, so msg need not outlive the call.
        ovra_named_free(r->error_node_name);
        r->error_node_name = yfw_strdup(node && node->tag ? node->tag : "", "YFW MAP");
        ovra_named_free(r->error_message);
        r->error_message = yfw_strdup(msg, "YFW MAP");
    }
    yfw_oc_error_path(ctx);
}

}  // namespace chamlet
