/*
 * Interface-manager client stand-in: interface handles, their names and
 * types, one "<handle> <name> [<type>]" line each in /etc/imc/interfaces
 * under the runtime root (numbers in decimal or 0x hexadecimal; a line
 * without a type has type 0). "Loopback0" and "Null0" exist without a
 * line, with the handles the address stand-in gives them and the types
 * below. Handle 0 names no interface: a line "0 <name>" says the
 * interface manager does not know that name, so a builtin of it is found
 * neither by name nor by handle (a failed "Null0" lookup). Upgrade
 * translations of handles: one "<old> <new>" line each in /etc/imc/issu_map.
 */
#ifndef IMC_CLIENT_H
#define IMC_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMC_IFH_LOOPBACK0 0x40000001u
#define IMC_IFH_NULL0 0x40000002u

#define IMC_IFTYPE_LOOPBACK 0x1u
#define IMC_IFTYPE_NULL 0x2u

typedef struct imc_db *imc_db_t;

/* Binds to the client database; the two parameters are the service's and
 * passed through. 0 (*db set), or an errno value. */
int imc_db_bind(int kind, int flags, imc_db_t *db);
/* Ends a binding (null: nothing). 0, or EINVAL. */
int imc_db_unbind(imc_db_t db);
/* Types of count handles: types[i] and errs[i] (0, or ENOENT for a handle
 * the interface manager does not know, type 0). 0, or EINVAL. */
int imc_interface_get_type(imc_db_t db, uint32_t count, const uint32_t *ifhs, uint16_t *types, int *errs);
/* The handle of a named interface: *err 0 with *ifh, or ENOENT (*ifh 0).
 * 0, or EINVAL. */
int imc_interface_find(imc_db_t db, const char *name, uint32_t *ifh, int *err);
/* Upgrade translation of count handles of the old version: new_ifhs[i]
 * and errs[i] (0, or ENOENT when the map has no line for it, new handle
 * 0). 0, or EINVAL. */
int imc_issu_map_ifh_v1_to_v2(imc_db_t db, uint32_t count, const uint32_t *old_ifhs, uint32_t *new_ifhs, int *errs);

/*
 * The interface manager's control server. The stand-in's interface manager
 * is up while /etc/imc/interfaces exists: a bind fails (ENOENT) without it,
 * and the connection id of a bound handle hangs up when the file goes. An
 * upgrade's handle mapping is complete unless /etc/imc/issu_map exists
 * without /etc/imc/issu_map.done; the registered callback runs (on a
 * thread of the stand-in) when that file appears.
 */
typedef struct imc_ctl *imc_ctl_t;
/* (Named apart from the address stand-in's query-only control bind.) */
typedef int (*imc_mapping_complete_fn)(void *arg);
int imc_ctl_server_bind(const void *attr, size_t attr_len, imc_ctl_t *ctl);
int imc_ctl_server_unbind(imc_ctl_t ctl);
/* A descriptor that hangs up when the interface manager goes. */
int imc_conn_ctx_to_connid(imc_ctl_t ctl, int *connid);
int imc_register_callback(imc_ctl_t ctl, imc_mapping_complete_fn cb, void *arg);
int imc_issu_is_mapping_complete(imc_ctl_t ctl, int *complete);

/* Name of an interface handle into buf (len bytes, cut to fit). 0, or
 * ENOENT / EINVAL. */
int imc_s_interface_name(imc_db_t db, uint32_t ifhandle, char *buf, size_t len);
/* The internal name string of an interface name into buf (len bytes): the
 * stand-in's rule is the name with each "/" as "_", so that it names one
 * data-store directory. 0, or EINVAL (no name) / ERANGE (does not fit). */
int im_internal_namestring(const char *name, char *buf, size_t len);
/* The internal name string of an interface the interface manager knows
 * (one listed in /etc/imc/interfaces) into buf; buf is left empty for an
 * interface it does not know. 0, or EINVAL / ERANGE as above. flags: 0. */
int imc_internal_namestring(const char *name, char *buf, size_t len, int flags);

/* The display name of an internal name string into buf (len bytes): the
 * stand-in's rule reverses the one above, each "_" as "/". flags: 0.
 * 0, or EINVAL (no name or flags) / ERANGE (does not fit). */
int imc_display_namestring(const char *internal, char *buf, size_t len, int flags);

#ifdef __cplusplus
}
#endif

#endif
