/*
 * Starts the front-end library and keeps the settings it has to be given. dataInit registers the
 * callbacks and starts two threads: yfedInit sets the library up and enters its event loop, while
 * cli2yangInit waits for the library's ready callback. Limits and the method list can be set at
 * any time; YfedMgmt stores them under its lock and passes them on once rdy is true.
 */
#include "chan/yfed_mgmt.h"

#include <atomic>
#include <memory>
#include <thread>

#include "c2y.h"
#include "kit/chan.h"
#include "kit/flags.h"
#include "gnmi/mdt_chan_table.h"
#include "mdt_api.h"
#include "cfgsvc/get_models.h"
#include "svr/svr_mgmt.h"
#include "kit/tessallog.h"
#include "vesk/vesk_slots.h"
#include "yfed_api.h"

namespace tessal {

namespace {

Chan<int> *g_ready_queue;
std::atomic<bool> g_ready_once{false};
std::mutex g_c2y_mu;
bool g_c2y_ready;  // guarded by g_c2y_mu

void cli2yangInit(Chan<int> *ready)
{
    int v = 0;
    // Received before cli_json is tested, so the sender in yfedRdyNotif has a receiver even when
    // the conversion is switched off.
    ready->recv(&v);
    tessalLogInfo("Got %d on sync channel, proceeding with cli2yang init", v);
    if (!flags().cli_json)
        return;
    tessalLogInfo("%s", "Starting cli2yang init");
    if (c2y_init() != 0) {
        tessalLogError("%s", "C2Y init error\n");
        return;
    }
    std::lock_guard<std::mutex> g(g_c2y_mu);
    g_c2y_ready = true;
    tessalLogInfo("%s", "Completed cli2yang init");
}

void yfedInit()
{
    tessalLogInfo("%s", "Initialize YFED library...");
    yfed_ovdm_t ovdm = nullptr;
    if (yfed_ovdm_create(&ovdm) != 0) {
        tessalLogError("%s", "YFED ovdm create faile\n");
        return;
    }
    // Lives for the whole process: the library keeps the pointer.
    static yfed_clnt_t clnt;
    clnt.ovdm = ovdm;
    clnt.clnt_name = "tessal";
    clnt.error_name = "zorvane-grpc:errors";
    if (yfed_lib_init(&clnt, mdt_sub_add_dravo_path_cb, tessald_get_cfg_gl_conn()) != 0) {
        tessalLogError("%s", "YFED init error\n");
        return;
    }
    tessalLogEvt("%s", "done initializing YFED library");
    YfedMgmt &m = yfedMgmt();
    // Set before the stored values are sent: in the other order a setter running in between would
    // store its value without passing it on. A Setmaxreq(50) made earlier is just stored, and the
    // call below sends the 50.
    m.SetRdy(true);
    std::thread(mdt::notifyMdtYfedReady).detach();
    yfed_api_total_request_limit_set(m.Getmaxreq());
    yfed_api_per_user_request_limit_set(m.Getpureq());
    std::string list = m.GetAuthor();
    tessalLogInfo("%s", "Calling yfed_api_set_methodlist");
    yfed_api_set_methodlist(static_cast<int>(m.GetAuthorEnable()), list.empty() ? nullptr : list.c_str());
    tessalLogInfo("%s", "Starting event loop");
    yfed_event_loop_entry(nullptr);
}

}  // namespace

YfedMgmt &yfedMgmt()
{
    // Not freed, so the detached threads can still use it while the process exits.
    static YfedMgmt *m = [] {
        auto *p = new YfedMgmt();
        return p;
    }();
    return *m;
}

uint32_t YfedMgmt::Getmaxreq()
{
    std::lock_guard<std::mutex> g(lock);
    return maxreq;
}

void YfedMgmt::Setmaxreq(uint32_t v)
{
    // Held across the library call, so two concurrent setters send their values in the order they
    // store them.
    std::lock_guard<std::mutex> g(lock);
    maxreq = v;
    if (rdy)
        yfed_api_total_request_limit_set(v);
}

uint32_t YfedMgmt::Getpureq()
{
    std::lock_guard<std::mutex> g(lock);
    return pureq;
}

void YfedMgmt::Setpureq(uint32_t v)
{
    std::lock_guard<std::mutex> g(lock);
    pureq = v;
    if (rdy)
        yfed_api_per_user_request_limit_set(v);
}

bool YfedMgmt::GetRdy()
{
    std::lock_guard<std::mutex> g(lock);
    return rdy;
}

void YfedMgmt::SetRdy(bool v)
{
    std::lock_guard<std::mutex> g(lock);
    rdy = v;
}

void YfedMgmt::SetAuthor(int64_t enable, const std::string &list)
{
    std::lock_guard<std::mutex> g(lock);
    authorEnable = enable;
    methodlist = list;
    if (rdy) {
        tessalLogInfo("%s", "Call yfed_api_set_methodlist");
        yfed_api_set_methodlist(static_cast<int>(enable), list.empty() ? nullptr : list.c_str());
    }
}

std::string YfedMgmt::GetAuthor()
{
    std::lock_guard<std::mutex> g(lock);
    return methodlist;
}

int64_t YfedMgmt::GetAuthorEnable()
{
    std::lock_guard<std::mutex> g(lock);
    return authorEnable;
}

void dataInit()
{
    // Must exist before the callbacks are registered, because yfed_rdy sends on it.
    g_ready_queue = new Chan<int>(0);
    yfed_set_tessal_cb(yfed_rdy);
    yfed_set_exit_or_not_cb(yfed_exit_or_not_cb);
    tessalLogInfo("%s", "Starting routine cli2yangInit...");
    std::thread(cli2yangInit, g_ready_queue).detach();
    tessalLogInfo("%s", "Starting routine yfedInit...");
    std::thread(yfedInit).detach();
}

void yfedRdyNotif()
{
    bool expected = false;
    // cli2yangInit receives once, so a repeated ready callback must not send again. getModelsInit
    // below is started on each callback.
    if (g_ready_once.compare_exchange_strong(expected, true)) {
        tessalLogInfo("%s", "Sending yfed rdy to c2y");
        g_ready_queue->send(1);
    }
    tessalLogInfo("%s", "Starting getModelsInit");
    std::thread(getModelsInit).detach();
}

void yfedExitOrNotExitNotif()
{
    tessalLogInfo("%s", "yfed sent 'exit or not'");
    exitRequestQueue().send(1);
}

bool c2yReady()
{
    std::lock_guard<std::mutex> g(g_c2y_mu);
    // Stays false when cli_json is off or c2y_init failed, not just while the start is under way.
    return g_c2y_ready;
}

}  // namespace tessal

extern "C" int yfed_rdy(void *)
{
    tessal::yfedRdyNotif();
    return 0;
}

extern "C" void yfed_exit_or_not_cb(void)
{
    tessal::yfedExitOrNotExitNotif();
}
