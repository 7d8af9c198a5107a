/*
 * vesk_ssh_conv: the SSH conversion library stand-in. Converts the five
 * OpenConfig SSH server leaves to the native Zorvane-Kelvo-Vesk-crypto-ssh-cfg
 * data and back, writing into the output tree it is handed.
 *
 * OpenConfig to native (oc2vesk_*), by request: a read asks for the native
 * leaf; a delete deletes it (the source node carries the operation); an
 * edit writes the converted value. A node without a value (a container in
 * a default walk) is written only on reads and deletes. A value the native
 * model cannot hold is refused with 0xaaf2f400 and error_message set.
 *   enable            "true"/"false" -> /ssh/server/vrf-table/vrf[vrf-name=default]/enable present/removed
 *   protocol-version  V2 -> /ssh/server/v2, V1 -> /ssh/server/v1, V1_V2 -> both
 *   timeout, rate-limit, session-limit -> /ssh/server/<leaf>, decimal text
 * Native to OpenConfig (vesk2oc_*): the native leaf becomes the OpenConfig
 * config leaf (left out on a state-only read) and, on a get, the state leaf.
 */
#ifndef VESK_SSH_CONV_H
#define VESK_SSH_CONV_H

#include "yfw_map.h"

#ifdef __cplusplus
extern "C" {
#endif

zumet oc2vesk_ssh_enable(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
zumet oc2vesk_ssh_version(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
zumet oc2vesk_ssh_timeout(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
zumet oc2vesk_ssh_server_rate_limit(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
zumet oc2vesk_ssh_server_session_limit(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);

zumet vesk2oc_ssh_enable(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
zumet vesk2oc_ssh_version(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
zumet vesk2oc_ssh_timeout(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
zumet vesk2oc_ssh_server_rate_limit(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
zumet vesk2oc_ssh_server_session_limit(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);

#ifdef __cplusplus
}
#endif

#endif
