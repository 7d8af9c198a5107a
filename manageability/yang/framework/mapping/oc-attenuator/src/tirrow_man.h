// Helpers of the hand-written functions of libtirrow: the callback frame,
// the namespaces and the shared attenuator utilities.
#pragma once

#include <stdio.h>
#include <string.h>

#include "yfw_map.h"

#define TIRROW_OC_NS "http://openconfig.net/yang/optical-attenuator"
#define TIRROW_IFMGR "Zorvane-Kelvo-Vesk-ifmgr-cfg"
#define TIRROW_OTSCFG "Zorvane-Kelvo-Vesk-controller-ots-cfg"
#define TIRROW_OTSOPER "Zorvane-Kelvo-Vesk-controller-ots-oper"
#define TIRROW_BUF 200

// Context assertion, Start line and argument check; returns from the
// caller with 0xaaf2a000 when node or out is missing.
#define TIRROW_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

extern "C" {
extern const char *controller_att_ots_list[3];

// Port 0 and 2 controllers to their attenuator names (20 bytes); other
// names leave out as it was.
void ots_ctrl_key_to_atten_key(const char *ctrl_key, char *out);
// 1 when ctrl_key is an attenuator's controller (out gets its name), else 0
// with the refusal's error line.
int is_controller_name_valid(yfw_map_ctx ctx, const char *ctrl_key, char *out);
// The port of an attenuator name in another form (200 bytes); -1 when the
// name has none. The port is not checked.
void atten_key_to_ots_ctrl_key(const char *atten_key, char *out);
void atten_key_to_dravo_ots_ctrl_key(const char *atten_key, char *out);
void convert_attenuator_key_to_otsctrl_port(const char *atten_key, char *out);
// Depth-first search below tree for the valued node at the tag path path;
// path_buf (200 bytes, empty at the first call) and key_buf (20 bytes).
int compare_path(yfw_map_ctx ctx, const ondel_yfw_datatree *tree, const char *path, char *path_buf, char *key_buf);
// 1 when "/oper/optics/if/" lists the controller key's directory.
int dravo_key_is_defined(yfw_map_ctx ctx, const char *key);
void print_data(yfw_map_ctx ctx);
}

namespace tirrow {

inline const char kAttList[] = "/optical-attenuator/attenuators/attenuator";
inline const char kIfList[] = "/interface-configurations/interface-configuration";
inline const char kVoa[] = "/interface-configurations/interface-configuration/ots/ots-tx-voa-attenuation";
inline const char kPortList[] = "/ots-oper/ots-ports/ots-port";
inline const char kPortName[] = "/ots-oper/ots-ports/ots-port/name";
inline const char kPortVoa[] = "/ots-oper/ots-ports/ots-port/ots-info/tx-voa-attenuation";

inline uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
inline bool is_get(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET; }
inline bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
inline const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
inline const char *ns_of(const char *module) { return yfw_map_native_ns(module); }


// One of the two attenuator names, exactly.
bool is_att_name(const char *v);
// The 19-character key found at path below tree ("" when none).
void tree_key(yfw_map_ctx ctx, const ondel_yfw_datatree *tree, const char *path, char key[20]);
// Native tenths to the OpenConfig decimal ("%.2f"); the number is returned.
double tenths_to_high(const char *native, char out[TIRROW_BUF]);
// Replaces the request's error node name (allocation alloc) and, when msg
// is given, its error message; records the error path.
void refuse(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *alloc, const char *msg);

}  // namespace tirrow
