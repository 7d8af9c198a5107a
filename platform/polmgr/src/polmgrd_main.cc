// polmgrd: the policy-manager stand-in. It follows the change notices of
// the native policy-manager and interface-configuration trees committed
// below "/cfg/gl/yang/" and keeps the records the QoS mapping reads: each
// qos policy map and class map as an encoded record below
// "/cfg/gl/policymgr/", each interface's service policies below
// "/cfg/if/act/". It applies nothing to any data plane.
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "polmgr_store.h"

namespace {

// What the notice thread hands to the main loop, in delivery order.
struct Event {
    polmgr::Touched touched;
    bool is_sync = false;
    std::string token;
};

std::mutex &g_mu = *new std::mutex;
std::condition_variable &g_cv = *new std::condition_variable;
std::deque<Event> &g_events = *new std::deque<Event>;

void on_notice(dravo_conn_t, void *, const dravo_notif_t *ev)
{
    Event e;
    std::string path = ev->path ? ev->path : "";
    if (path == polmgr::kSyncAsk) {
        if (!ev->value[1] || ev->type != DRAVO_ITEM_DATATYPE_STRING)
            return;
        e.is_sync = true;
        e.token.assign(static_cast<const char *>(ev->value[1]), strnlen(static_cast<const char *>(ev->value[1]), ev->len[1]));
    } else if (!polmgr::touched_by(path, &e.touched)) {
        return;
    }
    std::lock_guard<std::mutex> g(g_mu);
    g_events.push_back(std::move(e));
    g_cv.notify_one();
}

void merge(polmgr::Touched *into, const polmgr::Touched &t)
{
    into->all_pmaps |= t.all_pmaps;
    into->all_cmaps |= t.all_cmaps;
    into->all_intfs |= t.all_intfs;
    into->pmaps.insert(t.pmaps.begin(), t.pmaps.end());
    into->cmaps.insert(t.cmaps.begin(), t.cmaps.end());
    into->intfs.insert(t.intfs.begin(), t.intfs.end());
}

// True when every record of the touched objects is written.
bool run_sync(const polmgr::Conns &c, const polmgr::Touched &t)
{
    std::vector<std::string> errors;
    zumet s = polmgr::sync(c, t, &errors);
    for (const std::string &e : errors)
        fprintf(stderr, "polmgrd: %s\n", e.c_str());
    if (s != 0)
        fprintf(stderr, "polmgrd: records not written: %s\n", dravo_strerror(s));
    return s == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        const bool help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
        fputs("usage: polmgrd\n"
              "  policy-manager stand-in: keeps the qos policy maps, class maps and service policies\n"
              "  of the native trees committed below /cfg/gl/yang/ as records for the QoS mapping\n",
              help ? stdout : stderr);
        return help ? 0 : 2;
    }
    setvbuf(stderr, nullptr, _IOLBF, 0);
    zumet s = bag_register_all_policymgr_bags();
    if (s != 0) {
        fprintf(stderr, "polmgrd: record descriptions not registered: %s\n", zumet_strerror(s));
        return 1;
    }
    polmgr::Conns c;
    dravo_conn_t yang = nullptr;
    if ((s = c.bind()) != 0 || (s = _dravo_bind(&yang, "/cfg/gl/yang/", DRAVO_BIND_OPTION_READ)) != 0) {
        fprintf(stderr, "polmgrd: data store not bound: %s\n", dravo_strerror(s));
        return 1;
    }
    dravo_reg_t reg = 0;
    s = dravo_register_notification(yang, "(policy-manager|interface-configurations|\\.polmgrd)(/.*)?",
                                    DRAVO_EVENT_CREATE | DRAVO_EVENT_SET | DRAVO_EVENT_DELETE, 0, on_notice,
                                    nullptr, 0, nullptr, 0, &reg);
    if (s != 0) {
        fprintf(stderr, "polmgrd: change notices not registered: %s\n", dravo_strerror(s));
        return 1;
    }
    // What was committed before the notices were asked for.
    polmgr::Touched everything;
    everything.all_pmaps = everything.all_cmaps = everything.all_intfs = true;
    // What could not be written is tried again with the next change.
    polmgr::Touched retry;
    bool owed = !run_sync(c, everything);
    if (owed)
        retry = everything;
    fprintf(stderr, "polmgrd: ready (a stand-in: records are kept, nothing is applied)\n");
    for (;;) {
        std::deque<Event> batch;
        {
            std::unique_lock<std::mutex> lk(g_mu);
            g_cv.wait(lk, [] { return !g_events.empty(); });
            batch.swap(g_events);
        }
        polmgr::Touched t = retry;
        bool any = owed;
        retry = polmgr::Touched();
        owed = false;
        for (const Event &e : batch) {
            if (!e.is_sync) {
                merge(&t, e.touched);
                any = true;
                continue;
            }
            // Everything delivered before the token is kept before it is
            // answered; a failed write leaves the token unanswered.
            if (any && !run_sync(c, t)) {
                fprintf(stderr, "polmgrd: sync %s not answered: records not written\n", e.token.c_str());
                continue;
            }
            t = polmgr::Touched();
            any = false;
            s = dravo_item_set(c.pol, polmgr::kSyncDone, DRAVO_ITEM_DATATYPE_STRING, e.token.c_str(),
                               (uint32_t)e.token.size() + 1, 0);
            if (s != 0)
                fprintf(stderr, "polmgrd: sync not answered: %s\n", dravo_strerror(s));
        }
        if (any && !run_sync(c, t)) {
            retry = t;
            owed = true;
        }
    }
}
