// An IPv4 route batch read straight from its wire bytes, for the usual shape
// of batch: routes with a prefix, common attributes and paths that carry a
// next-hop address, metrics and a path id. Reading one into the generated
// classes built and tore down a message object for every path and address.
// The objects here answer the accessors of the generated ones that the
// route code reads, so one code programs both; a batch with anything else
// (other fields, an odd encoding, bad bytes) is not read here at all and
// goes the generated way, which also judges what is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sl_route_ipv4.pb.h"

namespace tessal::sl::wire {

namespace slpb = service_layer;

struct IpAddress {
    slpb::SLIpAddress::AddressCase which = slpb::SLIpAddress::ADDRESS_NOT_SET;
    uint32_t v4 = 0;
    std::string_view v6;  // within the batch's bytes

    slpb::SLIpAddress::AddressCase Address_case() const { return which; }
    uint32_t v4address() const { return which == slpb::SLIpAddress::kV4Address ? v4 : 0; }
    std::string_view v6address() const
    {
        return which == slpb::SLIpAddress::kV6Address ? v6 : std::string_view();
    }
};

struct Path {
    bool has_nh = false;
    IpAddress nh;
    uint32_t load = 0, metric_ = 0, id = 0;

    bool has_nexthopaddress() const { return has_nh; }
    const IpAddress &nexthopaddress() const { return nh; }
    uint32_t loadmetric() const { return load; }
    uint32_t metric() const { return metric_; }
    uint32_t pathid() const { return id; }
    // What a path read here never has.
    bool has_nexthopinterface() const { return false; }
    const slpb::SLInterface &nexthopinterface() const { return slpb::SLInterface::default_instance(); }
    slpb::SLEncapType encaptype() const { return slpb::SLEncapType(); }
    std::string_view vteproutermacaddress() const { return {}; }
    const std::string &vrfname() const { return slpb::SLRoutePath::default_instance().vrfname(); }
    int protectedpathbitmap_size() const { return 0; }
    uint64_t protectedpathbitmap(int) const { return 0; }
    int labelstack_size() const { return 0; }
    uint32_t labelstack(int) const { return 0; }
    int remoteaddress_size() const { return 0; }
    const IpAddress &remoteaddress(int) const { return nh; }
};

struct Common {
    uint32_t ad = 0, label = 0, tag_ = 0, flags_ = 0;

    uint32_t admindistance() const { return ad; }
    uint32_t locallabel() const { return label; }
    uint32_t tag() const { return tag_; }
    uint32_t flags() const { return flags_; }
};

struct Route {
    uint32_t prefix_ = 0, len = 0;
    bool has_common = false;
    Common common;
    std::span<const Path> paths;

    uint32_t prefix() const { return prefix_; }
    uint32_t prefixlen() const { return len; }
    bool has_routecommon() const { return has_common; }
    const Common &routecommon() const { return common; }
    int pathlist_size() const { return static_cast<int>(paths.size()); }
    std::span<const Path> pathlist() const { return paths; }
};

// One batch; kept from message to message, so its lists keep their room.
struct Msg {
    int32_t oper_ = 0;
    uint64_t corr = 0;
    std::string vrf;
    std::vector<Route> routes_;
    std::vector<Path> all_paths;  // every route's, in order
    std::vector<size_t> firsts_;  // the reader's

    slpb::SLObjectOp oper() const { return static_cast<slpb::SLObjectOp>(oper_); }
    uint64_t correlator() const { return corr; }
    const std::string &vrfname() const { return vrf; }
    int routes_size() const { return static_cast<int>(routes_.size()); }
    const Route &routes(int i) const { return routes_[static_cast<size_t>(i)]; }
};

// Reads the encoded SLRoutev4Msg of n bytes at p into *out; false when the
// bytes are not of the shape read here (then *out means nothing). The bytes
// must outlive *out.
bool decodeRoutev4Msg(const uint8_t *p, size_t n, Msg *out);

}  // namespace tessal::sl::wire
