// A route's paths as the kernel takes them: plain next hops (with their
// labels where the kernel has MPLS), or gRIBI next hops and groups
// resolved from their records; or why it cannot take them.
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "fib_consumer.h"

namespace fibc {
namespace {
// A path the kernel can take as it is: a plain next hop (an interface,
// when named). A subscriber's or cross-connect's value and a local SID's
// behaviour are nothing a kernel route holds.
bool programmable(const fib_upd_path_t &p)
{
    return !(p.kinds & (FIB_UPD_PATH_KIND_LABELLED | FIB_UPD_PATH_KIND_SRV6 | FIB_UPD_PATH_KIND_NNH |
                        FIB_UPD_PATH_KIND_PW)) &&
           !(p.sec & (FIB_UPD_PATH_SEC_SUBSCRIBER | FIB_UPD_PATH_SEC_L2_XCID | FIB_UPD_PATH_SEC_SRV6_END));
}

// A path through a gRIBI next hop or group (its AFT id in a VRF id) and
// nothing else the kernel cannot hold: resolved here to its next hops.
bool via_aft(const fib_upd_path_t &p)
{
    return p.via_aft_vrf && (p.via_aft_type == 1 || p.via_aft_type == 2) &&
           !(p.kinds & (FIB_UPD_PATH_KIND_LABELLED | FIB_UPD_PATH_KIND_SRV6 | FIB_UPD_PATH_KIND_PW)) &&
           !(p.sec & (FIB_UPD_PATH_SEC_NNH | FIB_UPD_PATH_SEC_TUNNEL | FIB_UPD_PATH_SEC_PW | FIB_UPD_PATH_SEC_SUBSCRIBER |
                      FIB_UPD_PATH_SEC_L2_XCID | FIB_UPD_PATH_SEC_SRV6_END | FIB_UPD_PATH_SEC_SRV6_SIDS |
                      FIB_UPD_PATH_SEC_SRV6_ENCAP | FIB_UPD_PATH_SEC_VIA_SID));
}

std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%x", v);
    return b;
}

// The kernel takes MPLS label pushes (lightweight tunnels) only with its
// MPLS support loaded.
bool mpls_here()
{
    static const bool here = access("/proc/sys/net/mpls", F_OK) == 0;
    return here;
}

// Why a path that is neither plain nor through a gRIBI object is not
// programmed.
std::string path_refusal(const fib_upd_path_t &p)
{
    if (p.kinds & FIB_UPD_PATH_KIND_SRV6 || p.sec & (FIB_UPD_PATH_SEC_SRV6_SIDS | FIB_UPD_PATH_SEC_SRV6_ENCAP |
                                                      FIB_UPD_PATH_SEC_SRV6_END | FIB_UPD_PATH_SEC_VIA_SID))
        return "an SRv6 path, which this forwarding does not program";
    if (p.kinds & FIB_UPD_PATH_KIND_PW || p.sec & (FIB_UPD_PATH_SEC_PW | FIB_UPD_PATH_SEC_L2_XCID))
        return "a pseudowire or cross-connect path, which this forwarding does not program";
    if (p.kinds & FIB_UPD_PATH_KIND_LABELLED)
        return mpls_here() ? "an MPLS label push with more than this forwarding programs (labels only)"
                           : "an MPLS label push, which this kernel cannot program (no /proc/sys/net/mpls)";
    if (p.sec & FIB_UPD_PATH_SEC_SUBSCRIBER)
        return "a subscriber's path, which this forwarding does not program";
    if (p.sec & FIB_UPD_PATH_SEC_TUNNEL)
        return "a tunnel path, which this forwarding does not program";
    return "a next-next-hop path, which this forwarding does not program";
}

// The index of the handle's interface in the table's own namespace (a VRF's
// interfaces are not in ours); 0 when it has none there.
unsigned ifindex_of(const nsock &s, uint32_t ifh)
{
    if (!ifh || !g_imc || s.ifq < 0)
        return 0;
    char name[IF_NAMESIZE + 16];
    if (imc_s_interface_name(g_imc, ifh, name, sizeof name) != 0 || strlen(name) >= IF_NAMESIZE)
        return 0;
    struct ifreq ifr{};
    memcpy(ifr.ifr_name, name, strlen(name));
    if (ioctl(s.ifq, SIOCGIFINDEX, &ifr) != 0)
        return 0;
    return (unsigned)ifr.ifr_ifindex;
}

// The index of a named interface in the table's namespace; 0 when none.
unsigned ifindex_named(const nsock &s, const std::string &name)
{
    if (name.empty() || name.size() >= IF_NAMESIZE || s.ifq < 0)
        return 0;
    struct ifreq ifr{};
    memcpy(ifr.ifr_name, name.data(), name.size());
    if (ioctl(s.ifq, SIOCGIFINDEX, &ifr) != 0)
        return 0;
    return (unsigned)ifr.ifr_ifindex;
}

// A path whose only trait beyond a plain next hop is the labels it pushes.
bool labelled_only(const fib_upd_path_t &p)
{
    return p.kinds == FIB_UPD_PATH_KIND_LABELLED && p.nlabels > 0 && p.nlabels <= FIB_UPD_MAX_LABELS &&
           !(p.sec & (FIB_UPD_PATH_SEC_SUBSCRIBER | FIB_UPD_PATH_SEC_L2_XCID | FIB_UPD_PATH_SEC_SRV6_END));
}
}  // namespace

bool legs_of(const nsock &s, const fib_upd_route_t &r, std::vector<leg> *out, std::string *why)
{
    out->clear();
    for (uint16_t i = 0; i < r.npaths; i++) {
        const fib_upd_path_t &p = r.paths[i];
        leg l{};
        if (programmable(p) || (labelled_only(p) && mpls_here())) {
            memcpy(l.plain.addr, p.nexthop, 16);
            l.plain.ifindex = ifindex_of(s, p.ifhandle);
            l.plain.weight = p.weight;
            if (!programmable(p)) {
                l.plain.nlabels = p.nlabels;
                memcpy(l.plain.labels, p.labels, sizeof(uint32_t) * p.nlabels);
            }
        } else if (via_aft(p)) {
            l.via = true;
            g_aft_wanted = true;
            l.ref = aft_ref{p.via_aft_type == 1 ? slapi_aft::kNh : slapi_aft::kNhg, p.via_aft_vrf, p.via_aft_id};
            l.weight = p.weight;
        } else {
            *why = path_refusal(p);
            return false;
        }
        out->push_back(l);
    }
    if (out->empty()) {
        *why = "no path";
        return false;
    }
    return true;
}

namespace {
std::string ref_text(const aft_ref &r)
{
    return std::string(r.kind == slapi_aft::kNh ? "next hop " : "next-hop group ") + std::to_string(r.id) +
           " of AFT VRF id 0x" + hex(r.vrf);
}

// A link-local IPv6 next hop names no link by itself.
bool needs_interface(const hop &h)
{
    return g_afi == 2 && h.addr[0] == 0xfe && (h.addr[1] & 0xc0) == 0x80 && !h.ifindex;
}
}  // namespace

bool resolve_legs(const nsock &s, const std::vector<leg> &legs, std::vector<hop> *out, std::string *why,
                  bool *unknown)
{
    out->clear();
    *unknown = false;
    auto nh_hop = [&](const aft_ref &ref, uint32_t weight) {
        auto it = g_aft_nh.find(ref);
        if (it == g_aft_nh.end()) {
            *why = ref_text(ref) + " is not known to forwarding";
            *unknown = true;
            return false;
        }
        const slapi_aft::Nh &n = it->second;
        if (n.afi != g_afi) {
            *why = ref_text(ref) + " has no address of the route's family";
            return false;
        }
        if (n.encap) {
            *why = ref_text(ref) + " encapsulates (IP in IP), which this forwarding does not program";
            return false;
        }
        if (!n.labels.empty() && (!mpls_here() || n.labels.size() > FIB_UPD_MAX_LABELS)) {
            *why = ref_text(ref) + " pushes MPLS labels, which this kernel cannot program (no /proc/sys/net/mpls)";
            return false;
        }
        hop h{};
        memcpy(h.addr, n.addr, 16);
        h.weight = weight;
        h.nlabels = (uint8_t)n.labels.size();
        std::copy(n.labels.begin(), n.labels.end(), h.labels);
        if (!n.intf.empty() && !(h.ifindex = ifindex_named(s, n.intf))) {
            *why = ref_text(ref) + ": interface " + n.intf + " is not in the table's namespace";
            return false;
        }
        out->push_back(h);
        return true;
    };
    for (const leg &l : legs) {
        if (!l.via) {
            out->push_back(l.plain);
            continue;
        }
        if (l.ref.kind == slapi_aft::kNh) {
            if (!nh_hop(l.ref, l.weight))
                return false;
            continue;
        }
        auto g = g_aft_nhg.find(l.ref);
        if (g == g_aft_nhg.end()) {
            *why = ref_text(l.ref) + " is not known to forwarding";
            *unknown = true;
            return false;
        }
        for (const auto &[id, w] : g->second.members)
            if (!nh_hop(aft_ref{slapi_aft::kNh, l.ref.vrf, id}, w))
                return false;
    }
    for (const hop &h : *out) {
        if (needs_interface(h)) {
            *why = "next hop " + addr_text(h.addr) + " is link-local and names no interface";
            return false;
        }
    }
    if (out->empty()) {
        *why = "no next hop";
        return false;
    }
    return true;
}
}  // namespace fibc
