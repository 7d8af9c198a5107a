/* The RIB's route updates for the LDP stand-in: the generic redistributed
 * route of each update, and what the stand-in uses of it. */
#include "ldp_fetch.h"

#include <string.h>

#include "coprin_fetch.h"
#include "coprin_route_generic.h"

static ldp_route_fn s_fn;
static void *s_arg;

static void on_route(uint32_t table, coprin_route2 *r, void *user)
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
    out.source = r->source;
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
