// Fuzzes the translation of a client's L2 route message (MAC and IMET
// routes, next hops, addresses, tunnel identifiers) into library events,
// and of those events back into notifications: any decodable SLL2RouteMsg.
#include <cstddef>
#include <cstdint>

#include "sl_l2_route.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tessal::sl;
    slpb::SLL2RouteMsg req;
    if (!req.ParseFromArray(data, static_cast<int>(size)) || req.routes_size() > 1024)
        return 0;
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_l2rib_batch_ctor(static_cast<uint32_t>(req.routes_size()), &err);
    if (!b)
        return 0;
    if (slL2RouteBuild(req, req.oper() == slpb::SL_OBJOP_DELETE ? 2 : 1, b) == 0) {
        uint32_t n = 0;
        sl_api_l2rib_batch_get_l2rib_count(b, &n);
        for (uint32_t i = 0; i < n; i++) {
            sl_api_l2rib_t ev = sl_api_l2rib_batch_get_l2rib(b, i, &err);
            slpb::SLL2Notif notif;
            if (ev)
                slL2EventToNotif(ev, &notif);
        }
    }
    sl_api_l2rib_batch_dtor(b);
    return 0;
}
