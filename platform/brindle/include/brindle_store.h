/*
 * Secure-object store library stand-in: named objects per application,
 * kept as 0600 files under "/var/brindle/app<N>/" of the runtime root
 * (names hex-encoded; each write is a temporary file renamed into place).
 *
 * Codes: BRINDLE_OK (1) on success, else one of the BRINDLE_ERR_ codes.
 * Transient failures can be injected: "/var/brindle/transient" under the
 * root holds the number of coming calls that fail with BRINDLE_ERR_BUSY
 * (each such call counts it down).
 */
#ifndef BRINDLE_STORE_H
#define BRINDLE_STORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRINDLE_OK 1u
#define BRINDLE_ERR_NOT_FOUND 0x5101u  /* no such object */
#define BRINDLE_ERR_EXISTS 0x5102u     /* write of an existing object */
#define BRINDLE_ERR_BAD_ARG 0x5103u
#define BRINDLE_ERR_IO 0x5104u
#define BRINDLE_ERR_BUSY 1024u         /* transient: try again (one of the store's retry statuses) */

/* 1 when the code is transient. */
int brindle_is_transient(uint32_t code);

/* Prepares the store folder. BRINDLE_OK or BRINDLE_ERR_IO. */
uint32_t brindle_init(void);
uint32_t brindle_write(uint32_t app, const char *name, const char *content);
/* The content (malloc'd; the caller frees it) or NULL; *code set. */
char *brindle_read(uint32_t app, const char *name, uint32_t *code);
uint32_t brindle_update(uint32_t app, const char *name, const char *content);
uint32_t brindle_delete(uint32_t app, const char *name);
/* Objects of the application whose names begin with prefix. */
uint32_t brindle_list_count(uint32_t app, const char *prefix, int32_t *count);
/* Fills names[0..] (malloc'd texts; the caller frees them) with the names
 * counted by brindle_list_count, in name order; at most `max` entries. */
uint32_t brindle_list_soname(uint32_t app, const char *prefix, char **names, int32_t max);

#ifdef __cplusplus
}
#endif

#endif
