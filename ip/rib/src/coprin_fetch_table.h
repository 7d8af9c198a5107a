/*
 * libcoprin's handler table of one generic fetch (internal): the core gets
 * it as the fetch's user data and the forwarders find the caller's
 * handlers and data in it.
 */
#pragma once

#include <stdint.h>

#include "coprin_fetch.h"

/* The first three fields are what the core's protocol-buffer route parser
 * reads (rib_fetch_ctx): its context, which is this table, and third the
 * library's forwarder, which converts the route for the caller's handler. */
struct coprin_fetch_table {
    void *pb_ctx;
    void *route1;
    void *pb_route;
    void *h[COPRIN_FETCH_KINDS];
    void *user;
    uint32_t limit;
    bool has_limit;
};
