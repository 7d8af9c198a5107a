/* The configuration stand-in: line parser and data-store items. */
#define _GNU_SOURCE
#include "coprin_test_config.h"
#include "coprin_test_addr_agent.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravo.h"
#include "zeltf.h"

/* Reads configuration text and applies it as data-store items and routes, and takes both away
   again at rollback. apply parses the whole text into a static item array, sets one item per entry
   under CFG_ROOT, and then passes the same array to the address agent for its routes. Each path
   that was set is recorded in g_applied, which rollback walks backwards after the agent has
   removed its routes. The two entry points reach the test framework as handlers through
   coprin_test_config_install. The parser keeps no state between calls and also serves the agent's
   start-up configuration. */
#define CFG_ROOT "/cfg/gl/coprin_test/"
#define LINE_MAX_BYTES 512

static bool fail(char *err, size_t errsz, unsigned line, const char *why)
{
    snprintf(err, errsz, "line %u: %s", line, why);
    return false;
}

static bool name_ok(const char *n)
{
    size_t len = strlen(n);
    if (len == 0 || len > COPRIN_TEST_CFG_NAME_MAX)
        return false;
    for (const char *p = n; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '/' ||
              *p == '.' || *p == '_' || *p == '-'))
            return false;
    /* The name becomes part of an item path, so one that starts with a dot or holds two dots in a
       row is refused. Slashes are allowed, so a name may span several path components. */
    return n[0] != '.' && !strstr(n, "..");
}

/* A contiguous dotted netmask's length, or -1. */
static int mask_len(const char *text)
{
    struct in_addr m;
    if (inet_pton(AF_INET, text, &m) != 1)
        return -1;
    uint32_t v = ntohl(m.s_addr);
    int n = 0;
    while (n < 32 && (v & (0x80000000u >> n)))
        n++;
    /* The test for n < 32 also keeps the shift legal, since shifting a 32-bit value by 32 is
       undefined. */
    if (n < 32 && (v << n) != 0)
        return -1;
    return n;
}

bool coprin_test_config_parse(const char *text, size_t text_len, coprin_test_cfg_item *items, size_t max,
                              size_t *count, char *err, size_t errsz)
{
    *count = 0;
    /* The interface that later address lines belong to; empty until the first interface line. */
    char cur[COPRIN_TEST_CFG_NAME_MAX + 1] = "";
    unsigned lineno = 0;
    size_t pos = 0;
    while (pos < text_len) {
        const char *start = text + pos;
        const char *nl = memchr(start, '\n', text_len - pos);
        size_t n = nl ? (size_t)(nl - start) : text_len - pos;
        /* Steps over the newline too, if there is one, so the last line may end without it. */
        pos += n + (nl ? 1 : 0);
        lineno++;
        /* The copy below needs one byte for the terminator, so 511 bytes is the longest line
           accepted. */
        if (n >= LINE_MAX_BYTES)
            return fail(err, errsz, lineno, "line too long");
        /* A NUL would end the line early for strtok_r and hide whatever follows it. */
        if (memchr(start, '\0', n))
            return fail(err, errsz, lineno, "line holds a NUL byte");
        char line[LINE_MAX_BYTES];
        memcpy(line, start, n);
        line[n] = '\0';
        char *w[5];
        int nw = 0;
        char *save = NULL;
        for (char *t = strtok_r(line, " \t\r", &save); t; t = strtok_r(NULL, " \t\r", &save)) {
            if (nw == 4)
                return fail(err, errsz, lineno, "too many words");
            w[nw++] = t;
        }
        if (nw == 0 || w[0][0] == '!')
            continue;
        /* Checked before items[*count] is touched. count is raised at the end of a good line, so
           on failure it tells how many items were read before the bad one. */
        if (*count == max)
            return fail(err, errsz, lineno, "too many items");
        coprin_test_cfg_item *it = &items[*count];
        /* Zeroing gives family 0, which is what marks an interface item, and clears the address
           bytes that an IPv4 address does not fill. */
        memset(it, 0, sizeof(*it));
        if (strcmp(w[0], "interface") == 0) {
            if (nw != 2 || !name_ok(w[1]))
                return fail(err, errsz, lineno, "interface needs a name of letters, digits and / . _ -");
            snprintf(cur, sizeof(cur), "%s", w[1]);
            snprintf(it->intf, sizeof(it->intf), "%s", cur);
        } else if (strcmp(w[0], "ipv4") == 0 && nw == 4 && strcmp(w[1], "address") == 0) {
            /* Worked out before the checks; a bad mask shows as -1 and is reported together with a
               bad address. */
            int len = mask_len(w[3]);
            if (!cur[0])
                return fail(err, errsz, lineno, "address outside an interface");
            if (inet_pton(AF_INET, w[2], it->addr) != 1 || len < 0)
                return fail(err, errsz, lineno, "ipv4 address needs an address and a contiguous mask");
            snprintf(it->intf, sizeof(it->intf), "%s", cur);
            it->family = 4;
            it->len = (uint8_t)len;
        } else if (strcmp(w[0], "ipv6") == 0 && nw == 3 && strcmp(w[1], "address") == 0) {
            char *slash = strchr(w[2], '/');
            char *end = NULL;
            long len = slash ? strtol(slash + 1, &end, 10) : -1;
            if (!cur[0])
                return fail(err, errsz, lineno, "address outside an interface");
            /* The order matters: end is set only when there is a slash, so !slash must come before
               *end. strspn refuses what strtol would accept, such as "+64" or a leading sign, and
               a number too big for a long comes back as LONG_MAX and fails the limit of 128. */
            if (!slash || !slash[1] || *end || len < 0 || len > 128 || strspn(slash + 1, "0123456789") != strlen(slash + 1))
                return fail(err, errsz, lineno, "ipv6 address needs A/L with L from 0 to 128");
            *slash = '\0';
            if (inet_pton(AF_INET6, w[2], it->addr) != 1)
                return fail(err, errsz, lineno, "ipv6 address needs A/L with L from 0 to 128");
            snprintf(it->intf, sizeof(it->intf), "%s", cur);
            it->family = 6;
            it->len = (uint8_t)len;
        } else {
            return fail(err, errsz, lineno, "not a configuration line the stand-in knows");
        }
        (*count)++;
    }
    return true;
}

/* Item paths applied since the last rollback. */
static char **g_applied;
static size_t g_napplied;
static dravo_conn_t g_cfg;

static bool remember(const char *path)
{
    char **n = realloc(g_applied, (g_napplied + 1) * sizeof(*n));
    if (!n)
        return false;
    /* Stored before strdup, so the grown array is not lost if the copy fails. The count goes up
       only after the copy, so rollback never meets an empty slot. */
    g_applied = n;
    g_applied[g_napplied] = strdup(path);
    if (!g_applied[g_napplied])
        return false;
    g_napplied++;
    return true;
}

static bool apply(const char *text, char *err, size_t errsz)
{
    static coprin_test_cfg_item items[COPRIN_TEST_CFG_ITEMS_MAX];
    size_t n = 0;
    /* The whole text is parsed before anything is set, so a bad line leaves the data store and the
       RIBs as they were. */
    if (!coprin_test_config_parse(text, strlen(text), items, COPRIN_TEST_CFG_ITEMS_MAX, &n, err, errsz))
        return false;
    /* The binding is made at first use and kept: rollback deletes items through it but does not
       release it. */
    if (!g_cfg) {
        zumet st = dravo_bind(&g_cfg, CFG_ROOT, DRAVO_BIND_OPTION_DEFAULT);
        if (st) {
            g_cfg = NULL;
            snprintf(err, errsz, "cannot bind %s: %s", CFG_ROOT, zumet_strerror(st));
            return false;
        }
    }
    for (size_t i = 0; i < n; i++) {
        char path[256], value[64] = "";
        if (items[i].family == 0) {
            /* An interface name is at most COPRIN_TEST_CFG_NAME_MAX: the path fits. */
            snprintf(path, sizeof(path), "intf/%.*s/present", COPRIN_TEST_CFG_NAME_MAX, items[i].intf);
            snprintf(value, sizeof(value), "1");
        } else {
            char a[INET6_ADDRSTRLEN];
            inet_ntop(items[i].family == 4 ? AF_INET : AF_INET6, items[i].addr, a, sizeof(a));
            snprintf(path, sizeof(path), "intf/%.*s/ipv%d/%s", COPRIN_TEST_CFG_NAME_MAX, items[i].intf,
                     items[i].family == 4 ? 4 : 6, a);
            snprintf(value, sizeof(value), "%u", items[i].len);
        }
        /* The size passed includes the terminating NUL. */
        zumet st = dravo_item_set(g_cfg, path, DRAVO_ITEM_DATATYPE_STRING, value, (uint32_t)strlen(value) + 1, 0);
        if (st) {
            snprintf(err, errsz, "cannot set %s%s: %s", CFG_ROOT, path, zumet_strerror(st));
            return false;
        }
        /* Recorded right after the set, so if a later item fails, rollback can still delete this
           one. */
        if (!remember(path)) {
            snprintf(err, errsz, "out of memory");
            return false;
        }
    }
    if (!coprin_test_addr_agent_apply(items, n, err, errsz))
        return false;
    zeltf_printf("configuration stand-in: %zu items stored", n);
    return true;
}

static bool rollback(char *err, size_t errsz)
{
    /* Routes go first and items after them. Both steps run whatever happens, and err keeps the
       first failure. */
    bool ok = coprin_test_addr_agent_rollback(err, errsz);
    for (size_t i = g_napplied; i-- > 0;) {
        zumet st = g_cfg ? dravo_item_delete(g_cfg, g_applied[i], 0) : 0;
        if (st && ok) {
            snprintf(err, errsz, "cannot delete %s%s: %s", CFG_ROOT, g_applied[i], zumet_strerror(st));
            ok = false;
        }
        free(g_applied[i]);
    }
    /* The list is dropped even if a delete failed, so each recorded path is tried once. */
    free(g_applied);
    g_applied = NULL;
    g_napplied = 0;
    return ok;
}

void coprin_test_config_install(void) { zeltf_set_config_handlers(apply, rollback); }
