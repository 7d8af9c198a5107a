/*
 * Stand-in of the outside OpenConfig interfaces mapping library. Only its
 * interfaces root walker exists: per interface entry it pushes the entry on
 * the node hierarchy, writes and records the native interface-configuration
 * entry (active "act", interface-name the entry's name) in the output-list
 * context, and hands the entry's nodes of the tunnel and IP models to the
 * augment entries of the plug-ins that serve them, found by name among the
 * loaded objects: tunnel nodes of the entry, and the IP-model nodes of its
 * subinterfaces and routed VLAN, the P4Runtime nodes of its config and
 * state containers, and the platform-port nodes of its state container (a
 * childless state read whole goes to that entry too). The interfaces model's own leaves are not mapped here.
 */
#ifndef YMAP_OCIF_H
#define YMAP_OCIF_H

#include "yfw_map.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OCIF_NS "http://openconfig.net/yang/interfaces"
#define OCIF_TUNNEL_NS "http://openconfig.net/yang/interfaces/tunnel"
#define OCIF_IP_NS "http://openconfig.net/yang/interfaces/ip"
#define OCIF_VLAN_NS "http://openconfig.net/yang/vlan"
#define OCIF_P4RT_NS "http://openconfig.net/yang/p4rt"
#define OCPLATFORM_NS "http://openconfig.net/yang/platform"
#define OCPLATFORM_PORT_NS "http://openconfig.net/yang/platform/port"

/* Root walker of /interfaces (OpenConfig to native). */
zumet ymap_ov_ocif_openconfiginterfaces_lvla_interfaces(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                        ondel_yfw_datatree *out);

/* Root walker of /components (OpenConfig to native), of the platform
 * mapping library's stand-in: per component entry it pushes the entry on
 * the node hierarchy and hands the P4Runtime nodes under
 * integrated-circuit/config and /state, and the platform-port nodes under
 * port, to the plug-ins' augment entries; nothing else of the platform
 * model is mapped. */
zumet ymap_ov_ocplatform_openconfigplatform_lvla_components(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                            ondel_yfw_datatree *out);

/* An exported function of a loaded plug-in, by name (nullptr when none). */
yfw_map_walker_fn ymap_ocif_entry_by_name(const char *name);

#ifdef __cplusplus
}
#endif

#endif
