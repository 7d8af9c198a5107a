/*
 * YANG front-end library: the set-up calls the management daemon makes at
 * start, and the certificate and exit helpers it relies on.
 *
 * Every call returns a zumet status, 0 on success. Texts handed out by the
 * library are allocated with malloc and freed by the caller.
 */
#ifndef YFED_API_H
#define YFED_API_H

#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error group of the front end's own codes. */
#define YFED_ERR_INVALID_ARG ((zumet)0x4e3a0100)
#define YFED_ERR_NOT_INIT ((zumet)0x4e3a0200)
#define YFED_ERR_NO_ENTRY ((zumet)0x4e3a0300)

typedef struct yfed_ovdm *yfed_ovdm_t;

/* Client record handed to yfed_lib_init; the library keeps the pointer. */
typedef struct yfed_clnt {
    yfed_ovdm_t ovdm;
    const char *clnt_name;
    const char *error_name;
} yfed_clnt_t;

typedef void (*yfed_dravo_path_cb_t)(const char *path);
typedef int (*yfed_rdy_cb_t)(void *arg);
typedef void (*yfed_exit_or_not_cb_t)(void);

/* Makes the dispatch-manager handle. */
zumet yfed_ovdm_create(yfed_ovdm_t *out);
/* Initialises the library for one client; the readiness callback fires from
 * the event loop once it runs. */
zumet yfed_lib_init(yfed_clnt_t *clnt, yfed_dravo_path_cb_t path_cb, void *conn);
zumet yfed_set_tessal_cb(yfed_rdy_cb_t cb);
zumet yfed_set_exit_or_not_cb(yfed_exit_or_not_cb_t cb);
/* Runs the library's event loop on the calling thread until yfed_lib_stop. */
zumet yfed_event_loop_entry(void *unused);
/* Ends the event loop (process shut-down). */
void yfed_lib_stop(void);

zumet yfed_api_total_request_limit_set(uint32_t limit);
zumet yfed_api_per_user_request_limit_set(uint32_t limit);
zumet yfed_api_set_methodlist(int enable, const char *list);

/* Text of an error code; a static string, never NULL. */
const char *yfed_get_zumet_string(zumet code);

/* Puts the trustpoint's certificate and key into the default certificate
 * files. 0 when done; YFED_ERR_NO_ENTRY when the trustpoint has none. */
zumet yfed_get_cert_key_from_tp(const char *trustpoint);
/* The router's serial number, malloc'ed, freed by the caller. */
zumet yfed_inv_get_serialnum(char **out);
/* 1 while a configuration snapshot id is present, else 0. */
int yfed_is_snapshot_id_present(void);

#ifdef __cplusplus
}
#endif

#endif
