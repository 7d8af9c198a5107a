/* The SRv6 helpers (see coprin_test_srv6.h). */
#include "coprin_test_srv6.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bag.h"
#include "coprin_test_show.h"
#include "dravo.h"
#include "plat_root.h"
#include "sidmgr_edm_bag.h"
#include "zeltf.h"

static uint32_t s_locator_count;

/* Runs sidmgr_action with the arguments; its exit status (-1: did not run)
 * and the command text for messages in cmd. */
static int run_action(const char *const *argv, char *cmd, size_t cmd_size)
{
    helper_show_output out;
    memset(&out, 0, sizeof(out));
    helper_run_capture(argv, &out, 4096);
    snprintf(cmd, cmd_size, "%s", out.cmd ? out.cmd : argv[0]);
    int st = out.status;
    if (st != 0 && out.full_out)
        zeltf_printf("%s: %s", cmd, out.full_out);
    helper_show_output_free(&out);
    return st;
}

static bool simple_action(const char *file, const char *func, int line, const char *type, const char *arg,
                          const char *what)
{
    const char *argv[] = {"sidmgr_action", "-T", type, arg, NULL};
    char cmd[256];
    int st = run_action(argv, cmd, sizeof(cmd));
    return coprin_test_check_eq_d(0, 0, st, "0, rc", file, func, line, "Failed to %s, cmd: '%s'", what, cmd) != 0;
}

bool helper_set_srv6_cfg_state_base(const char *file, const char *func, int line, int on)
{
    return simple_action(file, func, line, "0xc8", on ? "1" : "0", on ? "enable SRv6" : "disable SRv6");
}

bool helper_srv6_clear_locator_ids_base(const char *file, const char *func, int line)
{
    s_locator_count = 0;
    return simple_action(file, func, line, "0xca", NULL, "clear the locator ids");
}

bool helper_srv6_clear_stale_sids_base(const char *file, const char *func, int line)
{
    return simple_action(file, func, line, "0xcb", NULL, "clear the stale SIDs");
}

/* 1 operational, 0 down, -1 gone or unreadable. */
static int locator_state(const char *name)
{
    dravo_conn_t conn = NULL;
    if (dravo_bind(&conn, SIDMGR_OPER_ROOT, DRAVO_BIND_OPTION_OPER) != 0)
        return -1;
    char path[128];
    snprintf(path, sizeof(path), "locator/%s", name);
    int32_t type = 0;
    void *buf = NULL;
    uint32_t len = 0;
    int state = -1;
    if (dravo_item_get(conn, path, &type, &buf, &len, 0) == 0) {
        srv6_locator_info_t r;
        memset(&r, 0, sizeof(r));
        if (bag_decode(buf, len, &r, &srv6_locator_info_bag) == 0) {
            state = r.IsOperational ? 1 : 0;
            bag_free_indirections(&r, &srv6_locator_info_bag);
        }
    }
    free(buf);
    dravo_unbind(conn);
    return state;
}

bool helper_wait_for_locator_up(const char *name)
{
    for (int i = 0; i < 200; i++) {
        if (locator_state(name) == 1)
            return true;
        usleep(500 * 1000);
    }
    return false;
}

bool helper_wait_for_locator_down(const char *name)
{
    for (int i = 0; i < 20; i++) {
        if (locator_state(name) != 1)
            return true;
        usleep(500 * 1000);
    }
    return false;
}

void helper_srv6_set_locator_base(const char *file, const char *func, int line, helper_locator_args a)
{
    const char *name = a.name ? a.name : "DUMMY";
    uint32_t arg = a.arg == 0 && a.prefix ? 1 : a.arg;
    char type[16], len[16], create[16], lo[16], hi[16];
    snprintf(type, sizeof(type), "0x%x", SIDMGR_ACTION_T_LOCATOR);
    snprintf(len, sizeof(len), "0x%x", a.prefix_len);
    snprintf(create, sizeof(create), "0x%x", a.create ? 1u : 0u);
    snprintf(lo, sizeof(lo), "0x%x", arg);
    snprintf(hi, sizeof(hi), "0x%x", arg >> 16);
    const char *argv[] = {"sidmgr_action", "-T", type, name, a.prefix ? a.prefix : "0::0", len, create, lo, hi,
                          NULL};
    char cmd[512];
    int st = run_action(argv, cmd, sizeof(cmd));
    coprin_test_check_eq_d(1, 0, st, "0, rc", file, func, line, "Failed to create locator default");
    if (a.create) {
        s_locator_count++;
        coprin_test_check_true(1, helper_wait_for_locator_up(name), "helper_wait_for_locator_up(name)", file, func,
                               line, "Locator %s never came up, cmd: '%s'", name, cmd);
    } else {
        coprin_test_check_true(1, helper_wait_for_locator_down(name), "helper_wait_for_locator_down(name)", file,
                               func, line, "Locator %s never went down, cmd: '%s'", name, cmd);
    }
}

bool helper_srv6_platform_shares_ua(void)
{
    return strtoul(plat_fact("srv6_ua_shared", "1"), NULL, 0) != 0;
}

uint32_t helper_srv6_get_locator_count(void) { return s_locator_count; }

void rib_test_srv6_sid_req_ua(sidmgr_sid_req *req, uint32_t locator, uint32_t opcode, const char *ifname,
                              const uint8_t adj_addr[16], uint8_t protected_flag, uint8_t algorithm, uint32_t weight)
{
    memset(req, 0, sizeof(*req));
    req->locator_id = locator;
    req->behavior = SIDMGR_BEH_UA;
    req->opcode = opcode;
    if (ifname)
        snprintf(req->ifname, sizeof(req->ifname), "%s", ifname);
    if (adj_addr)
        memcpy(req->adj_addr, adj_addr, 16);
    req->protected_flag = protected_flag;
    req->algorithm = algorithm;
    req->weight = weight;
}
