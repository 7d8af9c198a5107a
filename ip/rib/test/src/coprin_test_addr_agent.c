/* The address agent (see the header). */
#include "coprin_test_addr_agent.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprin_test_harness.h"
#include "coprin_test_route.h"
#include "plat_root.h"
#include "welk_c.h"

/* Turns parsed interface addresses into connected and local routes and sends them to the IPv4 and
   IPv6 RIBs over connections of its own. Starting opens one connection per family, registers the
   two protocols there and then installs the start-up configuration. Apply and the start-up path
   share agent_install, which opens a family's connection on demand. Routes sent by apply are kept
   in g_routes, which rollback deletes from the RIB in reverse; start-up routes are kept in
   g_startup and stay. Closing drops the connections and both lists, after which the agent can be
   started again. */
#define RIB_PROTO_NAMEID_CONNECTED 1
#define RIB_PROTO_NAMEID_LOCAL 2
#define RTF_CONNECTED 2u

typedef struct agent_route {
    uint32_t afi;
    char prefix[INET6_ADDRSTRLEN];
    uint8_t len;
    bool local;
} agent_route;

/* This array and the protocol and VRF arrays below are indexed by the address family value, so
   COPRIN_IPV4 and COPRIN_IPV6 must both stay below 3. A set rib_connp marks the family as open. */
static coprin_test_zeltf_conn_ctx g_rib[3];
static coprin_test_zeltf_protocol_ctx g_connected[3], g_local[3];
/* Routes the next rollback deletes, in the order they were sent. */
static agent_route *g_routes;
static size_t g_nroutes;
/* The start-up configuration's routes: a case that configures one of those
 * addresses again must not take it away at its rollback. */
static agent_route *g_startup;
static size_t g_nstartup;
/* The agent's protocols in the tables of the other VRFs ("**iid" too). */
typedef struct agent_vrf_protos {
    coprin_test_zeltf_protocol_ctx connected, local;
} agent_vrf_protos;
static agent_vrf_protos *g_vrf[3];
static size_t g_nvrf[3];
static bool g_started;

typedef struct vrf_ids {
    uint32_t ids[64];
    size_t n;
} vrf_ids;

static int collect_vrf(const char *name, uint32_t vrf_id, void *arg)
{
    (void)name;
    vrf_ids *v = arg;
    /* The default VRF is left out because agent_open registers its protocols there itself, without
       naming a table. Ids past the 64th are not stored, which keeps the write inside the array. */
    if (vrf_id != welk_c_vrf_id_dflt() && v->n < sizeof(v->ids) / sizeof(v->ids[0]))
        v->ids[v->n++] = vrf_id;
    return 0;
}

/* "connected" and "local" in the family's table of every other VRF, as the
 * platform's address agent registers them in each table. Like the
 * platform's, the agent's protocols have no instance name. */
static void agent_register_vrf_tables(uint32_t afi)
{
    vrf_ids v = {.n = 0};
    welk_c_walk_vrfs(collect_vrf, &v);
    for (size_t i = 0; i < v.n; i++) {
        uint32_t tbl = 0;
        /* A VRF without a table in this family gets no protocols, and the loop goes on with the
           next one. */
        if (welk_c_tbl_id_of_vrf(afi, v.ids[i], &tbl) != 0)
            continue;
        agent_vrf_protos *n = realloc(g_vrf[afi], (g_nvrf[afi] + 1) * sizeof(*n));
        if (!n)
            return;
        /* Growing the array may move it, so the address of the new entry is taken from the stored
           pointer afterwards and must not be kept across the next round. */
        g_vrf[afi] = n;
        agent_vrf_protos *p = &g_vrf[afi][g_nvrf[afi]++];
        memset(p, 0, sizeof(*p));
        coprin_batch_proto_buffer_init(g_rib[afi].rib_connp, g_rib[afi].protobuff);
        coprin_test_zeltf_register_proto(&g_rib[afi], &p->connected, .proto_nameid = RIB_PROTO_NAMEID_CONNECTED,
                                         .tableid = tbl, .proc_id = "", .mark_update_complete = true);
        coprin_batch_proto_buffer_init(g_rib[afi].rib_connp, g_rib[afi].protobuff);
        coprin_test_zeltf_register_proto(&g_rib[afi], &p->local, .proto_nameid = RIB_PROTO_NAMEID_LOCAL,
                                         .tableid = tbl, .proc_id = "", .mark_update_complete = true);
    }
}

/* Connects to one family's RIB and registers the protocols, or returns true at once if the
   connection is already there. That makes it cheap for agent_install to call it for each address. */
static bool agent_open(uint32_t afi)
{
    if (g_rib[afi].rib_connp)
        return true;
    /* Setting up a connection that is not a standby one calls coprin_test_addr_agent_start again;
       g_started ends that inner call when the agent is already starting. */
    coprin_test_zeltf_setup_connection_base(CT_PLACE, (coprin_test_conn_args){.afi = afi, .ctx = &g_rib[afi]});
    if (!g_rib[afi].rib_connp)
        return false;
    coprin_batch_buffer_init2(g_rib[afi].rib_connp, g_rib[afi].buff);
    coprin_batch_proto_buffer_init(g_rib[afi].rib_connp, g_rib[afi].protobuff);
    coprin_test_zeltf_register_proto(&g_rib[afi], &g_connected[afi], .proto_nameid = RIB_PROTO_NAMEID_CONNECTED,
                                     .proc_id = "", .mark_update_complete = true);
    coprin_batch_proto_buffer_init(g_rib[afi].rib_connp, g_rib[afi].protobuff);
    coprin_test_zeltf_register_proto(&g_rib[afi], &g_local[afi], .proto_nameid = RIB_PROTO_NAMEID_LOCAL,
                                     .proc_id = "", .mark_update_complete = true);
    agent_register_vrf_tables(afi);
    return !zeltf_error_logged();
}

static void agent_startup_config(void);

void coprin_test_addr_agent_start(void)
{
    if (g_started)
        return;
    /* Set before the connections are opened, because opening one comes back into this function.
       Set any later, the two would call each other without end. */
    g_started = true;
    /* A family that fails to open does not stop the other, so the result is not looked at here.
       agent_install tries the open again if the connection is missing. */
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++)
        agent_open(afi);
    /* Runs after both opens, so that start-up addresses of either family find their protocols
       registered. */
    agent_startup_config();
}

/* One route of the agent added (or deleted) and sent. */
static bool agent_route_send(const agent_route *r, uint32_t ifh, bool del)
{
    /* On a delete no_paths is set as well, so the interface handle is of no interest and rollback
       passes 0. */
    helper_path_args paths[2] = {{.ifhandle = ifh}, HELPER_PATH_END};
    helper_route_args ra = {.rib_array = g_rib,
                            .proto_array = r->local ? g_local : g_connected,
                            .afi = r->afi,
                            .prefix = r->prefix,
                            .prefix_len = r->len,
                            .distance = 256,
                            .prefix_flags = r->local ? 0 : RTF_CONNECTED,
                            .is_delete = del,
                            .no_paths = del,
                            .paths = paths};
    if (!helper_add_route_base(CT_PLACE, ra))
        return false;
    return helper_route_send_base(CT_PLACE, (helper_send_args){.rib_array = g_rib, .afi = r->afi,
                                                               .expected_send_result = BATCH_ALL_ACTIVE,
                                                               .expected_route_result = 4,
                                                               .expected_path_result = 3,
                                                               .expected_attribute_id = HELPER_ATTRIBUTE_ID_UNCHECKED});
}

static bool agent_route_add(agent_route **list, size_t *count, const agent_route *r)
{
    /* The old list stays valid when realloc fails, since the result is stored only after the
       check. */
    agent_route *n = realloc(*list, (*count + 1) * sizeof(*n));
    if (!n)
        return false;
    *list = n;
    (*list)[(*count)++] = *r;
    return true;
}

static bool agent_is_startup(const agent_route *r)
{
    /* Two routes are the same when family, length, kind and prefix text agree. Comparing text
       works because each prefix was written by inet_ntop, which gives one spelling per address. */
    for (size_t i = 0; i < g_nstartup; i++)
        if (g_startup[i].afi == r->afi && g_startup[i].len == r->len && g_startup[i].local == r->local &&
            strcmp(g_startup[i].prefix, r->prefix) == 0)
            return true;
    return false;
}

/* keep: undone at the next rollback; otherwise part of the start-up set. */
static bool agent_remember(const agent_route *r, bool keep)
{
    if (!keep)
        return agent_route_add(&g_startup, &g_nstartup, r);
    /* A route that is also in the start-up set counts as remembered without being listed, so
       rollback does not send a delete for it. */
    return agent_is_startup(r) || agent_route_add(&g_routes, &g_nroutes, r);
}

static bool agent_install(const coprin_test_cfg_item *items, size_t n, bool keep, char *err, size_t errsz);

bool coprin_test_addr_agent_apply(const coprin_test_cfg_item *items, size_t n, char *err, size_t errsz)
{
    return agent_install(items, n, true, err, errsz);
}

bool coprin_test_startup_config_read(FILE *f, char *text, size_t cap, size_t *len, char *err, size_t errsz)
{
    if (errsz)
        err[0] = '\0';
    /* A file that fills the whole buffer is too big: its end is not in it. */
    size_t n = fread(text, 1, cap, f);
    /* On a read error or an oversized file the text is emptied, so a caller never parses a
       configuration that is cut short. With a cap of 16384 the largest file accepted is 16383
       bytes, which leaves room for the terminator. */
    if (ferror(f)) {
        snprintf(err, errsz, "cannot be read");
        n = 0;
    } else if (n == cap) {
        snprintf(err, errsz, "more than %zu bytes", cap - 1);
        n = 0;
    }
    text[n] = '\0';
    *len = n;
    return err[0] == '\0';
}

/* The node's start-up configuration: its addresses are there from the
 * first talk to the RIBs on, and no rollback takes them away. */
static void agent_startup_config(void)
{
    char path[512];
    /* The start-up configuration is optional: a path that does not resolve or a file that does not
       open leaves the agent without start-up routes, and nothing is logged. */
    if (plat_path(COPRIN_TEST_STARTUP_CONFIG, path, sizeof(path)) != 0)
        return;
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    static char text[16384];
    size_t len = 0;
    char err[256] = "";
    bool whole = coprin_test_startup_config_read(f, text, sizeof(text), &len, err, sizeof(err));
    fclose(f);
    static coprin_test_cfg_item items[COPRIN_TEST_CFG_ITEMS_MAX];
    size_t n = 0;
    /* The steps run in order and stop at the first failure, so err holds the reason of the step
       that failed when it is logged below. */
    if (whole && coprin_test_config_parse(text, len, items, COPRIN_TEST_CFG_ITEMS_MAX, &n, err, sizeof(err)) &&
        agent_install(items, n, false, err, sizeof(err)))
        return;
    zeltf_log_error_(CT_PLACE, "Failed: start-up configuration %s. %s", path, err);
}

static bool agent_install(const coprin_test_cfg_item *items, size_t n, bool keep, char *err, size_t errsz)
{
    for (size_t i = 0; i < n; i++) {
        const coprin_test_cfg_item *it = &items[i];
        /* Family 0 marks an interface line, which carries no address and so makes no route. */
        if (it->family == 0)
            continue;
        uint32_t afi = it->family == 6 ? COPRIN_IPV6 : COPRIN_IPV4;
        uint32_t ifh = rib_test_get_ifhandle(it->intf);
        int af = afi == COPRIN_IPV6 ? AF_INET6 : AF_INET;
        /* The local route is for the address itself, with the full length of 32 or 128 bits. */
        agent_route local = {.afi = afi, .len = afi == COPRIN_IPV6 ? 128 : 32, .local = true};
        inet_ntop(af, it->addr, local.prefix, sizeof(local.prefix));
        /* An interface the node lacks is not an error: its address is skipped with a note and the
           remaining items are still installed. */
        if (!ifh) {
            zeltf_printf("address agent: no interface %s on this node, no routes for %s", it->intf, local.prefix);
            continue;
        }
        uint8_t subnet[16];
        memcpy(subnet, it->addr, sizeof(subnet));
        for (unsigned b = it->len; b < (afi == COPRIN_IPV6 ? 128u : 32u); b++)
            subnet[b / 8] &= (uint8_t)~(0x80u >> (b % 8));
        agent_route connected = {.afi = afi, .len = it->len};
        inet_ntop(af, subnet, connected.prefix, sizeof(connected.prefix));
        if (!agent_open(afi)) {
            snprintf(err, errsz, "address agent: cannot reach the %s RIB", coprin_test_afi_name(afi));
            return false;
        }
        const agent_route *both[2] = {&connected, &local};
        /* A host address has no subnet beyond itself: its local route alone. */
        int first = it->len == (afi == COPRIN_IPV6 ? 128u : 32u) ? 1 : 0;
        for (int k = first; k < 2; k++) {
            /* A failure returns at once, but the routes already sent have been remembered, so a
               rollback can still delete those that came from apply. */
            if (!agent_route_send(both[k], ifh, false)) {
                snprintf(err, errsz, "address agent: %s route %s/%u of %s refused", both[k]->local ? "local" : "connected",
                         both[k]->prefix, both[k]->len, it->intf);
                return false;
            }
            if (!agent_remember(both[k], keep)) {
                snprintf(err, errsz, "out of memory");
                return false;
            }
        }
    }
    return true;
}

bool coprin_test_addr_agent_rollback(char *err, size_t errsz)
{
    bool ok = true;
    /* Deletes newest first and goes on after a failure, so one refused delete does not leave the
       rest behind. err keeps the first failure only. */
    for (size_t i = g_nroutes; i-- > 0;) {
        if (!agent_route_send(&g_routes[i], 0, true) && ok) {
            snprintf(err, errsz, "address agent: could not remove %s/%u", g_routes[i].prefix, g_routes[i].len);
            ok = false;
        }
    }
    /* The list is emptied even when a delete failed; the next rollback starts from nothing and
       does not try those routes again. */
    free(g_routes);
    g_routes = NULL;
    g_nroutes = 0;
    return ok;
}

void coprin_test_addr_agent_close(void)
{
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++) {
        if (g_rib[afi].rib_connp)
            coprin_test_zeltf_teardown_connection(&g_rib[afi]);
        /* Protocol ids belong to the connection just torn down, so they are cleared rather than
           carried over to the next one. */
        memset(&g_connected[afi], 0, sizeof(g_connected[afi]));
        memset(&g_local[afi], 0, sizeof(g_local[afi]));
        free(g_vrf[afi]);
        g_vrf[afi] = NULL;
        g_nvrf[afi] = 0;
    }
    /* Lets the next coprin_test_addr_agent_start open the connections and read the start-up
       configuration afresh. */
    g_started = false;
    free(g_routes);
    g_routes = NULL;
    g_nroutes = 0;
    free(g_startup);
    g_startup = NULL;
    g_nstartup = 0;
}
