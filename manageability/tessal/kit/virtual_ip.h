// Virtual source addresses per VRF, filled from the router's configuration
// and read by the gRPC tunnels. One process-wide map guarded by one mutex; a
// stored entry is never changed in place, an update stores a new one.
#pragma once

#include <optional>
#include <string>

namespace tessal {

struct VirtualIPAddressEntry {
    std::string VRFName;
    std::string SrcIPv4;  // "" when not set
    std::string SrcIPv6;
    std::string IfName;
};

void VirtualIPStoreCleanup();
// With clear: empties the store first. Otherwise an empty address keeps the
// VRF's stored one. The interface name is always the argument's.
void AddVirtualIPEntry(const std::string &vrf, const std::string &v4, const std::string &v6,
                       const std::string &ifname, bool clear);
std::optional<VirtualIPAddressEntry> LookupVirtualIPEntry(const std::string &vrf);
// The entry's IPv4 or IPv6 source address; "" without an entry.
std::string SourceIP(const std::string &vrf, bool ipv4);
// VRF name / interface name of some entry whose address of the family is
// set; "" when none is.
std::string LookupVRFEntryByAFType(bool ipv4);
std::string LookupIntfEntryByAFType(bool ipv4);

}  // namespace tessal
