/* sidmgr_action -T TYPE ARG...: one action of the SID manager.
 *   -T 0xc8 0|1                                   SRv6 off or on
 *   -T 0xc9 NAME PREFIX LEN CREATE ARG ARG_HI     make (CREATE 1) or remove (0) a locator
 *   -T 0xca                                       locator ids start again
 *   -T 0xcb                                       free the stale SIDs
 * Exit status 0 done, 1 refused or not reached, 2 bad arguments. */
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravo.h"
#include "sidmgr_types.h"

#define USAGE                                                                                                  \
    "usage: sidmgr_action -T 0xc8 0|1\n"                                                                       \
    "       sidmgr_action -T 0xc9 NAME PREFIX LEN CREATE ARG ARG_HI\n"                                         \
    "       sidmgr_action -T 0xca | 0xcb\n"

/* The return value is the exit status for bad arguments, so main can hand it straight back. A null
   reason prints the synopsis alone, for a caller that has already written its own message. */
static int usage(const char *why)
{
    if (why)
        fprintf(stderr, "sidmgr_action: %s\n", why);
    fputs(USAGE, stderr);
    return 2;
}

/* A whole-text number of base 0 up to max. */
static int number(const char *s, unsigned long max, unsigned long *out)
{
    /* Base 0 lets the prefix choose the radix: "0x30" gives 48, "48" gives 48 and "060" also gives
       48. */
    char *end = NULL;
    errno = 0;
    /* strtoul accepts a sign and would wrap "-1" to a huge value, so signs are turned away before
       it runs. */
    if (!s || !*s || *s == '-' || *s == '+' || *s == ' ')
        return 0;
    unsigned long v = strtoul(s, &end, 0);
    /* errno catches overflow of unsigned long, *end catches trailing text such as the "z" in
       "12z", and max keeps the callers' later casts to uint32_t lossless. On failure *out is left
       unset. */
    if (errno || *end || v > max)
        return 0;
    *out = v;
    return 1;
}

/* The name becomes one component of the operational path "locator/NAME", so a slash must not get
   through. */
static int name_ok(const char *s)
{
    size_t n = strlen(s);
    if (n == 0 || n > SIDMGR_LOCATOR_NAME_MAX)
        return 0;
    for (const char *p = s; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
              *p == '-' || *p == '.'))
            return 0;
    return 1;
}

/* Returns main's exit status: 0 when the store accepts the item, 1 when the bind or the set fails. */
static int send_item(const char *path, int32_t type, const void *data, uint32_t len)
{
    dravo_conn_t conn = NULL;
    zumet st = dravo_bind(&conn, SIDMGR_ACTION_ROOT, DRAVO_BIND_OPTION_OPER);
    if (st) {
        fprintf(stderr, "sidmgr_action: cannot reach the data store: %s\n", dravo_strerror(st));
        return 1;
    }
    st = dravo_item_set(conn, path, type, data, len, 0);
    /* Unbinding before st is tested releases the connection on both outcomes; st still holds the
       set's result, which carries the manager's refusal code. */
    dravo_unbind(conn);
    if (st) {
        fprintf(stderr, "sidmgr_action: %s%s refused: 0x%x (%s)\n", SIDMGR_ACTION_ROOT, path, (unsigned)st,
                dravo_strerror(st));
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(USAGE, stdout);
        return 0;
    }
    unsigned long type;
    /* The argc test comes first so that argv[1] and argv[2] exist when they are read. */
    if (argc < 3 || strcmp(argv[1], "-T") != 0 || !number(argv[2], 0xfffffffful, &type))
        return usage("-T and an action type come first");
    if (type == SIDMGR_ACTION_T_SRV6) {
        unsigned long on;
        if (argc != 4 || !number(argv[3], 1, &on))
            return usage("SRv6 takes 0 or 1");
        uint32_t v = (uint32_t)on;
        return send_item(SIDMGR_ACTION_SRV6, DRAVO_ITEM_DATATYPE_UINT32, &v, sizeof v);
    }
    if (type == SIDMGR_ACTION_T_CLEAR_LOC_IDS || type == SIDMGR_ACTION_T_CLEAR_STALE) {
        if (argc != 3)
            return usage("the clears take no argument");
        /* The path alone selects which clear runs; the value is just a zero payload. */
        uint32_t v = 0;
        return send_item(type == SIDMGR_ACTION_T_CLEAR_STALE ? SIDMGR_ACTION_CLEAR_STALE : SIDMGR_ACTION_CLEAR_LOC_IDS,
                         DRAVO_ITEM_DATATYPE_UINT32, &v, sizeof v);
    }
    if (type != SIDMGR_ACTION_T_LOCATOR) {
        fprintf(stderr, "sidmgr_action: action type 0x%lx is not one the SID manager knows\n", type);
        return usage(NULL);
    }
    unsigned long len, create, arg, arg_hi;
    if (argc != 9)
        return usage("a locator takes NAME PREFIX LEN CREATE ARG ARG_HI");
    if (!name_ok(argv[3]))
        return usage("a locator name is 1 to 64 letters, digits, _ - or .");
    sidmgr_locator_action a;
    /* The whole struct is sent as raw bytes, so zeroing it keeps stack contents out of padding and
       the unused tail of the name. */
    memset(&a, 0, sizeof a);
    if (inet_pton(AF_INET6, argv[4], a.prefix) != 1)
        return usage("PREFIX is not an IPv6 address");
    /* These are only range checks: LEN 0 passes here and is left to the manager, which refuses it
       on a create. A removal must also supply a parsable PREFIX and LEN. */
    if (!number(argv[5], 128, &len) || !number(argv[6], 1, &create) || !number(argv[7], 0xfffffffful, &arg) ||
        !number(argv[8], 0xfffffffful, &arg_hi))
        return usage("LEN is 0 to 128, CREATE 0 or 1, ARG and ARG_HI 32-bit numbers");
    snprintf(a.name, sizeof a.name, "%s", argv[3]);
    a.prefix_len = (uint32_t)len;
    a.create = (uint32_t)create;
    a.arg = (uint32_t)arg;
    a.arg_hi = (uint32_t)arg_hi;
    return send_item(SIDMGR_ACTION_LOCATOR, DRAVO_ITEM_DATATYPE_RAW, &a, sizeof a);
}
