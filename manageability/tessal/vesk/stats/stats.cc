#include "vesk/stats/stats.h"

#include <atomic>

#include "tessallog/tessallog.h"

namespace tessal {

namespace {
std::atomic<StatsRegistrar *> registrar{nullptr};
}

void setStatsRegistrar(StatsRegistrar *r)
{
    registrar.store(r);
}

void RegisterStats(int audit_max, const std::string &service, const std::vector<std::string> &rpcs)
{
    logger().Println({"Register ", service, " stats service"});
    StatsRegistrar *r = registrar.load();
    if (!r || r->Register(audit_max, service, rpcs) != 0)
        logger().Println({"Failed to register ", service, " stats service"});
    logger().Println({"Registration done"});
}

void UnRegisterStats(const std::string &service)
{
    if (StatsRegistrar *r = registrar.load())
        r->Unregister(service);
}

}  // namespace tessal
