// Fuzzes the translation of a client's route (attributes and paths) into a
// library route object: any decodable IPv4 or IPv6 route message.
#include <cstddef>
#include <cstdint>

#include "sl_route.h"

// Bit 0 of the first byte picks the family and the rest is the route message. Both branches end in
// the same paths and common part, so one call serves both.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tessal::sl;
    if (size < 1)
        return 0;
    bool six = data[0] & 1;
    google::protobuf::RepeatedPtrField<slpb::SLRoutePath> paths;
    slpb::SLRouteCommon common;
    bool has_common;
    if (six) {
        slpb::SLRoutev6 r;
        if (!r.ParseFromArray(data + 1, static_cast<int>(size - 1)))
            return 0;
        paths = r.pathlist();
        // Kept apart from the copy: an unset common part reads as a default one, and the copy
        // alone could not tell the two cases apart.
        has_common = r.has_routecommon();
        common = r.routecommon();
    } else {
        slpb::SLRoutev4 r;
        if (!r.ParseFromArray(data + 1, static_cast<int>(size - 1)))
            return 0;
        paths = r.pathlist();
        has_common = r.has_routecommon();
        common = r.routecommon();
    }
    // The constructor takes a 16-bit count: 65536 paths would become 0 there, while the parser
    // below would still be told 65536.
    if (paths.size() > 0xffff)
        return 0;
    sl_api_errcode_t e = 0;
    sl_api_route_t route = sl_api_route_ctor(static_cast<uint16_t>(paths.size()), six ? 2 : 1, &e);
    if (!route)
        return 0;
    sLRouteParseCommon(route, has_common ? &common : nullptr, paths, static_cast<uint32_t>(paths.size()));
    sl_api_route_dtor(route);
    return 0;
}
