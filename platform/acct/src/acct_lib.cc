// Accounting settings from the data store, delivered to registered
// callbacks on the caller's event manager.
#include "acct_lib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "dravo.h"
#include "dravo_tuple.h"

namespace {

// Guards the connection, the registration and the callback table below. It is not recursive, so
// user callbacks must run after it is released.
std::mutex g_lock;
dravo_conn_t g_conn = nullptr;
void *g_evm = nullptr;
dravo_reg_t g_reg = 0;
// Indexed by callback type. A null slot means nobody asked for that kind of change, and deliver
// drops it.
acct_lib_cb_fn g_cb[5] = {};

// A flag item counts as on whatever it holds. Other types are on when some byte is non-zero, so
// the width of the number does not matter: 00 00 00 01 gives true, while four zero bytes, a null
// value or a zero length give false.
bool nhid_enabled(int32_t type, const void *v, uint32_t len)
{
    if (type == DRAVO_ITEM_DATATYPE_FLAG)
        return true;
    for (uint32_t i = 0; v && i < len; i++)
        if (static_cast<const uint8_t *>(v)[i])
            return true;
    return false;
}

// False for a value that does not unpack.
bool prefix_record(uint32_t afi, const void *v, uint32_t len, acct_prefix_cfg_t *out)
{
    // Clearing first gives a null value a record that holds just its family, and leaves policy an
    // empty text when the tuple has none.
    memset(out, 0, sizeof *out);
    out->afi = afi;
    if (!v)
        return true;
    char *policy = nullptr;
    if (tuple_unpack(v, len, "%u%u%s", &out->mode, &out->accounted_routes, &policy) != 0)
        return false;
    if (policy)
        snprintf(out->policy, sizeof out->policy, "%s", policy);
    free(policy);
    return true;
}

void deliver(const char *path, int32_t type, const void *v, uint32_t len)
{
    // The callbacks are copied under the lock and called after it is released, so a callback can
    // itself call acct_lib_register_cb without blocking on g_lock.
    acct_lib_cb_fn nhid, prefix;
    {
        std::lock_guard<std::mutex> g(g_lock);
        nhid = g_cb[ACCT_CB_NHID_FEATURE];
        prefix = g_cb[ACCT_CB_PREFIX_CFG];
    }
    if (strcmp(path, "nhid-feature") == 0) {
        if (nhid)
            nhid(ACCT_CB_NHID_FEATURE, v || type == DRAVO_ITEM_DATATYPE_FLAG ? nhid_enabled(type, v, len) : 0,
                 nullptr);
        return;
    }
    if (strncmp(path, "prefix/", 7) != 0 || !prefix)
        return;
    char *end = nullptr;
    // Base 0 takes decimal, hexadecimal and octal: "prefix/2" gives 2 and "prefix/0x1a" gives 26.
    // "prefix/" has no digits and "prefix/2x" leaves text behind, so both are refused.
    unsigned long afi = strtoul(path + 7, &end, 0);
    if (end == path + 7 || *end || afi > 0xFFFFFFFFul) {
        fprintf(stderr, "acct_lib: ignored %s: not a family number\n", path);
        return;
    }
    acct_prefix_cfg_t cfg;
    if (!prefix_record((uint32_t)afi, v, len, &cfg)) {
        fprintf(stderr, "acct_lib: ignored %s: not a tuple of mode, switch and policy\n", path);
        return;
    }
    prefix(ACCT_CB_PREFIX_CFG, v ? 1 : 0, &cfg);
}

void on_change(dravo_conn_t, void *, const dravo_notif_t *ev)
{
    if (!ev || !ev->path)
        return;
    bool del = ev->flags & DRAVO_EVENT_DELETE;
    deliver(ev->path, ev->type, del ? nullptr : ev->value[1], del ? 0 : ev->len[1]);
}

void deliver_current(uint32_t type)
{
    dravo_conn_t conn;
    {
        std::lock_guard<std::mutex> g(g_lock);
        conn = g_conn;
    }
    auto one = [&](const char *path) {
        // v starts null so that the free below is valid when the get fails. An item removed
        // between the listing and this read is simply passed over.
        int32_t t = 0;
        void *v = nullptr;
        uint32_t len = 0;
        if (dravo_item_get(conn, path, &t, &v, &len, 0) == 0)
            deliver(path, t, v, len);
        free(v);
    };
    if (type == ACCT_CB_NHID_FEATURE) {
        one("nhid-feature");
        return;
    }
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    if (dravo_list(conn, "prefix/", nullptr, &count, &list, 0) != 0)
        return;
    const char *name;
    int32_t t;
    uint32_t nlen;
    while (dravo_list_next(list, &name, &t, &nlen) == 0)
        one((std::string("prefix/") + name).c_str());
    dravo_list_free(list);
}

}  // namespace

extern "C" zumet acct_lib_init(void *evm)
{
    std::lock_guard<std::mutex> g(g_lock);
    // A repeated call keeps the first connection and event manager and answers 0; its evm is
    // ignored.
    if (g_conn)
        return 0;
    zumet rc = dravo_bind(&g_conn, "/cfg/gl/acct/", DRAVO_BIND_OPTION_DEFAULT);
    if (rc != 0) {
        g_conn = nullptr;
        return rc;
    }
    g_evm = evm;
    rc = dravo_register_notification(g_conn, ".*", DRAVO_EVENT_SET | DRAVO_EVENT_CREATE | DRAVO_EVENT_DELETE, 0,
                                     on_change, evm, 0, nullptr, 0, &g_reg);
    if (rc != 0) {
        dravo_unbind(g_conn);
        g_conn = nullptr;
    }
    return rc;
}

extern "C" zumet acct_lib_register_cb(uint32_t type, acct_lib_cb_fn fn)
{
    if ((type != ACCT_CB_NHID_FEATURE && type != ACCT_CB_PREFIX_CFG) || !fn)
        return ACCT_ERR_ARG;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_conn)
            return ACCT_ERR_ARG;
        // The slot is filled before the current values are read, so a change in between is not
        // missed, though fn may then see the same value twice.
        g_cb[type] = fn;
    }
    deliver_current(type);
    return 0;
}

extern "C" void acct_lib_reset(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_conn)
        dravo_unbind(g_conn);
    g_conn = nullptr;
    g_evm = nullptr;
    g_reg = 0;
    memset(g_cb, 0, sizeof g_cb);
}
