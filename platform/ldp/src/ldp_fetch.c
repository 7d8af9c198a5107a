/* The RIB's route updates for the LDP stand-in. The client library hands
 * a route handler the protocol-buffer routes of the update stream in the
 * wire codecs' route record (not the generic route its header names),
 * so this handler reads that record and hands on what the stand-in uses. */
#include "ldp_fetch.h"

#include <string.h>

#include "coprin_fetch.h"
#include "tarnel/rib_native.h"

static ldp_route_fn s_fn;
static void *s_arg;

static void on_route(uint32_t table, rib_routetype *r, void *user)
{
    (void)user;
    if (!s_fn || !r)
        return;
    ldp_route out;
    memset(&out, 0, sizeof out);
    out.table = table;
    out.afi = r->afi;
    out.prefix_len = r->prefix_len;
    memcpy(out.prefix, r->prefix, sizeof out.prefix);
    out.path_count = r->path_count;
    out.flags = r->flags;
    out.local_label = r->local_label;
    s_fn(&out, s_arg);
}

zumet ldp_fetch_routes(coprin_conn_p conn, ldp_route_fn fn, void *arg)
{
    s_fn = fn, s_arg = arg;
    zumet st = coprin_fetch_update(conn, NULL, RIB_REDIST_ROUTE_CALLBACK2, on_route, RIB_REDIST_ARGS_END);
    s_fn = NULL, s_arg = NULL;
    return st;
}
