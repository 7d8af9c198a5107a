// End of configuration: every partition is done once the start-up item is.
#include "cfgmgr.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "dravo.h"
#include "event_mgr.h"

namespace {

struct Reg {
    event_mgr_t *evm = nullptr;
    dravo_conn_t conn = nullptr;
    dravo_reg_t notif = 0;
    int code = -1;
    cfgmgr_reg_result_fn result = nullptr;
    cfgmgr_done_fn done = nullptr;
    void *ctx = nullptr;
    std::vector<zumet> codes;
    bool result_sent = false;
    bool done_sent = false;
};

std::mutex g_lock;

bool startup_done(dravo_conn_t conn)
{
    int32_t type = 0;
    void *v = nullptr;
    uint32_t len = 0;
    if (dravo_item_get(conn, "done", &type, &v, &len, 0) != 0)
        return false;
    bool done = false;
    if (type == DRAVO_ITEM_DATATYPE_FLAG)
        done = true;
    else if (v && len >= 4) {
        int32_t x;
        memcpy(&x, v, 4);
        done = x != 0;
    }
    free(v);
    return done;
}

// Runs on the registrant's manager: the result first, then the end of
// configuration once it is there; the registration ends with it.
int deliver(event_context_t *, void *arg)
{
    auto *r = static_cast<Reg *>(arg);
    std::unique_lock<std::mutex> g(g_lock);
    if (!r->result_sent) {
        r->result_sent = true;
        g.unlock();
        r->result(r->ctx, r->codes.data(), (uint32_t)r->codes.size());
        g.lock();
    }
    if (r->done_sent || !startup_done(r->conn))
        return 0;
    r->done_sent = true;
    uint32_t n = 0;
    for (zumet c : r->codes)
        n += c == 0;
    g.unlock();
    r->done(r->ctx, n);
    return 0;
}

void on_done_item(dravo_conn_t, void *ctx, const dravo_notif_t *)
{
    auto *r = static_cast<Reg *>(ctx);
    event_async_send(r->evm, r->code, 0);
}

}  // namespace

extern "C" zumet cfgmgr_register_partition_done_notification(void *evm,
                                                             const char (*partitions)[CFGMGR_PARTITION_LEN],
                                                             uint32_t count, cfgmgr_reg_result_fn result,
                                                             cfgmgr_done_fn done, void *ctx)
{
    if (!evm || !partitions || !count || !result || !done)
        return CFGMGR_ERR_PARTITION;
    auto *r = new Reg;
    r->evm = static_cast<event_mgr_t *>(evm);
    r->result = result;
    r->done = done;
    r->ctx = ctx;
    for (uint32_t i = 0; i < count; i++)
        r->codes.push_back(memchr(partitions[i], 0, CFGMGR_PARTITION_LEN) && partitions[i][0] ? 0
                                                                                              : CFGMGR_ERR_PARTITION);
    zumet rc = dravo_bind(&r->conn, "/ipc/gl/config/startup/", DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        delete r;
        return rc;
    }
    r->code = event_async_attach(r->evm, EVENT_ASYNC_ANY, deliver, r);
    if (r->code < 0) {
        dravo_unbind(r->conn);
        delete r;
        return CFGMGR_ERR_PARTITION;
    }
    rc = dravo_register_notification(r->conn, "done", DRAVO_EVENT_SET | DRAVO_EVENT_CREATE, 0, on_done_item, evm, 0,
                                     r, 0, &r->notif);
    if (rc != 0) {
        event_async_detach(r->evm, r->code);
        dravo_unbind(r->conn);
        delete r;
        return rc;
    }
    // The registration lives as long as the process.
    event_async_send(r->evm, r->code, 0);
    return 0;
}
