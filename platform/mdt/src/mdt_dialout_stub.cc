// Dial-out side of the stand-in: destinations from /etc/mdt.conf are asked
// for until they are up; an accepted connection gets one thread that samples
// its path and hands the data to the daemon until the daemon closes it.
// Also the statistics entry point, the readiness notice and the data-store
// path callback.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mdt_api.h"
#include "mdt_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stop {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
};

struct Dest {
    std::string target;
    int64_t req = 0;
    int state = 0;  // 0 idle, 1 asked, 2 up
    Clock::time_point retry{};
    std::shared_ptr<Stop> stop;
};

std::mutex dialout_mu;
std::map<std::string, Dest> dests;           // guarded by dialout_mu
std::map<int64_t, std::string> byReq;        // guarded by dialout_mu
std::vector<std::string> results;            // guarded by dialout_mu
std::atomic<int64_t> nextReq{0};
std::atomic<mdt_conn_establish_fn> establishFn{nullptr};
std::atomic<mdt_dialout_send_fn> sendFn{nullptr};
std::atomic<mdt_dialout_close_vrf_fn> closeVrfFn{nullptr};
std::atomic<mdt_stats_collect_fn> statsFn{nullptr};
std::once_flag pollerStarted;

std::string get(std::map<std::string, std::string> &c, const std::string &k, const std::string &d = "")
{
    auto it = c.find(k);
    return it == c.end() ? d : it->second;
}

void markIdle(const std::string &name, int64_t req)
{
    std::lock_guard<std::mutex> g(dialout_mu);
    auto it = dests.find(name);
    if (it != dests.end() && it->second.req == req) {
        it->second.state = 0;
        it->second.retry = Clock::now() + std::chrono::seconds(2);
    }
}

void session(std::string name, int64_t req, int64_t chan, std::shared_ptr<Stop> st)
{
    auto c = mdt_stub::conf();
    std::string path = get(c, "dialout." + name + ".path");
    long ms = std::atol(get(c, "dialout." + name + ".interval_ms", "500").c_str());
    for (;;) {
        std::string data = path.empty() ? std::string() : mdt_stub::sample_path(path);
        mdt_dialout_send_fn fn = sendFn.load();
        int rc = fn ? fn(static_cast<uint64_t>(chan), data.data(), static_cast<uint32_t>(data.size()), 0) : 15;
        if (rc == 15 || rc == 16)
            break;
        std::unique_lock<std::mutex> g(st->mu);
        if (st->cv.wait_for(g, std::chrono::milliseconds(ms > 0 ? ms : 500), [&] { return st->stop; }))
            break;
    }
    markIdle(name, req);
}

void poller()
{
    std::string lastCloseVrf;
    for (;;) {
        auto c = mdt_stub::conf();
        std::string cv = get(c, "close_vrf");
        if (!cv.empty() && cv != lastCloseVrf) {
            if (auto fn = closeVrfFn.load())
                fn(cv.c_str());
        }
        lastCloseVrf = cv;
        struct Ask {
            std::string name, target;
            int64_t req;
        };
        std::vector<Ask> asks;
        {
            std::lock_guard<std::mutex> g(dialout_mu);
            for (auto &[k, v] : c) {
                if (k.rfind("dialout.", 0) != 0 || k.find('.', 8) != std::string::npos)
                    continue;
                std::string name = k.substr(8);
                Dest &d = dests[name];
                if (d.state != 0 || Clock::now() < d.retry)
                    continue;
                d.target = v;
                d.req = ++nextReq;
                d.state = 1;
                byReq[d.req] = name;
                asks.push_back({name, v, d.req});
            }
        }
        for (const Ask &a : asks) {
            std::string p = "dialout." + a.name + ".";
            mdt_conn_establish_fn fn = establishFn.load();
            if (fn)
                fn(static_cast<uint64_t>(a.req), static_cast<uint64_t>(a.req), get(c, p + "tls") == "1",
                   a.target.c_str(), get(c, p + "host").c_str(), get(c, p + "domain").c_str(), 1,
                   std::atoi(get(c, p + "type", "0").c_str()), get(c, p + "compression").c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

}  // namespace

extern "C" {

int mdt_conn_grpc_init_go(mdt_conn_establish_fn establish, mdt_dialout_send_fn send, mdt_dialout_close_fn,
                          mdt_dialout_close_vrf_fn close_vrf)
{
    establishFn.store(establish);
    sendFn.store(send);
    closeVrfFn.store(close_vrf);
    std::call_once(pollerStarted, [] { std::thread(poller).detach(); });
    return 0;
}

int mdt_conn_grpc_establish_done(int64_t req_id, int32_t status, int64_t chan_id)
{
    std::string name;
    std::shared_ptr<Stop> st;
    {
        std::lock_guard<std::mutex> g(dialout_mu);
        results.push_back(std::to_string(req_id) + " " + std::to_string(status) + " " + std::to_string(chan_id));
        auto it = byReq.find(req_id);
        if (it == byReq.end())
            return 1;
        name = it->second;
        Dest &d = dests[name];
        if (d.req != req_id)
            return 1;
        if (status != 0) {
            d.state = 0;
            d.retry = Clock::now() + std::chrono::seconds(2);
            return 0;
        }
        d.state = 2;
        d.stop = st = std::make_shared<Stop>();
    }
    fprintf(stdout, "mdt: dial-out %s up, req %lld, chan %lld\n", name.c_str(), static_cast<long long>(req_id),
            static_cast<long long>(chan_id));
    fflush(stdout);
    std::thread(session, name, req_id, chan_id, st).detach();
    return 0;
}

int mdt_sub_grpc_conn_client_close(int64_t req_id)
{
    std::shared_ptr<Stop> st;
    {
        std::lock_guard<std::mutex> g(dialout_mu);
        auto it = byReq.find(req_id);
        if (it == byReq.end())
            return 1;
        auto d = dests.find(it->second);
        if (d == dests.end() || d->second.req != req_id || !d->second.stop)
            return 1;
        st = d->second.stop;
    }
    std::lock_guard<std::mutex> g(st->mu);
    st->stop = true;
    st->cv.notify_all();
    return 0;
}

int mdt_sub_grpc_conn_client_resume(int64_t) { return 0; }

int mdt_go_stats_collect_init(mdt_stats_collect_fn fn)
{
    statsFn.store(fn);
    return 0;
}

int mdt_sub_set_yfed_ready(void)
{
    mdt_go_trace_info("stand-in: front end marked ready");
    return 0;
}

void mdt_sub_add_dravo_path_cb(const char *path)
{
    std::string t = std::string("stand-in: data-store path ") + (path ? path : "");
    mdt_go_trace_info(t.c_str());
}

int mdt_stub_dialout_results(char *buf, uint32_t len)
{
    std::string all;
    {
        std::lock_guard<std::mutex> g(dialout_mu);
        for (const std::string &r : results)
            all += r + "\n";
    }
    if (!buf || len == 0)
        return static_cast<int>(all.size());
    size_t n = std::min<size_t>(all.size(), len - 1);
    memcpy(buf, all.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

int mdt_stub_collect_stats(uint64_t type, uint64_t *words, uint32_t max_records)
{
    mdt_stats_collect_fn fn = statsFn.load();
    if (!fn)
        return -1;
    uint32_t count = 0;
    void *recs = nullptr;
    fn(type, &count, &recs);
    uint32_t n = count < max_records ? count : max_records;
    if (recs && words)
        memcpy(words, recs, static_cast<size_t>(n) * 40);
    free(recs);
    return static_cast<int>(count);
}
}
