/*
 * A program like coprin_test with one fixture folder: configured interface
 * addresses become connected and local routes of the live RIBs, and a
 * rollback takes them away again.
 */
#include <stdio.h>
#include <string.h>

#include "coprin_test_addr_agent.h"
#include "coprin_test_config.h"
#include "coprin_test_oper.h"
#include "coprin_test_route.h"
#include "coprin_test_script.h"
#include "zeltf.h"

/* Registers one test folder with the framework and runs a script against it, exiting with the
   script's status. Folder setup opens one connection per address family and an oper connection;
   they live in the framework's cookie, which the case and the teardown fetch again instead of
   sharing a global. The case applies configuration, looks its routes up through check_routes,
   rolls the configuration back and runs the same lookups expecting nothing. main has to install
   the configuration handling before the script runs, and closes the address agent after it. */
typedef struct agent_fixture_cookie {
    /* Indexed by the address family value itself, so the array has to be long enough for
       COPRIN_IPV6 as an index. */
    coprin_test_zeltf_conn_ctx rib[3];
    rib_test_client_oper_ctx oper;
    coprin_test_zeltf_protocol_ctx proto[3]; /* never registered: the default tables */
} agent_fixture_cookie;

static void agent_fixture_folder_setup(void)
{
    /* The cookie arrives zero-filled, which is what leaves proto empty without any code here
       touching it. */
    agent_fixture_cookie *ctx = zeltf_create_cookie(sizeof(agent_fixture_cookie));
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++)
        coprin_test_zeltf_setup_connection(&ctx->rib[afi], .afi = afi);
    /* A hard check: on failure the cases are reported as not run, yet the folder teardown is still
       called. */
    ZCHK(coprin_test_zeltf_setup_oper(&ctx->oper, .type = RLTOT_COPRIN4), "Could not open dravo connection to COPRIN4");
}

static void agent_fixture_folder_teardown(void)
{
    agent_fixture_cookie *ctx = zeltf_get_cookie();
    coprin_test_zeltf_teardown_oper(&ctx->oper);
    for (uint32_t afi = COPRIN_IPV4; afi <= COPRIN_IPV6; afi++)
        coprin_test_zeltf_teardown_connection(&ctx->rib[afi]);
    coprin_test_route_release();
    /* Comes last because ctx points into the cookie and the calls above still use it. */
    zeltf_destroy_cookie();
}

/* The routes of the configuration below, found or gone. */
static void check_routes(agent_fixture_cookie *ctx, bool present)
{
    static const struct {
        uint32_t afi;
        const char *prefix;
        uint8_t len;
    } routes[] = {{COPRIN_IPV4, "10.77.0.0", 24}, {COPRIN_IPV4, "10.77.0.1", 32}, {COPRIN_IPV6, "77::", 64},
                  {COPRIN_IPV6, "77::1", 128}};
    uint32_t loopback0 = rib_test_get_ifhandle("Loopback0");
    for (size_t i = 0; i < sizeof(routes) / sizeof(routes[0]); i++) {
        /* Cleared on each pass so that a lookup that finds nothing cannot leave the previous row's
           route behind. */
        coprin_route2 *route = NULL;
        helper_get_route(&route, .afi = routes[i].afi, .prefix = routes[i].prefix, .prefix_len = routes[i].len,
                         .expect_failed_lookup = !present);
        const coprin_path *p = helper_route_path(route, 0);
        if (present && p)
            ZSOFT_EQ(loopback0, p->ifh, "%s/%u is not via Loopback0", routes[i].prefix, routes[i].len);
    }
}

static void case_addresses_become_routes(void)
{
    agent_fixture_cookie *ctx = zeltf_get_cookie();
    ZCHK(zeltf_set_config_with_result(1, "interface Loopback0\n"
                                         "ipv4 address 10.77.0.1 255.255.255.0\n"
                                         "ipv6 address 77::1/64\n"
                                         "interface NoSuchIf7\n"
                                         "ipv4 address 10.78.0.1 255.255.255.0\n"),
         "Could not configure Loopback0");
    check_routes(ctx, true);
    /* The two protocols of the agent are listed in the default table. */
    helper_show_output protos = {0};
    helper_edm_list_by_role(&protos, "vrf/default/afi/IPv4/safi/Unicast/table/default/proto", ctx->oper.active_dravo, 0);
    ZSOFT(helper_is_in_show_command(&protos, "connected/"), "");
    ZSOFT(helper_is_in_show_command(&protos, "local/"), "");
    helper_show_output_free(&protos);
    coprin4_edm_route_t local;
    /* Zeroed first because the free below runs whether or not the bag was fetched. */
    memset(&local, 0, sizeof(local));
    if (helper_get_ipv4_route_bag(&local, &ctx->oper, .prefix = "10.77.0.1/32"))
        ZSOFT(local.ProtocolName && strcmp(local.ProtocolName, "local") == 0, "10.77.0.1/32 is of %s",
              local.ProtocolName ? local.ProtocolName : "(none)");
    helper_free_ipv4_route_bag(&local);
    coprin_route2 *route = NULL;
    ZSOFT(helper_get_route(&route, .prefix = "10.78.0.0", .prefix_len = 24, .expect_failed_lookup = TRUE),
          "An interface the node does not have got routes");
    /* Undoes the one configuration applied above, so the routes just found must now be missing. */
    ZCHK(zeltf_rollback_configs(1), "Could not rollback configs");
    check_routes(ctx, false);
}

/* The row of NULLs ends the table. */
static const zeltf_test_entry_t agent_fixture_tests[] = {
    {"case_addresses_become_routes", case_addresses_become_routes, {1}},
    {NULL, NULL, {0}},
};

int main(int argc, char **argv)
{
    /* Wrong usage and an unreadable script both exit with 2, the status the script reader also
       gives for a bad script line. */
    if (argc != 3 || strcmp(argv[1], "-f") != 0) {
        fprintf(stderr, "usage: %s -f SCRIPT\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[2], "r");
    if (!in) {
        fprintf(stderr, "error: cannot open script %s\n", argv[2]);
        return 2;
    }
    coprin_test_config_install();
    zeltf_folder_rec_t rec = {"agent_fixture", agent_fixture_folder_setup, agent_fixture_folder_teardown, NULL, NULL,
                              agent_fixture_tests};
    zeltf_create_test_folder_extended(zeltf_root(), &rec);
    int rc = coprin_test_script_run(in, stdout, stderr);
    fclose(in);
    coprin_test_addr_agent_close();
    return rc;
}
