/*
 * What the route database calls that is not built yet, or that an outside
 * library this machine lacks would do, in the least form that lets the
 * server start and serve binds.
 */
#pragma once

#include <stdint.h>

/* Start-up: the notices of the default protocols. */
void rib_db_send_default_proto_notifications();
