/*
 * Keeps one set of atomic counters per RPC and turns them into plain records for two readers.
 * Finished calls enter through countOutcome, which bumps a counter in the set that counters()
 * picks. The C entry point copies all three sets into one heap record, while gnmiServiceCb copies
 * the set named by a service string and passes it to an installed hook. No lock is involved, so
 * updates, reads and clearing may overlap.
 */
#include "gnmi/gnmi_stats.h"

#include <cstdlib>

#include "kit/tessallog.h"

namespace tessal::gnmi_srv {

namespace {

Counters capC, getC, setC;
std::atomic<FillStatsBagFn> fillBag{nullptr};

// Loads each counter separately, so a copy taken while calls are ending can mix values from
// slightly different moments.
tessald_common_stats_t common(const Counters &c)
{
    tessald_common_stats_t s{};
    s.requests = c.requests.load();
    s.responses = c.responses.load();
    s.unauthenticated = c.unauthenticated.load();
    s.permissionDenied = c.permissionDenied.load();
    s.resourceExhausted = c.resourceExhausted.load();
    s.unavailable = c.unavailable.load();
    s.unimplemented = c.unimplemented.load();
    s.invalidArg = c.invalidArg.load();
    s.internal = c.internal.load();
    s.aborted = c.aborted.load();
    s.notFound = c.notFound.load();
    return s;
}

void zero(Counters &c)
{
    // The list is written out by hand: a counter added to Counters must be added here too, or a
    // clear leaves it standing.
    for (auto *a : {&c.requests, &c.responses, &c.unauthenticated, &c.permissionDenied, &c.resourceExhausted,
                    &c.unavailable, &c.unimplemented, &c.invalidArg, &c.internal, &c.aborted, &c.notFound,
                    &c.configRequests, &c.stateRequests, &c.operationalRequests, &c.configResponses,
                    &c.stateResponses, &c.operationalResponses, &c.deletePaths, &c.replacePaths, &c.updatePaths})
        a->store(0);
}

}  // namespace

Counters &counters(Rpc r)
{
    return r == Rpc::Capability ? capC : r == Rpc::Get ? getC : setC;
}

// Adds to responses or to at most one error counter; requests is not touched here.
void countOutcome(Rpc r, const grpc::Status &s)
{
    Counters &c = counters(r);
    if (s.ok()) {
        c.responses++;
        return;
    }
    tessalLogError("%s", s.error_message().c_str());
    // Stays null for a code this RPC doesn't keep: NOT_FOUND on a Get is logged above but changes
    // no counter.
    std::atomic<uint64_t> *w = nullptr;
    switch (s.error_code()) {
    case grpc::StatusCode::UNAUTHENTICATED: w = &c.unauthenticated; break;
    case grpc::StatusCode::RESOURCE_EXHAUSTED: w = &c.resourceExhausted; break;
    case grpc::StatusCode::UNAVAILABLE: w = &c.unavailable; break;
    case grpc::StatusCode::INTERNAL: w = &c.internal; break;
    case grpc::StatusCode::NOT_FOUND: w = r == Rpc::Capability ? &c.notFound : nullptr; break;
    case grpc::StatusCode::PERMISSION_DENIED: w = r != Rpc::Capability ? &c.permissionDenied : nullptr; break;
    case grpc::StatusCode::INVALID_ARGUMENT: w = r != Rpc::Capability ? &c.invalidArg : nullptr; break;
    case grpc::StatusCode::ABORTED: w = r != Rpc::Capability ? &c.aborted : nullptr; break;
    case grpc::StatusCode::UNIMPLEMENTED: w = r == Rpc::Get ? &c.unimplemented : nullptr; break;
    default: break;
    }
    if (w)
        (*w)++;
}

void setFillStatsBag(FillStatsBagFn fn) { fillBag.store(fn); }

int gnmiServiceCb(const std::string &service, void *bag, void *arg, ServiceStats *out)
{
    size_t us = service.find('_');
    // Exactly one underscore is accepted: "GNMI_Get" yields "Get", while "GNMI" or "GNMI_Get_x"
    // returns with neither out nor the hook touched.
    if (us == std::string::npos || service.find('_', us + 1) != std::string::npos)
        return 0;
    ServiceStats st;
    st.rpc = service.substr(us + 1);
    // An unknown name after the underscore skips this block, yet still goes out below with all
    // counters zero.
    if (st.rpc == "Capability" || st.rpc == "Get" || st.rpc == "Set") {
        Rpc r = st.rpc == "Capability" ? Rpc::Capability : st.rpc == "Get" ? Rpc::Get : Rpc::Set;
        st.c = common(counters(r));
        // Each RPC reports only the counters it keeps.
        if (r == Rpc::Capability)
            st.c.permissionDenied = st.c.unimplemented = st.c.invalidArg = st.c.aborted = 0;
        else
            st.c.notFound = 0;
        if (r == Rpc::Set)
            st.c.unimplemented = 0;
    }
    if (out)
        *out = st;
    // Loaded once, so the pointer tested is the one called even if setFillStatsBag swaps it
    // meanwhile; the hook's result is ignored.
    if (auto fn = fillBag.load())
        fn(bag, arg, st);
    return 0;
}

}  // namespace tessal::gnmi_srv

using namespace tessal::gnmi_srv;

extern "C" tessald_gnmi_statistic_t *tessald_gnmi_statistics_get_go(void)
{
    auto *r = static_cast<tessald_gnmi_statistic_t *>(calloc(1, sizeof(tessald_gnmi_statistic_t)));
    if (!r)
        abort();  // no record is a fatal error, not an empty answer
    const Counters &g = counters(Rpc::Get), &s = counters(Rpc::Set);
    r->gnmi_get_common_stats = common(g);
    r->gnmi_get_health_stats = {g.configRequests.load(),  g.stateRequests.load(),  g.operationalRequests.load(),
                                g.configResponses.load(), g.stateResponses.load(), g.operationalResponses.load()};
    r->gnmi_set_common_stats = common(s);
    // Filled by position: the order follows the record's fields, update, delete, replace, and not
    // the order in Counters.
    r->gnmi_set_health_stats = {s.updatePaths.load(), s.deletePaths.load(), s.replacePaths.load()};
    r->gnmi_capability_common_stats = common(counters(Rpc::Capability));
    return r;
}

extern "C" void tessald_gnmi_clear_statis_go(void)
{
    for (Rpc r : {Rpc::Capability, Rpc::Get, Rpc::Set})
        zero(counters(r));
    tessalLogInfo("%s", "Cleared gnmi statistics\n");
}
