#include "gnoi/gnoi_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kit/tessallog.h"

namespace tessal::gnoi {

gnoiStatisCounter &gnoiStatis()
{
    static gnoiStatisCounter *c = new gnoiStatisCounter();  // lives as long as the process
    return *c;
}

namespace {

struct Summary {
    uint64_t Requests = 0, Unauthenticated = 0, PermissionDenied = 0, ResourceExhausted = 0, Unavailable = 0,
             InvalidArg = 0, Internal = 0, Aborted = 0, Unimplemented = 0, Responses = 0;
};

char *summary_json(const Summary &s)
{
    char buf[512];
    snprintf(buf, sizeof buf,
             "{\"Requests\":%llu,\"Unauthenticated\":%llu,\"PermissionDenied\":%llu,\"ResourceExhausted\":%llu,"
             "\"Unavailable\":%llu,\"InvalidArg\":%llu,\"Internal\":%llu,\"Aborted\":%llu,\"Unimplemented\":%llu,"
             "\"Responses\":%llu}",
             (unsigned long long)s.Requests, (unsigned long long)s.Unauthenticated,
             (unsigned long long)s.PermissionDenied, (unsigned long long)s.ResourceExhausted,
             (unsigned long long)s.Unavailable, (unsigned long long)s.InvalidArg, (unsigned long long)s.Internal,
             (unsigned long long)s.Aborted, (unsigned long long)s.Unimplemented, (unsigned long long)s.Responses);
    return strdup(buf);
}

template <class T>
void zero(T &g)
{
    // Every member is a std::atomic<uint64_t>.
    auto *p = reinterpret_cast<std::atomic<uint64_t> *>(&g);
    for (size_t i = 0; i < sizeof(T) / sizeof(std::atomic<uint64_t>); i++)
        p[i].store(0);
}

}  // namespace

#define CP_COMMON(P, G) \
    r->P##Requests = G.Requests; \
    r->P##Unauthenticated = G.Unauthenticated; \
    r->P##InvalidArg = G.InvalidArg; \
    r->P##Internal = G.Internal
#define CP_C(P, G) \
    CP_COMMON(P, G); \
    r->P##PermissionDenied = G.PermissionDenied; \
    r->P##ResourceExhausted = G.ResourceExhausted; \
    r->P##Unavailable = G.Unavailable; \
    r->P##Aborted = G.Aborted; \
    r->P##Responses = G.Responses
#define CP_A(P, G) \
    CP_C(P, G); \
    r->P##Unimplemented = G.Unimplemented
#define CP_B(P, G) \
    CP_COMMON(P, G); \
    r->P##FailedPrecondition = G.FailedPrecondition; \
    r->P##Aborted = G.Aborted; \
    r->P##Responses = G.Responses
#define CP_F(P, G) \
    CP_COMMON(P, G); \
    r->P##FailedPrecondition = G.FailedPrecondition; \
    r->P##Responses = G.Responses
#define CP_E(P, G) \
    CP_F(P, G); \
    r->P##ResourceExhausted = G.ResourceExhausted
#define SUM_C(P) \
    Summary{r->P##Requests, r->P##Unauthenticated, r->P##PermissionDenied, r->P##ResourceExhausted, \
            r->P##Unavailable, r->P##InvalidArg, r->P##Internal, r->P##Aborted, 0, r->P##Responses}
#define SUM_A(P) \
    Summary{r->P##Requests, r->P##Unauthenticated, r->P##PermissionDenied, r->P##ResourceExhausted, \
            r->P##Unavailable, r->P##InvalidArg, r->P##Internal, r->P##Aborted, r->P##Unimplemented, r->P##Responses}
#define SUM_D(P) \
    Summary{r->P##Request, r->P##Unauthenticated, 0, r->P##ResourceExhausted, 0, r->P##InvalidArg, \
            r->P##Internal, 0, 0, r->P##Response}

gnoiOSStatistics &gnoiOSStatis()
{
    static gnoiOSStatistics *s = new gnoiOSStatistics();  // lives as long as the process
    return *s;
}

tessald_gnoi_statistic_t *tessald_gnoi_statistics_get_go()
{
    auto *r = static_cast<tessald_gnoi_statistic_t *>(calloc(1, sizeof(tessald_gnoi_statistic_t)));
    if (!r)
        return nullptr;
    gnoiStatisCounter &c = gnoiStatis();
    CP_A(setpkg, c.setpkg);
    CP_A(reboot, c.reboot);
    CP_A(rebootsts, c.rebootsts);
    CP_A(fileget, c.fileget);
    CP_A(filerem, c.filerem);
    CP_B(certInstall, c.installRequest);
    CP_B(certRotate, c.rotateRequest);
    CP_B(certGetCert, c.getCertsRequest);
    CP_B(certRevoke, c.revokeRequest);
    CP_B(certCanGenCSR, c.canGenerateCSR);
    CP_C(fileput, c.fileput);
    CP_C(traceroute, c.traceroute);
    CP_C(time, c.time);
    CP_C(ping, c.ping);
    CP_C(scp, c.scp);
    CP_C(transferToRemote, c.transferToRemote);
    CP_A(filestat, c.filestat);
    CP_C(setloopback, c.setloopback);
    CP_C(getloopback, c.getloopback);
    r->clearIntrfcCountersRequest = c.clearIntrfcCounters.Requests;
    r->clearIntrfcCountersInvalidArg = c.clearIntrfcCounters.InvalidArg;
    r->clearIntrfcCountersInternal = c.clearIntrfcCounters.Internal;
    r->clearIntrfcCountersUnauthenticated = c.clearIntrfcCounters.Unauthenticated;
    r->clearIntrfcCountersResourceExhausted = c.clearIntrfcCounters.ResourceExhausted;
    r->clearIntrfcCountersResponse = c.clearIntrfcCounters.Responses;
    r->clearBgpNeighborRequest = c.clearBgpNeighborRequest;
    r->clearBgpNeighborInvalidArg = c.clearBgpNeighborInvalidArg;
    r->clearBgpNeighborInternal = c.clearBgpNeighborInternal;
    r->clearBgpNeighborUnauthenticated = c.clearBgpNeighborUnauthenticated;
    r->clearBgpNeighborResourceExhausted = c.clearBgpNeighborResourceExhausted;
    r->clearBgpNeighborResponse = c.clearBgpNeighborResponse;
    CP_C(clearlldp, c.clearlldp);
    CP_E(bertStartBert, c.bertStartBert);
    CP_E(bertStopBert, c.bertStopBert);
    CP_E(bertGetResults, c.bertGetResults);
    CP_E(loadCertBundle, c.loadCertBundle);
    CP_E(MPLSPing, c.MPLSPing);
    CP_E(killProcess, c.killProcess);
    CP_E(cancelReboot, c.cancelReboot);
    CP_F(factoryResetStart, c.factoryResetStart);
    CP_E(MPLSClearLSP, c.MPLSClearLSP);
    CP_E(MPLSClearLSPCounters, c.MPLSClearLSPCounters);

    r->setpkgjson = summary_json(SUM_A(setpkg));
    r->rebootjson = summary_json(SUM_A(reboot));
    r->rebootstsjson = summary_json(SUM_A(rebootsts));
    r->filegetjson = summary_json(SUM_A(fileget));
    r->fileremjson = summary_json(SUM_A(filerem));
    r->traceroutejson = summary_json(SUM_C(traceroute));
    r->timejson = summary_json(SUM_C(time));
    r->pingjson = summary_json(SUM_C(ping));
    r->fileputjson = summary_json(SUM_C(fileput));
    r->scpjson = summary_json(SUM_C(scp));
    r->transferToRemotejson = summary_json(SUM_C(transferToRemote));
    r->filestatjson = summary_json(SUM_A(filestat));
    r->setLoopbackjson = summary_json(SUM_C(setloopback));
    r->getLoopbackjson = summary_json(SUM_C(getloopback));
    r->clearIntrfcCountersjson = summary_json(SUM_D(clearIntrfcCounters));
    r->clearBgpNeighborjson = summary_json(SUM_D(clearBgpNeighbor));
    r->clearlldpjson = summary_json(SUM_C(clearlldp));
    gnoiOSStatistics &os = gnoiOSStatis();
#define TESSALD_GNOI_OS_COPY(type, name) r->name = static_cast<type>(os.name.load());
    TESSALD_GNOI_OS_FIELDS(TESSALD_GNOI_OS_COPY)
#undef TESSALD_GNOI_OS_COPY
    return r;
}

int tessald_gnoi_clear_statis_go()
{
    gnoiStatisCounter &c = gnoiStatis();
    for (gnoiFlatStatistics *g : {&c.setpkg, &c.reboot, &c.rebootsts, &c.fileget, &c.filerem, &c.fileput,
                                  &c.traceroute, &c.time, &c.ping, &c.scp, &c.transferToRemote, &c.filestat,
                                  &c.setloopback, &c.getloopback, &c.clearlldp, &c.clearIntrfcCounters})
        zero(*g);
    for (gnoiDefStatistics *g :
         {&c.killProcess, &c.cancelReboot, &c.rotateRequest, &c.installRequest, &c.getCertsRequest, &c.revokeRequest,
          &c.canGenerateCSR, &c.loadCertBundle, &c.bertStartBert, &c.bertStopBert, &c.bertGetResults, &c.MPLSPing,
          &c.factoryResetStart, &c.MPLSClearLSP, &c.MPLSClearLSPCounters})
        zero(*g);
    for (std::atomic<uint64_t> *v : {&c.clearBgpNeighborRequest, &c.clearBgpNeighborResponse,
                                     &c.clearBgpNeighborInvalidArg, &c.clearBgpNeighborInternal,
                                     &c.clearBgpNeighborUnauthenticated, &c.clearBgpNeighborResourceExhausted})
        v->store(0);
    gnoiOSStatistics &os = gnoiOSStatis();
#define TESSALD_GNOI_OS_ZERO(type, name) os.name.store(0);
    TESSALD_GNOI_OS_FIELDS(TESSALD_GNOI_OS_ZERO)
#undef TESSALD_GNOI_OS_ZERO
    tessalLogInfo("%s", "Cleared gnoi statistics\n");
    return 0;
}

}  // namespace tessal::gnoi

extern "C" tessald_gnoi_statistic_t *tessald_gnoi_statistics_get_c(void)
{
    return tessal::gnoi::tessald_gnoi_statistics_get_go();
}

extern "C" int tessald_gnoi_clear_statis_c(void)
{
    return tessal::gnoi::tessald_gnoi_clear_statis_go();
}

extern "C" void tessald_gnoi_statistic_free(tessald_gnoi_statistic_t *r)
{
    if (!r)
        return;
#define TESSALD_GNOI_FREE(name) free(r->name);
    TESSALD_GNOI_JSON_FIELDS(TESSALD_GNOI_FREE)
#undef TESSALD_GNOI_FREE
    free(r);
}
