/*
 * Error codes of the RIB (group 1445), shared by server and client
 * libraries. 0 is success.
 */
#pragma once

#define RIB_ERR_INVALID_ARG 0xa2d28000u
#define RIB_ERR_NOMEM 0xa2d28200u
#define RIB_ERR_BAD_AFI 0xa2d28400u
#define RIB_ERR_NO_CONN 0xa2d28800u
#define RIB_ERR_UNKNOWN_CMD 0xa2d28a00u
#define RIB_ERR_ADV_OK 0x42d29000u
#define RIB_ERR_NOT_FOUND 0x42d29400u
#define RIB_ERR_NOTHING_TO_READ 0x42d29600u
/* The same code where a protocol name and instance are unknown. */
#define RIB_ERR_PROTO_NAME_UNKNOWN RIB_ERR_NOTHING_TO_READ
#define RIB_ERR_TABLE_NOT_FOUND 0x42d29800u
#define RIB_ERR_PROTO_NOT_FOUND 0x42d29a00u
#define RIB_ERR_BAD_CLIENT 0x42d29c00u
#define RIB_ERR_BIND_REFUSED 0x42d29e00u
#define RIB_ERR_PREFIX_LIMIT 0x42d2a600u
#define RIB_ERR_TABLE_FULL 0x42d2a800u
#define RIB_ERR_FETCH_STOPPED 0x42d2b000u
#define RIB_ERR_REDIST_FULL 0x42d2b200u
#define RIB_ERR_BIND_BUILD 0x42d2b400u
#define RIB_ERR_BATCH_SEND 0x42d2b600u
#define RIB_ERR_LOCK 0x42d2ba00u

/* The RIB's error group and the file its texts are registered under. */
#define RIB_ZUMET_GROUP 1445
#define RIB_ZUMET_DLL "zumet/libcoprin_error.dll"

#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
/* Declares the texts under RIB_ZUMET_DLL (zumet_register_dll() registers them). */
uint32_t rib_errors_declare(void);
#ifdef __cplusplus
}
#endif
