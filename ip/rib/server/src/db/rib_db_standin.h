/*
 * What the route database calls that is not built yet, or that an outside
 * library this machine lacks would do, in the least form that lets the
 * server start and serve binds.
 */
#pragma once

#include <stdint.h>

/* Start-up: the notices of the default protocols. */
void rib_db_send_default_proto_notifications();

/* The FIB opaque-data codec's reading of a gRIBI key: the prefix it
 * carries (stand-in: byte 0 the prefix length, then the prefix). 0, or -1
 * when the key carries none. */
int rib_fib_opaque_gribi_key_prefix(const uint8_t *key, uint32_t len, uint8_t *prefix, uint32_t *plen);
