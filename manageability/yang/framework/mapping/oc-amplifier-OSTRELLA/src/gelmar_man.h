// Helpers of the hand-written functions of libgelmar: the callback frame,
// the namespaces, the amplifier selection and the shared utilities.
#pragma once

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>

#include "yfw_map.h"

#define GELMAR_OC_NS "http://openconfig.net/yang/optical-amplfier"
#define GELMAR_IFMGR "Zorvane-Kelvo-Vesk-ifmgr-cfg"
#define GELMAR_OTSCFG "Zorvane-Kelvo-Vesk-controller-ots-cfg"
#define GELMAR_OTSOPER "Zorvane-Kelvo-Vesk-controller-ots-oper"
#define GELMAR_PM "Zorvane-Kelvo-Vesk-pmengine-oper"
#define GELMAR_BUF 200

// Context assertion, Start line and argument check; returns from the
// caller with 0xaaf2a000 when node or out is missing.
#define GELMAR_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

extern "C" {
extern char *amp_key_pre;
extern char *amp_key_bst;
extern const char *controller_amp_ots_list[4];

void ots_ctrl_key_to_ampli_key(const char *ctrl_key, char *out);
int check_controller_name_ots_is_good(yfw_map_ctx ctx, const char *ctrl_key, char *out);
int check_controller_name_ots_is_valid(yfw_map_ctx ctx, const char *ctrl_key, char *out);
void ampli_key_to_key(const char *amp_key, const char *fmt, char *out);
void ampli_key_to_ots_ctrl_key(const char *amp_key, char *out);
int compare_path(yfw_map_ctx ctx, const ondel_yfw_datatree *tree, const char *path, char *path_buf, char *key_buf);
int check_request_type(yfw_map_ctx ctx, const ondel_yfw_datatree *tree, const char *path);
int check_request_type_3(yfw_map_ctx ctx, const ondel_yfw_datatree *tree, const char *path, char *path_buf);
void print_data(yfw_map_ctx ctx);
const char *oc_interval_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
zumet add_ots_cfg_select_field(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                               const char *ctrl_name);
zumet add_ots_select_field(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                           const char *ctrl_name);
}

namespace gelmar {

inline const char kAmpList[] = "/optical-amplifier/amplifiers/amplifier";
inline const char kIfList[] = "/interface-configurations/interface-configuration";
inline const char kPortList[] = "/ots-oper/ots-ports/ots-port";
inline const char kHistList[] =
    "/performance-management-history/global/periodic/optics-history/optics-port-histories/optics-port-history";

inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline bool is_get(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET; }
inline bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
inline const char *ns_of(const char *module) { return yfw_map_native_ns(module); }

// Substring test of a selection slot; a missing slot holds nothing.
inline bool has(const char *slot, const char *word) { return slot && strstr(slot, word); }
inline bool blank(const char *slot) { return slot && !*slot; }
inline bool keyed() { return has(amp_key_pre, "PRE") || has(amp_key_bst, "BST"); }

// Both slots of the amplifier selection, allocated empty when absent;
// false when that fails.
bool ensure_selection();
// One of the three amplifier names, exactly.
bool is_amp_name(const char *v);
// The request reaches "/optical-amplifier/amplifiers" or "/optical-amplifier"
// in its registered copy; absent says what a missing copy counts as.
bool amp_request(yfw_map_ctx ctx, bool absent);
// The 19-character key found at path in the request's registered copy ("" when none).
void request_key(yfw_map_ctx ctx, const char *path, char key[20]);

// Native tenths to the OpenConfig decimal ("%.2f").
void tenths_to_high(const char *native, char out[GELMAR_BUF]);
// The refusals of decimal_to_tenths.
extern const char kNoNativeCount[];
extern const char kNotTenths[];
// nullptr with the native count of tenths in out, or why the value has none.
const char *decimal_to_tenths(const char *oc, char out[GELMAR_BUF]);

// The amplifier entry named amp in the output tree: search, trim-path
// scope, one write per path (flag 32) unless write is false, scope closed.
// The first failure is the result; trace_fn names the history conversion
// whose found-entry lines are written.
zumet keyless_write(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *amp, const char *const *paths, int n,
                    const char *value, bool write, const char *trace_fn = nullptr);

// Where a native value of one amplifier side goes. The pre-amplifier side
// reads amp_key_pre; the booster side amp_key_bst and the controller key
// (key leaf ctrl_leaf of list ctrl_list), which picks its amplifier when
// no amplifier is named.
struct Side {
    bool pre;
    const char *ctrl_list;
    const char *ctrl_leaf;
};
// Named side: each path by absolute path (flag word keyed_flag); no
// amplifier named: keyless_write; the other side named: nothing. write
// false writes nothing (the results of the roads stay). value is asked for
// just before the writes. The booster side answers with the controller
// lookup's status where it writes nothing.
zumet place(yfw_map_ctx ctx, ondel_yfw_datatree *out, const Side &side, const char *const *paths, int n,
            const std::function<const char *()> &value, bool write, int keyed_flag = 0,
            const char *trace_fn = nullptr);

// A native leaf's one path on side, its value what conv makes of node,
// asked for at the write; write as place takes it.
inline zumet place_converted(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                             const Side &side, const char *path,
                             const char *(*conv)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *),
                             bool write)
{
    const char *paths[] = {path};
    return place(ctx, out, side, paths, 1, [&] { return conv(ctx, node, out); }, write);
}

}  // namespace gelmar

// A leaf hook that places its converted value through place_converted
// (write as given, an expression of ctx), between its Start and End lines.
#define GELMAR_CONVERTED_HOOK(fn, side, path, conv, write)                                                          \
    zumet fn(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                              \
    {                                                                                                               \
        GELMAR_ENTER(ctx, node, out);                                                                               \
        zumet s = gelmar::place_converted(ctx, node, out, side, path, conv, write);                                 \
        YFW_TRC(ctx, "End");                                                                                        \
        return s;                                                                                                   \
    }

