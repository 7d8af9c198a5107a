// Reply functions of the route services: a library answer goes to the queue
// of the waiting call, or is freed when the call is gone.
#include "sl_route.h"

namespace tessal::sl {

namespace {

int reply(sl_api_batch_t b, uint32_t err, uint64_t corr, const char *evt, const char *nochan,
          void (*dtor)(sl_api_batch_t))
{
    if (!slChanTable().deliver(corr, slBatchResult{b, err, corr})) {
        slRouteLogErr(err, nochan, ull(corr));
        if (b)
            dtor(b);
        return -1;
    }
    slRouteLogEvt(evt, ull(corr), err);
    return 0;
}

void notif_dtor(sl_api_batch_t b)
{
    if (sl_api_route_notif_batch_verify(b))
        sl_api_route_batch_dtor(b);
    else
        sl_api_route_notif_batch_dtor(b);
}

}  // namespace

int slRouteRsp(sl_api_batch_t b, uint32_t err, uint64_t corr)
{
    return reply(b, err, corr, "slRouteRsp: chanID %llu, batch result 0x%x", "slRouteRsp: No channel for chanID=%llu",
                 sl_api_route_batch_dtor);
}

int slRouteNotifRsp(sl_api_batch_t b, uint32_t err, uint64_t corr)
{
    return reply(b, err, corr, "RouteNotifRsp: chanID %llu, batch error 0x%x",
                 "slRouteNotifRsp: No channel for chanID=%llu", notif_dtor);
}

int slVrfRsp(sl_api_batch_t b, uint32_t err, uint64_t corr)
{
    return reply(b, err, corr, "slVrfRsp:chanID %llu, batch error 0x%x", "slVrfRsp: No channel for chanID=%llu",
                 sl_api_vrf_reg_msg_batch_dtor);
}

int slRouteStatsRsp(sl_api_batch_t b, uint32_t err, uint64_t corr)
{
    return reply(b, err, corr, "slRouteStatsRsp: chanID %llu, batch error 0x%x",
                 "slRouteStatsRsp: No channel for chanID=%llu", sl_api_route_global_stats_batch_dtor);
}

extern "C" void sl_route_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr)
{
    slRouteRsp(b, err, corr);
}

extern "C" void sl_route_notif_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr)
{
    slRouteNotifRsp(b, err, corr);
}

extern "C" void sl_vrf_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr)
{
    slVrfRsp(b, err, corr);
}

extern "C" void sl_route_stats_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t corr)
{
    slRouteStatsRsp(b, err, corr);
}

}  // namespace tessal::sl
