// Registration of a service and its RPCs with the platform's statistics
// library. The statistics component installs the library binding; until it
// does, a registration is reported as failed.
#pragma once

#include <string>
#include <vector>

namespace tessal {

class StatsRegistrar {
public:
    virtual ~StatsRegistrar() = default;
    // Creates the RPCs' audit lists (at most audit_max entries each) and
    // registers the service; 0 on success.
    virtual int Register(int audit_max, const std::string &service, const std::vector<std::string> &rpcs) = 0;
    virtual void Unregister(const std::string &service) = 0;
};

// Installs the binding (not owned; must outlive every server start), or
// nullptr to remove it.
void setStatsRegistrar(StatsRegistrar *r);

void RegisterStats(int audit_max, const std::string &service, const std::vector<std::string> &rpcs);
void UnRegisterStats(const std::string &service);

}  // namespace tessal
