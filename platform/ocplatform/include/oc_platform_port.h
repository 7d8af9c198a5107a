/*
 * Stand-in of the outside OpenConfig platform-port utility library.
 *
 * Names: the optics controller "Optics<r>/<s>/<i>/<p>" is the port
 * component "Optics Port <r>/<s>/<i>/<p>"; no other interface has a port
 * component. The optics ports present are the string items under
 * OC_PLATFORM_PORT_ITEMS ("/oper/ocplatform/ports/"), each holding a
 * component name, seeded by the platform process that owns the ports.
 */
#ifndef OC_PLATFORM_PORT_H
#define OC_PLATFORM_PORT_H

#include "dravo.h"
#include "yfw_map.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OC_PLATFORM_PORT_ITEMS "/oper/ocplatform/ports/"
#define OC_PLATFORM_PORT_NAME_MAX 201

typedef enum oc_platform_port_trace_levels {
    OC_PLATFORM_PORT_TRACE_ERROR = 0,
    OC_PLATFORM_PORT_TRACE_INFO = 1,
} oc_platform_port_trace_levels;

/* The caller's log callback: ctx is what the caller passed to the call. */
typedef void (*oc_platform_port_log_fn)(yfw_map_ctx ctx, int level, const char *text);

/* Registers the log callback (one per process; the last one wins). 0. */
zumet oc_platform_port_utility_lib_init(oc_platform_port_log_fn log);

/* Writes the component name of an optics interface name into comp (201
 * bytes). 0, or 0xaaf2f400 for a name that is not an optics controller's
 * (comp then left as it was). flags: 0. */
zumet oc_platform_port_get_component_name_from_ifname(yfw_map_ctx ctx, const char *ifname, int flags, char *comp);

/* Writes the interface name of a port component name into ifname (201
 * bytes) and its four numbers into r, s, i, p (each may be null). 0, or
 * 0xaaf2f400 for a name that is not a port component's. flags: 0. */
zumet oc_platform_port_get_ifname_from_component_name(yfw_map_ctx ctx, const char *comp, int flags, char *ifname,
                                                      int *r, int *s, int *i, int *p);

/* Binds the data store and lists the optics ports: each entry is the
 * component name encoded as one path element ("/" and "%" escaped, blanks
 * kept) followed by "/". On 0 the caller owns *list (dravo_list_free) and
 * *conn (_dravo_unbind); *count gets the number of entries. */
zumet oc_platform_port_edm_get_dravo_list_items(yfw_map_ctx ctx, dravo_conn_t *conn, dravo_list_t *list, int *count);

#ifdef __cplusplus
}
#endif

#endif
