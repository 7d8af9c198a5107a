// Registration of a service and its RPCs with the platform's statistics
// library, the records the daemon fills when the library asks for one RPC
// (FillStatsBag, FreeStatsBag), and the library's entry point
// service_callback. The registrar is a seam for tests; by default it is the
// statistics library itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gnmi/gnmi_stats.h"

namespace tessal {

class StatsRegistrar {
public:
    virtual ~StatsRegistrar() = default;
    // Registers the service and its RPCs; 0 on success.
    virtual int Register(int audit_max, const std::string &service, const std::vector<std::string> &rpcs) = 0;
    virtual void Unregister(const std::string &service) = 0;
};

// Installs the binding (not owned; must outlive every server start), or
// nullptr to remove it (registrations then fail).
void setStatsRegistrar(StatsRegistrar *r);
// The statistics library's binding, installed at start.
StatsRegistrar &libraryStatsRegistrar();

// Creates the RPCs' audit lists (at most audit_max entries each) and
// registers the service.
void RegisterStats(int audit_max, const std::string &service, const std::vector<std::string> &rpcs);
void UnRegisterStats(const std::string &service);

// "Get" 0, "Set" 1, "Capability" 2, any other name 3.
int ListType(const std::string &rpc);
// Hands the library the RPC's counters and its audit list (copied into
// malloc'ed memory that passes to the library); the library's result.
int FillStatsBag(void *bag, int kind, const gnmi_srv::ServiceStats &st);
// Hands the library an all-zero record so it releases what bag holds.
int FreeStatsBag(void *bag, int kind);

// The statistics library's callback for every registered RPC: name
// "<service>_<rpc>", the library's record, operation 0 fill, 1 release.
int serviceCb(const std::string &name, void *record, uint8_t op);

}  // namespace tessal

extern "C" int service_callback(char *rpc_name, void *record, uint8_t op);
