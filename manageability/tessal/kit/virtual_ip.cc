#include "kit/virtual_ip.h"

#include <map>
#include <mutex>

namespace tessal {

namespace {

std::mutex mu;
std::map<std::string, VirtualIPAddressEntry> &store()  // guarded by mu
{
    static auto *m = new std::map<std::string, VirtualIPAddressEntry>();
    return *m;
}

const VirtualIPAddressEntry *by_af_locked(bool ipv4)
{
    for (auto &kv : store())
        if (!(ipv4 ? kv.second.SrcIPv4 : kv.second.SrcIPv6).empty())
            return &kv.second;
    return nullptr;
}

}  // namespace

void VirtualIPStoreCleanup()
{
    std::lock_guard<std::mutex> g(mu);
    store().clear();
}

void AddVirtualIPEntry(const std::string &vrf, const std::string &v4, const std::string &v6,
                       const std::string &ifname, bool clear)
{
    std::lock_guard<std::mutex> g(mu);
    VirtualIPAddressEntry e{vrf, v4, v6, ifname};
    if (clear) {
        store().clear();
    } else if (auto it = store().find(vrf); it != store().end()) {
        if (e.SrcIPv4.empty())
            e.SrcIPv4 = it->second.SrcIPv4;
        if (e.SrcIPv6.empty())
            e.SrcIPv6 = it->second.SrcIPv6;
    }
    store()[vrf] = e;
}

std::optional<VirtualIPAddressEntry> LookupVirtualIPEntry(const std::string &vrf)
{
    std::lock_guard<std::mutex> g(mu);
    auto it = store().find(vrf);
    if (it == store().end())
        return std::nullopt;
    return it->second;
}

std::string SourceIP(const std::string &vrf, bool ipv4)
{
    auto e = LookupVirtualIPEntry(vrf);
    if (!e)
        return "";
    return ipv4 ? e->SrcIPv4 : e->SrcIPv6;
}

std::string LookupVRFEntryByAFType(bool ipv4)
{
    std::lock_guard<std::mutex> g(mu);
    const VirtualIPAddressEntry *e = by_af_locked(ipv4);
    return e ? e->VRFName : "";
}

std::string LookupIntfEntryByAFType(bool ipv4)
{
    std::lock_guard<std::mutex> g(mu);
    const VirtualIPAddressEntry *e = by_af_locked(ipv4);
    return e ? e->IfName : "";
}

}  // namespace tessal
