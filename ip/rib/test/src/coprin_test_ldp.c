/* LDP from the cases: its configuration item, test command and show. */
#include "coprin_test_ldp.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "dravo.h"
#include "zeltf.h"

#define LDP_CFG_ROOT "/cfg/gl/ldp/"
#define LDP_SHOW_MAX (1u << 20)

/* The LDP item of the configuration: present while LDP is on. */
static zumet set_ldp_item(bool enable)
{
    dravo_conn_t cfg = NULL;
    zumet st = dravo_bind(&cfg, LDP_CFG_ROOT, DRAVO_BIND_OPTION_DEFAULT);
    if (st)
        return st;
    if (enable) {
        st = dravo_item_set(cfg, "enable", DRAVO_ITEM_DATATYPE_STRING, "1", 2, 0);
    } else {
        st = dravo_item_delete(cfg, "enable", 0);
        if (st == DRAVO_ERR_NOT_FOUND)
            st = 0;
    }
    dravo_unbind(cfg);
    return st;
}

bool helper_show_ldp_bindings_base(const char *file, const char *func, int line, helper_show_output *out,
                                   const char *prefix)
{
    const char *argv[] = {"mpls_ldp_show", "-t", "0x2", "-v", "default", "0x1", "-Z", "false",
                          prefix ? "-p" : NULL, prefix, NULL};
    bool ran = helper_run_capture(argv, out, LDP_SHOW_MAX);
    if (!ran)
        zeltf_log_error_(file, func, line, "Failed: mpls_ldp_show. Command '%s' exited %d", out->cmd ? out->cmd : "",
                         out->status);
    return ran;
}

void helper_configure_ldp_base(const char *file, const char *func, int line, bool enable)
{
    char cmd[96];
    snprintf(cmd, sizeof cmd, "%s%s", enable ? "set " : "delete ", LDP_CFG_ROOT "enable");
    zumet st = set_ldp_item(enable);
    coprin_test_check_eq_d(1, 0, st ? (int64_t)st : 0, "0, rc", file, func, line,
                           "Failed to send xml config. LDP %s. \nCMD:\n %s", enable ? "enable" : "disable", cmd);
    if (!enable)
        return;
    helper_show_output out = {0};
    const int secs = 10;
    for (int i = 0; i < secs * 10; i++) {
        if (helper_run_capture((const char *const[]){"mpls_ldp_show", "-t", "0x2", "-v", "default", "0x1", "-Z",
                                                     "false", NULL},
                               &out, LDP_SHOW_MAX) &&
            out.full_out && out.full_out[0]) {
            helper_show_output_free(&out);
            return;
        }
        struct timespec ts = {0, 100 * 1000000L};
        nanosleep(&ts, NULL);
    }
    helper_show_output_free(&out);
    zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Waiting on LDP to start failed after %d seconds\n", 0x6eu,
                     "Connection timed out", secs);
}

void helper_trigger_ldp_redist_bgp_base(const char *file, const char *func, int line, helper_ldp_redist_args a)
{
    char flag[8], table[16];
    snprintf(flag, sizeof flag, "0x%x", a.redist ? 1u : 0u);
    snprintf(table, sizeof table, "0x%x", a.table_id ? a.table_id : 0xe0000000u);
    const char *argv[] = {"mpls_ldp_test", "0x9", a.instance ? a.instance : "", flag, table, NULL};
    helper_show_output out = {0};
    helper_run_capture(argv, &out, LDP_SHOW_MAX);
    int status = out.status;
    char cmd[256];
    snprintf(cmd, sizeof cmd, "%s", out.cmd ? out.cmd : "mpls_ldp_test");
    if (status && out.full_out)
        zeltf_printf("%s", out.full_out);
    helper_show_output_free(&out);
    coprin_test_check_eq_d(1, 0, status, "0, rc", file, func, line, "Failed to trigger LDP BGP %s \ncmd: '%s'",
                           a.redist ? "Redist" : "Unredist", cmd);
}
