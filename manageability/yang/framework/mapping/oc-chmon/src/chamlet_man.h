// Helpers of the hand-written functions of libchamlet: the callback frame,
// the namespaces, the channel-monitor names and the key state of a request.
#pragma once

#include <stdio.h>
#include <string.h>

#include "yfw_map.h"

#define CHAMLET_OC_NS "http://openconfig.net/yang/channel-monitor"
#define CHAMLET_IFMGR "Zorvane-Kelvo-Vesk-ifmgr-cfg"
#define CHAMLET_OTSOPER "Zorvane-Kelvo-Vesk-controller-ots-oper"
#define CHAMLET_BUF 200
#define CHAMLET_NAME 20

// Context assertion, Start line and argument check; returns from the
// caller with 0xaaf2a000 when node or out is missing.
#define CHAMLET_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

extern "C" {
extern const char *controller_chmon_ots_list[3];

// The channel-monitor name of a port 0 or 2 controller when no request
// names one (20 bytes); other names leave out as it was.
void ots_ctrl_key_to_chmon_key(const char *ctrl_key, char *out);
// 1 when ctrl_key is a controller with channel monitors (out gets the name
// the current request gives it), else 0 with the refusal's error line.
int check_controller_name_ots_is_good(yfw_map_ctx ctx, const char *ctrl_key, char *out);
void convert_chmon_key_to_monitor_port(char *chmon_key, char *out);
int compare_path_and_return_data(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *path, char *path_buf,
                                 char *value_buf);
void print_data(yfw_map_ctx ctx);
void convert_ctrl_key_to_chmon_key(void);
void convert_oc_key_to_controller_key(const char *chmon_key, const char *fmt, char *out);
void chmon_key_to_ots_ctrl_key(char *chmon_key, char *out);
int add_ots_field(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *dst, const char *ctrl);
}

namespace chamlet {

inline const char kMonList[] = "/channel-monitors/channel-monitor";
inline const char kIfList[] = "/interface-configurations/interface-configuration";
inline const char kPortList[] = "/ots-oper/ots-ports/ots-port";
inline const char kPortName[] = "/ots-oper/ots-ports/ots-port/name";
inline const char kSpectrum[] = "/ots-oper/ots-ports/ots-port/ots-spectrum-info/spectrum-info";
inline const char kSlices[] = "/ots-oper/ots-ports/ots-port/ots-spectrum-info/spectrum-info/spectrum-slice-power-info";
inline const char kRx[] = "/ots-oper/ots-ports/ots-port/ots-spectrum-info/spectrum-info/spectrum-slice-power-info/rx-power";
inline const char kTx[] = "/ots-oper/ots-ports/ots-port/ots-spectrum-info/spectrum-info/spectrum-slice-power-info/tx-power";

inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline bool is_get(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET; }
inline bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
inline const char *ns_of(const char *module) { return yfw_map_native_ns(module); }

inline bool has(const char *text, const char *word) { return text && strstr(text, word); }

// One of the six channel-monitor names, exactly.
bool is_chmon_name(const char *v);

// The key state of one request: what the list conversion of the entry
// being walked left (pre and bst, as the power and read-path rules test
// them), and every channel-monitor name the request asked for, which name
// the controllers of its reply. It lives in the request record and goes
// with it.
struct KeyState {
    char pre[CHAMLET_BUF];
    char bst[CHAMLET_BUF];
    char names[8][CHAMLET_NAME];
    int nnames;
};
// The request's key state, made empty on first use; nullptr when the
// request record's plug-in slot holds another owner's data.
KeyState *key_state(yfw_map_ctx ctx, bool make);

// Replaces the error node name by the node's tag and the error message;
// records the error path.
void refuse(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *msg);

}  // namespace chamlet
