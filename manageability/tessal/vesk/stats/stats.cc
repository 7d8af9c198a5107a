#include "vesk/stats/stats.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kit/stats/stats.h"
#include "kit/tessallog.h"
#include "mgmt_stats.h"

extern "C" uint32_t gnmi_service_cb(const char *name, void *record, uint8_t op);

namespace tessal {

namespace {

char *copyText(const std::string &s)
{
    char *p = strdup(s.c_str());
    if (!p) {
        tessalLogError("%s", "out of memory for a statistics text");
        abort();
    }
    return p;
}

class LibraryRegistrar final : public StatsRegistrar {
public:
    int Register(int, const std::string &service, const std::vector<std::string> &rpcs) override
    {
        size_t n = std::min<size_t>(rpcs.size(), 255);
        struct stats *s = init_service(static_cast<int>(n));
        if (!s)
            return -1;
        s->service_name = copyText(service);
        for (size_t i = 0; i < n; i++) {
            s->rpcs[i].rpc_name = copyText(rpcs[i]);
            s->rpcs[i].callback_fn = service_callback;
        }
        int rc = register_service(s);
        if (rc != 0)
            free_service(s);
        return rc;
    }
    void Unregister(const std::string &service) override
    {
        if (struct stats *s = unregister_service(service.c_str()))
            free_service(s);
    }
};

LibraryRegistrar g_library;
std::atomic<StatsRegistrar *> registrar{&g_library};

// The gNMI counters are handed over through FillStatsBag with the request
// kind in place of the statistics callback's argument.
int fillFromGnmi(void *bag, void *arg, const gnmi_srv::ServiceStats &st)
{
    return FillStatsBag(bag, static_cast<int>(reinterpret_cast<intptr_t>(arg)), st);
}

const bool g_hooked = [] {
    gnmi_srv::setFillStatsBag(fillFromGnmi);
    return true;
}();

}  // namespace

StatsRegistrar &libraryStatsRegistrar()
{
    return g_library;
}

void setStatsRegistrar(StatsRegistrar *r)
{
    registrar.store(r);
}

void RegisterStats(int audit_max, const std::string &service, const std::vector<std::string> &rpcs)
{
    for (const std::string &rpc : rpcs)
        stats::AddEntry(rpc, audit_max);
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

int ListType(const std::string &rpc)
{
    return rpc == "Get" ? 0 : rpc == "Set" ? 1 : rpc == "Capability" ? 2 : 3;
}

int FillStatsBag(void *bag, int kind, const gnmi_srv::ServiceStats &st)
{
    (void)g_hooked;
    if (!bag)
        return EINVAL;
    tessald_service_stats_t rec{};
    rec.common_service_stats = st.c;
    logger().Println({"Trying to fill audit bag "});
    stats::AuditList a = stats::GetAuditStats(st.rpc);
    if (a.found && !a.entries.empty()) {
        size_t n = a.entries.size();
        auto *u = static_cast<tessald_user_info_t *>(calloc(n, sizeof(tessald_user_info_t)));
        if (!u) {
            tessalLogError("%s", "out of memory for the audit records");
            abort();
        }
        for (size_t i = 0; i < n; i++) {
            const stats::AuditStats &e = a.entries[i];
            u[i].username = copyText(e.Username);
            u[i].clientIPAddress = copyText(e.ClientIPAddress);
            u[i].addressType = copyText(e.AddressType);
            u[i].portNum = static_cast<int32_t>(e.PortNum);
            u[i].authenticated = static_cast<int32_t>(e.Authenticated);
        }
        rec.audit_service_stats.user_info = u;
        rec.audit_service_stats.length = static_cast<int32_t>(n);
    }
    logger().Println({"Trying to fill health bag type"});
    rec.tessald_service_rpc_type = ListType(st.rpc);
    return stats_service_cb(rec, bag, kind);
}

int FreeStatsBag(void *bag, int kind)
{
    tessald_service_stats_t zero{};
    return stats_service_cb(zero, bag, kind);
}

int serviceCb(const std::string &name, void *record, uint8_t op)
{
    tessalLogInfo("service stats callback for %s", name.c_str());
    if (op == 1)
        return FreeStatsBag(record, 1);
    if (name.size() < 4 || name.compare(0, 4, "GNMI") != 0)
        return -1;
    gnmi_service_cb(name.c_str(), record, op);
    return gnmi_srv::gnmiServiceCb(name, record, reinterpret_cast<void *>(static_cast<intptr_t>(op)));
}

}  // namespace tessal

extern "C" int service_callback(char *rpc_name, void *record, uint8_t op)
{
    return tessal::serviceCb(rpc_name ? rpc_name : "", record, op);
}
