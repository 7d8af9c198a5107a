/*
 * Interface-manager client stand-in: interface handles and their names,
 * one "<handle> <name>" line each in /etc/imc/interfaces under the runtime
 * root (handles in decimal or 0x hexadecimal). "Loopback0" and "Null0"
 * exist without a line, with the handles the address stand-in gives them.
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

typedef struct imc_db *imc_db_t;

/* Binds to the client database; the two parameters are the service's and
 * passed through. 0 (*db set), or an errno value. */
int imc_db_bind(int kind, int flags, imc_db_t *db);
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
