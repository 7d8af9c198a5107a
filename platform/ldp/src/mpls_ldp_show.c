/* mpls_ldp_show -t 0x2 -v VRF 0x1 -Z true|false [-p PREFIX/LEN]: the LDP
 * stand-in's local bindings, a prefix line and its "Local binding: label:"
 * line each; nothing while LDP is not up. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravo.h"
#include "ldp_store.h"

#define USAGE "usage: mpls_ldp_show -t 0x2 -v default 0x1 -Z true|false [-p PREFIX/LEN]\n"

static int usage(void)
{
    fputs(USAGE, stderr);
    return 2;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(USAGE, stdout);
        return 0;
    }
    if ((argc != 8 && argc != 10) || strcmp(argv[1], "-t") || strcmp(argv[2], "0x2") || strcmp(argv[3], "-v") ||
        strcmp(argv[5], "0x1") || strcmp(argv[6], "-Z") || (strcmp(argv[7], "true") && strcmp(argv[7], "false")) ||
        (argc == 10 && strcmp(argv[8], "-p")))
        return usage();
    if (strcmp(argv[4], "default")) {
        fprintf(stderr, "mpls_ldp_show: the LDP stand-in binds labels in VRF default only\n");
        return 1;
    }
    const char *want = argc == 10 ? argv[9] : NULL;
    dravo_conn_t oper = NULL;
    zumet st = dravo_bind(&oper, LDP_OPER_ROOT, DRAVO_BIND_OPTION_OPER | DRAVO_BIND_OPTION_READ);
    if (st) {
        fprintf(stderr, "mpls_ldp_show: cannot reach the data store: %s\n", dravo_strerror(st));
        return 1;
    }
    int32_t type = 0;
    void *v = NULL;
    uint32_t len = 0;
    st = dravo_item_get(oper, LDP_OPER_STATE, &type, &v, &len, 0);
    free(v);
    if (st) {
        dravo_unbind(oper);
        return 0;
    }
    printf("LDP stand-in (binds local labels only, no neighbours), VRF default\n");
    uint32_t n = 0;
    dravo_datalist_t list = NULL;
    if (dravo_datalist(oper, LDP_OPER_BINDING, NULL, &n, &list, 0) == 0) {
        const char *name;
        const void *data;
        uint32_t word;
        while (dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
            /* 0xTABLE_A_LEN */
            char prefix[64];
            unsigned table = 0;
            int at = 0;
            if (sscanf(name, "0x%8x_%n", &table, &at) != 1 || at != 11)
                continue;
            snprintf(prefix, sizeof prefix, "%s", name + at);
            char *us = strrchr(prefix, '_');
            if (!us || !data || len == 0 || ((const char *)data)[len - 1] != '\0')
                continue;
            *us = '/';
            if (want && strcmp(want, prefix))
                continue;
            if (table == LDP_DEFAULT_TABLE)
                printf("%s\n", prefix);
            else
                printf("%s (table 0x%x)\n", prefix, table);
            printf("    Local binding: label: %s\n", (const char *)data);
        }
        dravo_datalist_free(list);
    }
    dravo_unbind(oper);
    return 0;
}
