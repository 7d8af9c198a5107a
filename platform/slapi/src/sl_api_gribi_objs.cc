// gRIBI object setters and getters of the library stand-in: AFT ids,
// group members, entry prefixes and metadata, tunnel ends, hardware
// addresses and the programming status read back.
#include <cstring>

#include "sl_api_gribi.h"
#include "sl_api_int.h"

using namespace slapi;

namespace {

// Writes the address most significant byte first, whatever the host's byte order: 0x0A000001
// becomes 10, 0, 0, 1. The caller provides room for four bytes.
void objs_v4_bytes(uint32_t a, uint8_t *out)
{
    out[0] = static_cast<uint8_t>(a >> 24);
    out[1] = static_cast<uint8_t>(a >> 16);
    out[2] = static_cast<uint8_t>(a >> 8);
    out[3] = static_cast<uint8_t>(a);
}

// Inverse of objs_v4_bytes. The casts come before the shifts because a byte of 128 or more,
// promoted to int and shifted by 24, would reach the sign bit.
uint32_t objs_v4_num(const uint8_t *b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// Dereferences r, so callers test for null first.
bool is_entry(const sl_api_route_s *r)
{
    return r->type == SL_API_ROUTE_TYPE_IPV4_ENTRY || r->type == SL_API_ROUTE_TYPE_IPV6_ENTRY;
}

// Entries are keyed by their network: host bits are cleared.
void mask(std::array<uint8_t, 16> &p, uint32_t len, uint32_t bits)
{
    // With len 20 and bits 32, bytes 0 and 1 stay, byte 2 is masked with 0xf0 (four of its bits
    // belong to the network) and byte 3 is zeroed. A full-length prefix is left unchanged. Bytes
    // past bits / 8 are not touched.
    for (uint32_t i = 0; i < bits / 8; i++) {
        uint32_t lo = i * 8;
        if (lo >= len)
            p[i] = 0;
        else if (lo + 8 > len)
            p[i] &= static_cast<uint8_t>(0xff << (8 - (len - lo)));
    }
}

}  // namespace

extern "C" {

// Returns string literals, which the caller must not free. A code without a case gets the default
// text, so the result is never null.
const char *sl_api_errcode_to_string(sl_api_errcode_t err)
{
    switch (err) {
    case 0: return "SL_SUCCESS";
    case SL_API_NOT_CONNECTED: return "SL_NOT_CONNECTED";
    case SL_API_EAGAIN: return "SL_EAGAIN: try again";
    case SL_API_ENOMEM: return "SL_ENOMEM";
    case SL_API_EINVAL: return "SL_EINVAL: invalid argument";
    case SL_API_NOT_AVAILABLE: return "SL_NOT_AVAILABLE: service not available";
    case SL_API_SOME_ERR: return "SL_SOME_ERR: some entries failed";
    case SL_API_RPC_ROUTE_TOO_MANY_ROUTES: return "SL_RPC_ROUTE_TOO_MANY_ROUTES";
    case SL_API_ROUTE_INVALID_PREFIX_LEN: return "SL_ROUTE_INVALID_PREFIX_LEN: invalid prefix length";
    case SL_API_ROUTE_INVALID_PREFIX_SZ: return "SL_ROUTE_INVALID_PREFIX_SZ: invalid prefix size";
    case SL_API_ROUTE_INVALID_NUM_PATHS: return "SL_ROUTE_INVALID_NUM_PATHS: invalid number of paths";
    case SL_API_PATH_VRF_NAME_TOOLONG: return "SL_PATH_VRF_NAME_TOOLONG: network instance name too long";
    case SL_API_PATH_NH_INTF_NAME_TOOLONG: return "SL_PATH_NH_INTF_NAME_TOOLONG: interface name too long";
    case SL_API_PATH_NH_INVALID_ADDR_SZ: return "SL_PATH_NH_INVALID_ADDR_SZ: invalid address size";
    case SL_API_INTERNAL: return "SL_INTERNAL_START_OFFSET";
    case SL_API_OTHER_AFI: return "address of the other family";
    case SL_API_NO_VRF_NAME: return "no network instance";
    case SL_API_NO_INTERFACE: return "no interface";
    case SL_API_AFT_NOT_FOUND: return "AFT object not found";
    case SL_API_AFT_MISSING_REF: return "referenced AFT object not found";
    case SL_API_AFT_CANCELLED: return "operation cancelled: another client became primary";
    case SL_API_AFT_NO_VALUE: return "AFT object has no such value";
    case SL_API_AFT_BAD_OBJECT: return "AFT object incomplete or of another kind";
    case SL_API_AFT_REFERENCED: return "AFT object still referenced";
    case SL_API_RIB_PROGRAMMED: return "programmed in the RIB";
    case SL_API_FIB_PROGRAMMED: return "programmed in the FIB";
    case SL_API_AFT_NO_SUCH_VRF: return "network instance does not exist";
    case SL_API_FIB_FAILED: return "FIB programming failed";
    case SL_API_AFT_NO_METADATA: return "no metadata";
    case SL_API_AFT_RIB_CANNOT_HOLD:
        return "the RIB holds no encapsulation, decapsulation or hardware address of a next hop";
    default: return "unknown error";
    }
}

// The answer is an error code, not a boolean: 0 means supported, which holds for types 1 and 2.
sl_api_errcode_t sl_api_check_ack_type_supported(sl_api_ack_type_t ack)
{
    return ack == 1 || ack == 2 ? 0 : SL_API_EINVAL;
}

// Accepts the same type range as sl_api_route_get_aft_id; change the two together, or an id could
// be set that cannot be read back.
sl_api_errcode_t sl_api_route_set_aft_id(sl_api_route_t route, uint64_t id)
{
    if (!route || route->type < 4 || route->type > 5)
        return SL_API_EINVAL;
    route->aft_id = id;
    return 0;
}

// Stores the id without looking it up, so success here does not show that such a group exists.
sl_api_errcode_t sl_api_route_set_backup_nhg_id(sl_api_route_t route, uint64_t id)
{
    if (!route || route->type != SL_API_ROUTE_TYPE_NHG)
        return SL_API_EINVAL;
    route->backup_nhg = id;
    return 0;
}

// Shared by the IPv4 and IPv6 setters. size counts bytes and len counts bits. All checks come
// before the first write, so a refused call leaves the earlier prefix in place. The type must
// match exactly, so the IPv6 setter fails on an IPv4 entry.
static sl_api_errcode_t set_entry_prefix(sl_api_route_t r, uint32_t type, const uint8_t *a, uint32_t size,
                                         uint32_t len)
{
    uint32_t bits = type == SL_API_ROUTE_TYPE_IPV4_ENTRY ? 32 : 128;
    if (!r || !a || r->type != type)
        return SL_API_EINVAL;
    if (size != bits / 8)
        return SL_API_ROUTE_INVALID_PREFIX_SZ;
    if (len > bits)
        return SL_API_ROUTE_INVALID_PREFIX_LEN;
    r->prefix.fill(0);
    memcpy(r->prefix.data(), a, size);
    mask(r->prefix, len, bits);
    r->len = len;
    r->has_prefix = true;
    return 0;
}

sl_api_errcode_t sl_api_route_set_ipv4entry_prefix(sl_api_route_t route, uint32_t addr, uint32_t len)
{
    uint8_t b[4];
    objs_v4_bytes(addr, b);
    return set_entry_prefix(route, SL_API_ROUTE_TYPE_IPV4_ENTRY, b, 4, len);
}

sl_api_errcode_t sl_api_route_set_ipv6entry_prefix(sl_api_route_t route, const uint8_t *addr, uint32_t size,
                                                   uint32_t len)
{
    return set_entry_prefix(route, SL_API_ROUTE_TYPE_IPV6_ENTRY, addr, size, len);
}

// Copies the bytes, so the caller keeps its buffer. A zero length is valid, even with a null buf,
// and records metadata that is present but empty; the getter tells this apart from none at all
// through has_meta.
sl_api_errcode_t sl_api_route_set_metadata(sl_api_route_t route, const uint8_t *buf, uint32_t len)
{
    if (!route || !is_entry(route) || (len && !buf))
        return SL_API_EINVAL;
    if (len > SL_API_AFT_METADATA_MAX)
        return SL_API_EINVAL;
    route->has_meta = true;
    route->meta.assign(buf, buf + len);
    return 0;
}

// Returns a pointer into the route's own member list, so it must not be freed or used after the
// route is gone. On a bad route, type or index it is null. err is optional.
sl_api_nhg_nh_t sl_api_route_get_nhg_nh(sl_api_route_t route, uint16_t idx, sl_api_errcode_t *err)
{
    sl_api_nhg_nh_t m = nullptr;
    sl_api_errcode_t e = 0;
    if (!route || route->type != SL_API_ROUTE_TYPE_NHG || idx >= route->nhs.size())
        e = SL_API_EINVAL;
    else
        m = &route->nhs[idx];
    if (err)
        *err = e;
    return m;
}

sl_api_errcode_t sl_api_nhg_nh_set_aft_id(sl_api_nhg_nh_t nh, uint64_t id)
{
    if (!nh)
        return SL_API_EINVAL;
    nh->aft_id = id;
    return 0;
}

sl_api_errcode_t sl_api_nhg_nh_set_weight(sl_api_nhg_nh_t nh, uint64_t weight)
{
    // The weight arrives as 64 bits and is stored as 32, so a larger one is refused instead of
    // cut: 0x100000001 would otherwise turn into 1. Zero is accepted.
    if (!nh || weight > UINT32_MAX)
        return SL_API_EINVAL;
    nh->weight = static_cast<uint32_t>(weight);
    return 0;
}

sl_api_errcode_t sl_api_path_set_aft_id(sl_api_path_t path, uint64_t id)
{
    if (!path || !path->gribi)
        return SL_API_EINVAL;
    path->aft_id = id;
    // The flag, not the id's value, marks the id as set, so 0 can be stored and read back.
    path->has_aft_id = true;
    return 0;
}

sl_api_errcode_t sl_api_path_set_decap_type(sl_api_path_t path, sl_api_encap_t v)
{
    if (!path || !path->gribi || v > 5)
        return SL_API_EINVAL;
    // A zero is written only where the path already has its extra part, because it must replace an
    // earlier value there. On a path without one, the call succeeds and changes nothing.
    if (v || path->has_more())
        path->take_more().decap = v;
    return 0;
}

// The IPv4 and IPv6 setters share the same two address fields, so the later call replaces the
// earlier tunnel, and tun_afi tells the getters which family is stored.
sl_api_errcode_t sl_api_path_set_ipv4_encap(sl_api_path_t path, uint32_t src, uint32_t dst)
{
    if (!path || !path->gribi)
        return SL_API_EINVAL;
    sl_api_path_more_s &m = path->take_more();
    // An earlier IPv6 tunnel may have filled all 16 bytes; without clearing, its last twelve would
    // remain behind the IPv4 address.
    m.tun_src.fill(0);
    m.tun_dst.fill(0);
    objs_v4_bytes(src, m.tun_src.data());
    objs_v4_bytes(dst, m.tun_dst.data());
    m.tun_afi = 1;
    return 0;
}

sl_api_errcode_t sl_api_path_set_ipv6_encap(sl_api_path_t path, const uint8_t *src, uint32_t src_size,
                                            const uint8_t *dst, uint32_t dst_size)
{
    if (!path || !path->gribi || !src || !dst)
        return SL_API_EINVAL;
    // Both sizes must be exactly 16, so the copies below overwrite the whole of any earlier
    // address and need no clearing.
    if (src_size != 16 || dst_size != 16)
        return SL_API_PATH_NH_INVALID_ADDR_SZ;
    sl_api_path_more_s &m = path->take_more();
    memcpy(m.tun_src.data(), src, 16);
    memcpy(m.tun_dst.data(), dst, 16);
    m.tun_afi = 2;
    return 0;
}

// Takes exactly six bytes. has_nh_mac records that an address was given, so an all-zero one still
// counts as set.
sl_api_errcode_t sl_api_path_set_nh_mac(sl_api_path_t path, const uint8_t *mac, uint32_t len)
{
    if (!path || !path->gribi || !mac)
        return SL_API_EINVAL;
    if (len != 6)
        return SL_API_PATH_ROUTER_MAC_ADDR_INVALID_SZ;
    sl_api_path_more_s &m = path->take_more();
    memcpy(m.nh_mac.data(), mac, 6);
    m.has_nh_mac = true;
    return 0;
}

sl_api_errcode_t sl_api_route_get_type(sl_api_route_t route, sl_api_route_type_t *type)
{
    return SL_FIELD_OF(route, type, type);
}

sl_api_errcode_t sl_api_route_get_rib_fib_status(sl_api_route_t route, sl_api_ack_status_t *rib,
                                                 sl_api_ack_status_t *fib)
{
    if (!route || !rib || !fib)
        return SL_API_EINVAL;
    *rib = route->rib_status;
    *fib = route->fib_status;
    return 0;
}

// Leaves *id untouched on failure, as do the other getters here that write their outputs only
// after their checks.
sl_api_errcode_t sl_api_route_get_aft_id(sl_api_route_t route, uint64_t *id)
{
    if (!route || !id || route->type < 4 || route->type > 5)
        return SL_API_EINVAL;
    *id = route->aft_id;
    return 0;
}

sl_api_errcode_t sl_api_route_get_backup_nhg_id(sl_api_route_t route, uint64_t *id)
{
    if (!route || !id || route->type != SL_API_ROUTE_TYPE_NHG)
        return SL_API_EINVAL;
    *id = route->backup_nhg;
    return 0;
}

// Absent metadata is reported before the buffer is examined. If the buffer is too small nothing is
// copied and *len is not written, so the needed size is not learnt from a failed call;
// SL_API_AFT_METADATA_MAX bytes are enough for whatever the setter stored.
sl_api_errcode_t sl_api_route_get_metadata(sl_api_route_t route, uint8_t *buf, uint32_t size, uint32_t *len)
{
    if (!route || !len || !is_entry(route))
        return SL_API_EINVAL;
    if (!route->has_meta)
        return SL_API_AFT_NO_METADATA;
    if (route->meta.size() > size || (size && !buf))
        return SL_API_EINVAL;
    // With empty metadata, buf may be null if size is 0, so memcpy is skipped. Non-empty metadata
    // cannot get here with a null buf, because the check above refuses it.
    if (!route->meta.empty())
        memcpy(buf, route->meta.data(), route->meta.size());
    *len = static_cast<uint32_t>(route->meta.size());
    return 0;
}

sl_api_errcode_t sl_api_route_get_err_string(sl_api_route_t route, char *buf, uint32_t size)
{
    if (!route)
        return SL_API_EINVAL;
    // An empty string stands for no error text and gets its own code, whereas
    // sl_api_route_get_vrf_name passes even an empty name to copy_text.
    if (route->err_string.empty())
        return SL_API_AFT_NO_VALUE;
    return copy_text(route->err_string, buf, size);
}

sl_api_errcode_t sl_api_route_get_vrf_name(sl_api_route_t route, char *buf, uint32_t size)
{
    if (!route)
        return SL_API_EINVAL;
    return copy_text(route->vrf, buf, size);
}

// Does not require a gRIBI path as the setter does; a path whose id was never set answers
// SL_API_AFT_NO_VALUE.
sl_api_errcode_t sl_api_path_get_aft_id(sl_api_path_t path, uint64_t *id)
{
    if (!path || !id)
        return SL_API_EINVAL;
    if (!path->has_aft_id)
        return SL_API_AFT_NO_VALUE;
    *id = path->aft_id;
    return 0;
}

// Has no "no value" answer, unlike the tunnel and hardware address getters: it succeeds with
// whatever more() holds.
sl_api_errcode_t sl_api_path_get_decap_type(sl_api_path_t path, sl_api_encap_t *v)
{
    if (!path || !v)
        return SL_API_EINVAL;
    *v = path->more().decap;
    return 0;
}

sl_api_errcode_t sl_api_path_get_ipv4_encap(sl_api_path_t path, uint32_t *src, uint32_t *dst)
{
    if (!path || !src || !dst)
        return SL_API_EINVAL;
    const sl_api_path_more_s &m = path->more();
    // No tunnel and a tunnel of the other family get different codes here. The IPv6 getter answers
    // SL_API_AFT_NO_VALUE for both, so a caller that must tell them apart asks this one.
    if (m.tun_afi == 0)
        return SL_API_AFT_NO_VALUE;
    if (m.tun_afi != 1)
        return SL_API_OTHER_AFI;
    *src = objs_v4_num(m.tun_src.data());
    *dst = objs_v4_num(m.tun_dst.data());
    return 0;
}

sl_api_errcode_t sl_api_path_get_ipv6_encap(sl_api_path_t path, uint8_t *src, uint32_t src_size, uint8_t *dst,
                                            uint32_t dst_size)
{
    // The sizes are the room available, so larger buffers are accepted and exactly 16 bytes are
    // written to each.
    if (!path || !src || !dst || src_size < 16 || dst_size < 16)
        return SL_API_EINVAL;
    const sl_api_path_more_s &m = path->more();
    if (m.tun_afi != 2)
        return SL_API_AFT_NO_VALUE;
    memcpy(src, m.tun_src.data(), 16);
    memcpy(dst, m.tun_dst.data(), 16);
    return 0;
}

// Writes six bytes without reporting a length; any room beyond them stays as it was.
sl_api_errcode_t sl_api_path_get_nh_mac(sl_api_path_t path, uint8_t *buf, uint32_t size)
{
    if (!path || !buf || size < 6)
        return SL_API_EINVAL;
    if (!path->more().has_nh_mac)
        return SL_API_AFT_NO_VALUE;
    memcpy(buf, path->more().nh_mac.data(), 6);
    return 0;
}

sl_api_errcode_t sl_api_nhg_nh_get_aft_id(sl_api_nhg_nh_t nh, uint64_t *id)
{
    return SL_FIELD_OF(nh, aft_id, id);
}

sl_api_errcode_t sl_api_nhg_nh_get_weight(sl_api_nhg_nh_t nh, uint32_t *weight)
{
    return SL_FIELD_OF(nh, weight, weight);
}

}  // extern "C"
