/* mpls_ldp_test 0x9 INSTANCE FLAG TABLE: tells the LDP stand-in to follow
 * (FLAG 1) or stop following (FLAG 0) the BGP routes of INSTANCE in TABLE. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravo.h"
#include "ldp_store.h"

#define LDP_TEST_REDIST_BGP 0x9ul

#define USAGE "usage: mpls_ldp_test 0x9 INSTANCE 0|1 TABLE\n"

static int usage(void)
{
    fputs(USAGE, stderr);
    return 2;
}

/* A whole-text number of base 0 up to max; false otherwise. */
static int number(const char *s, unsigned long max, unsigned long *out)
{
    char *end = NULL;
    errno = 0;
    if (!s || !*s || *s == '-' || *s == '+')
        return 0;
    unsigned long v = strtoul(s, &end, 0);
    if (errno || *end || v > max)
        return 0;
    *out = v;
    return 1;
}

static int instance_ok(const char *s)
{
    size_t n = strlen(s);
    if (n == 0 || n > LDP_INSTANCE_MAX)
        return 0;
    for (const char *p = s; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
              *p == '-' || *p == '.'))
            return 0;
    return strcmp(s, ".") && strcmp(s, "..");
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(USAGE, stdout);
        return 0;
    }
    unsigned long cmd, flag, table;
    if (argc != 5 || !number(argv[1], 0xfful, &cmd) || !number(argv[3], 1, &flag) ||
        !number(argv[4], 0xfffffffful, &table))
        return usage();
    if (cmd != LDP_TEST_REDIST_BGP) {
        fprintf(stderr, "mpls_ldp_test: command 0x%lx is not one the LDP stand-in knows\n", cmd);
        return 2;
    }
    if (!instance_ok(argv[2])) {
        fprintf(stderr, "mpls_ldp_test: instance names letters, digits and _ - . (at most %d)\n", LDP_INSTANCE_MAX);
        return 2;
    }
    if (table == 0)
        table = LDP_DEFAULT_TABLE;
    dravo_conn_t cfg = NULL;
    zumet st = dravo_bind(&cfg, LDP_CFG_ROOT, DRAVO_BIND_OPTION_DEFAULT);
    if (st) {
        fprintf(stderr, "mpls_ldp_test: cannot reach the data store: %s\n", dravo_strerror(st));
        return 1;
    }
    int32_t type = 0;
    void *v = NULL;
    uint32_t len = 0;
    st = dravo_item_get(cfg, LDP_CFG_ENABLE, &type, &v, &len, 0);
    free(v);
    if (st) {
        fprintf(stderr, "mpls_ldp_test: LDP is not configured\n");
        dravo_unbind(cfg);
        return 1;
    }
    char path[128];
    snprintf(path, sizeof path, LDP_CFG_REDIST "0x%08lx/%s", table, argv[2]);
    if (flag)
        st = dravo_item_set(cfg, path, DRAVO_ITEM_DATATYPE_STRING, "1", 2, 0);
    else {
        st = dravo_item_delete(cfg, path, 0);
        if (st == DRAVO_ERR_NOT_FOUND)
            st = 0;
    }
    dravo_unbind(cfg);
    if (st) {
        fprintf(stderr, "mpls_ldp_test: cannot %s %s%s: %s\n", flag ? "set" : "delete", LDP_CFG_ROOT, path,
                dravo_strerror(st));
        return 1;
    }
    return 0;
}
