// Fuzzes the converter of library route batches into route messages (get
// replies and notifications): the input shapes the routes the library holds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sl_route.h"

// The first byte picks the address family (bit 0) and whether a notification or a get reply is
// built (bit 1). The second picks the batch's error, and the rest is a serialized route message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tessal::sl;
    if (size < 2)
        return 0;
    bool six = data[0] & 1;
    // A third of the byte values each give success, the per-entry error and a raw code: 3 becomes
    // 0, 4 becomes kSlSomeErr and 5 stays 5.
    uint32_t err = data[1] % 3 == 0 ? 0 : data[1] % 3 == 1 ? kSlSomeErr : data[1];
    slpb::SLRoutev6Msg msg;  // IPv4 input reads the same paths
    if (!msg.ParseFromArray(data + 2, static_cast<int>(size - 2)) || msg.routes_size() > 64)
        return 0;
    sl_api_errcode_t e = 0;
    sl_api_batch_t b = sl_api_route_batch_ctor("fuzz", static_cast<uint32_t>(msg.routes_size()), &e);
    if (!b)
        return 0;
    for (const auto &in : msg.routes()) {
        if (in.pathlist_size() > 64)
            continue;
        sl_api_route_t r = sl_api_route_ctor(static_cast<uint16_t>(in.pathlist_size()), six ? 2 : 1, &e);
        uint8_t pfx[16] = {};
        // A short prefix leaves zeros behind it and a long one is cut at 16 bytes. IPv4 uses just
        // the first two bytes, so 10, 1 gives 0x0a010000.
        memcpy(pfx, in.prefix().data(), in.prefix().size() < 16 ? in.prefix().size() : 16);
        if (six)
            sl_api_route_set_ipv6_prefix(r, pfx, 16, in.prefixlen());
        else
            sl_api_route_set_ipv4_prefix(r, (uint32_t(pfx[0]) << 24) | (uint32_t(pfx[1]) << 16), in.prefixlen());
        sLRouteParseCommon(r, in.has_routecommon() ? &in.routecommon() : nullptr, in.pathlist(),
                           static_cast<uint32_t>(in.pathlist_size()));
        // A route the batch did not take still belongs to this function, so it is destroyed here.
        if (sl_api_route_batch_set_route(b, r, 0))
            sl_api_route_dtor(r);
    }
    if (six) {
        if (data[0] & 2) {
            slpb::SLRoutev6Notif n;
            SLRoutevGetRspMsg<6>(b, err, nullptr, &n);
        } else {
            slpb::SLRoutev6GetMsgRsp rsp;
            SLRoutevGetRspMsg<6>(b, err, &rsp, nullptr);
        }
    } else {
        if (data[0] & 2) {
            slpb::SLRoutev4Notif n;
            SLRoutevGetRspMsg<4>(b, err, nullptr, &n);
        } else {
            slpb::SLRoutev4GetMsgRsp rsp;
            SLRoutevGetRspMsg<4>(b, err, &rsp, nullptr);
        }
    }
    return 0;
}
