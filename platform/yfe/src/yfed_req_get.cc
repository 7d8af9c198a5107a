// Gets and actions of the configuration services and gNMI, and their
// replies: chunks sent in order from one reply thread, reads of the whole
// tree in turns, the reply limit (yfed_req.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <cstring>
#include <malloc.h>

#include "yfed_api.h"
#include "yfed_gnmi.h"
#include "yfed_internal.h"
#include "yfed_native.h"
#include "yfed_req.h"
#include "yfed_road.h"
#include "yfed_store.h"

using namespace yfed_req;

namespace yfed_req {
namespace {

// What a read of the whole tree, or one its caller left midway, built is
// freed in pieces that the allocator's arenas keep (hundreds of MB over
// many entries): it goes back to the system once the read's job is over.
struct GiveBackAfter {
    int64_t chan;
    bool whole_tree = false;
    ~GiveBackAfter()
    {
        if (whole_tree || chan_left(chan))
            malloc_trim(0);
    }
};

// Reads of the whole tree running at once in the daemon, of any users:
// one stands in memory at about 150 MB over 50,000 entries, and a user's
// share of the reply threads would hold four. Others wait their turn.
constexpr int kWholeTreeReads = 2;

// The turns taken; never destroyed, as the reply threads are detached.
struct WholeTreeTurns {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
};
WholeTreeTurns &tree_turns = *new WholeTreeTurns();

// A turn to read the whole tree, waited for until the caller left.
class WholeTreeTurn {
public:
    explicit WholeTreeTurn(int64_t chan)
    {
        std::unique_lock<std::mutex> lk(tree_turns.mu);
        // A caller's departure is not signalled here: looked at often.
        while (tree_turns.running >= kWholeTreeReads) {
            if (chan_left(chan))
                return;
            tree_turns.cv.wait_for(lk, std::chrono::milliseconds(20));
        }
        tree_turns.running++;
        held_ = true;
    }
    ~WholeTreeTurn()
    {
        if (!held_)
            return;
        {
            std::lock_guard<std::mutex> lk(tree_turns.mu);
            tree_turns.running--;
        }
        tree_turns.cv.notify_one();
    }
    WholeTreeTurn(const WholeTreeTurn &) = delete;
    WholeTreeTurn &operator=(const WholeTreeTurn &) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false;
};

// The largest gNMI Get answer built, in bytes (0: none).
std::atomic<uint64_t> g_reply_limit{0};

void send_chunks(yfed_get_rsp_cb_t cb, int64_t req, int64_t chan, const std::string &data, const std::string &status,
                 size_t chunk)
{
    if (!status.empty() || data.empty()) {
        cb(req, 1, data.data(), static_cast<uint32_t>(data.size()), status.c_str(), 0, chan);
        return;
    }
    // The caller's queue may have room for one record only: on its own
    // thread, a reply of more chunks would wait for room only it can make.
    if (t_here && data.size() > chunk) {
        push_job(chan, t_user, 0, [=] { send_chunks(cb, req, chan, data, status, chunk); });
        return;
    }
    for (size_t off = 0; off < data.size(); off += chunk) {
        size_t n = std::min(chunk, data.size() - off);
        int last = off + n >= data.size() ? 1 : 0;
        if (cb(req, last, data.data() + off, static_cast<uint32_t>(n), "", 0, chan) != 0)
            return;  // the handler left
    }
}

enum Kind { KConfig, KOper, KAll };

Json oper_tree_locked()
{
    Json t = Json::object();
    std::string err;
    bool ok = false;
    std::string text = read_file(host("/etc/yfed/oper.json"), &ok);
    if (ok && !yfe::parse_json(text, &t, &err))
        t = Json::object();
    if (!t.is_object())
        t = Json::object();
    std::lock_guard<std::mutex> lk(q.mu);
    t["tessa-yfe:front-end"] = {{"sessions", g.sessions.size()}, {"requests-in-progress", q.total},
                                {"requests-served", q.served}};
    return t;
}

zumet get(const char *name, Kind kind, int64_t req, const char *path, const char *user, yfed_get_rsp_cb_t cb,
          int64_t chan, const std::string *gnmi_req = nullptr)
{
    if (!cb)
        return YFED_ERR_INVALID_ARG;
    const Conf c = read_conf();
    const size_t chunk = c.chunk;
    if (refused(c, name))
        return YFED_ERR_INJECTED;
    std::string p = s(path), ns = yfe_error_ns();
    auto greq = gnmi_req ? std::make_shared<const std::string>(*gnmi_req) : nullptr;
    queue(c, name, chan, s(user), [=] {
        // Made first, so it looks last: after the scope's kept trees went.
        GiveBackAfter give_back{chan};
        // A read that its caller left (its deadline passed, or it went)
        // stops at its next step, inside one path's read too.
        yfw::ReadScope scope([chan] { return !chan_left(chan); });
        Json preq;
        std::string err;
        if (!p.empty() && !yfe::parse_json(p, &preq, &err)) {
            send_chunks(cb, req, chan, "", yfe::error_body(ns, "malformed-message", "Invalid path: " + err), chunk);
            return;
        }
        std::string native, native_err;
        if (kind == KOper && !greq && !p.empty() && yfe::native_get(ns, preq, &native, &native_err)) {
            send_chunks(cb, req, chan, native, native_err, chunk);
            return;
        }
        // Reads run side by side; a commit waits for them and they for it.
        // Only the first read loads the tree, alone.
        std::shared_lock<std::shared_mutex> lk(g.mu);
        while (!g.loaded) {
            lk.unlock();
            {
                Writer w;
                load_locked();
            }
            lk.lock();
        }
        std::string lb_if;
        if (kind == KOper && !greq && yfe::loopback_query(preq, &lb_if)) {
            std::string why;
            Json cfg = yfe::Road::get().json_read(g.running, Json{{yfe::kInterfaceCfg, Json::object()}}, false, &why);
            send_chunks(cb, req, chan, why.empty() ? yfe::loopback_reply(lb_if, cfg) : "",
                        why.empty() ? "" : yfe::error_body(ns, why.substr(0, why.find('\n')), why.substr(why.find('\n') + 1)),
                        chunk);
            return;
        }
        // A configuration read walks the running tree in place (under g.mu):
        // a copy per read would cost as much as the tree is large.
        Json built;
        if (kind == KOper) {
            built = oper_tree_locked();
        } else if (kind == KAll) {
            built = g.running;
            Json oper = oper_tree_locked();  // items() must not outlive it
            for (auto &[k, v] : oper.items())
                built[k] = v;
        }
        const Json &tree = kind == KConfig ? g.running : built;
        yfe::Road &road = yfe::Road::get();
        bool state = kind != KConfig;
        if (greq) {
            yfe::GetReq gr;
            if (!yfe::decode_get(*greq, &gr, &err)) {
                send_chunks(cb, req, chan, "", yfe::error_body(ns, "malformed-message", err), chunk);
                return;
            }
            if (std::string bad = road.check_get_schemas(gr); !bad.empty()) {
                send_chunks(cb, req, chan, "", yfe::error_body(ns, "invalid-value", bad.substr(bad.find('\n') + 1)), chunk);
                return;
            }
            std::vector<std::pair<std::string, std::string>> found;
            std::map<std::string, std::string> read_once;  // by the path's bytes
            const uint64_t limit = g_reply_limit.load();
            uint64_t size = 0;
            std::optional<WholeTreeTurn> turn;  // held until the reply went
            for (const yfe::Path &gp : gr.paths) {
                // A caller that left (its deadline passed, or it went) is
                // answered no further.
                if (chan_left(chan))
                    return;
                std::string json, why;
                std::vector<yfe::Elem> elems = road.keyless_as_wildcard(yfe::joined(gr.prefix, gp), gr.prefix.elems.size());
                if (elems.empty() && !turn) {
                    give_back.whole_tree = true;
                    if (!turn.emplace(chan).held())
                        return;
                }
                // Stops once the answer passes the reply limit: what was read
                // goes at once.
                auto too_big = [&](size_t add) {
                    size += add;
                    if (!limit || size <= limit)
                        return false;
                    decltype(found)().swap(found);
                    send_chunks(cb, req, chan, "",
                                yfe::error_body(ns, "resource-denied",
                                                "reply larger than " + std::to_string(limit) + " bytes"),
                                chunk);
                    return true;
                };
                if (yfe::Road::has_wildcard(elems)) {
                    // Each match is an update of its own concrete path.
                    std::vector<std::pair<std::vector<yfe::Elem>, std::string>> got;
                    if (yfe::Road::has_wildcard(gr.prefix.elems)) {
                        why = "invalid-value\nA wildcard in the prefix is not expanded";
                    } else if (road.gnmi_expand(tree, elems, state, gr.type, &got, &why)) {
                        for (auto &[at, j] : got) {
                            std::string path =
                                yfe::encode_path(std::vector<yfe::Elem>(at.begin() + (long)gr.prefix.elems.size(), at.end()));
                            if (too_big(j.size() + path.size()))
                                return;
                            found.emplace_back(std::move(path), std::move(j));
                        }
                        continue;
                    }
                    if (chan_left(chan))
                        return;
                    if (why.empty()) {
                        // One path without data: NOT_FOUND for the request.
                        send_chunks(cb, req, chan, "", "", chunk);
                        return;
                    }
                    send_chunks(cb, req, chan, "",
                                yfe::error_body(ns, why.substr(0, why.find('\n')), why.substr(why.find('\n') + 1)),
                                chunk);
                    return;
                }
                // A path the request names again is answered as read the
                // first time: its data is read once.
                std::string key = yfe::encode_path(elems);
                auto again = read_once.find(key);
                if (again != read_once.end()) {
                    if (too_big(again->second.size() + gp.raw.size()))
                        return;
                    found.emplace_back(gp.raw, again->second);
                } else if (road.gnmi_read(tree, elems, state, &json, &why, gr.type)) {
                    if (too_big(json.size() + gp.raw.size()))
                        return;
                    read_once.emplace(std::move(key), json);
                    found.emplace_back(gp.raw, std::move(json));
                } else if (chan_left(chan)) {
                    return;
                } else if (why.empty()) {
                    // One path without data: NOT_FOUND for the request.
                    send_chunks(cb, req, chan, "", "", chunk);
                    return;
                } else {
                    send_chunks(cb, req, chan, "",
                                yfe::error_body(ns, why.substr(0, why.find('\n')), why.substr(why.find('\n') + 1)),
                                chunk);
                    return;
                }
            }
            int64_t ts = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
            send_chunks(cb, req, chan, yfe::encode_get_response(ts, gr.prefix.raw, found), "", chunk);
            return;
        }
        if (p.empty()) {
            send_chunks(cb, req, chan, tree.is_object() && tree.empty() ? "" : yfe::dump(tree), "", chunk);
            return;
        }
        Json out = road.json_read(tree, preq, state, &err);
        if (!err.empty()) {
            send_chunks(cb, req, chan, "",
                        yfe::error_body(ns, err.substr(0, err.find('\n')), err.substr(err.find('\n') + 1)), chunk);
            return;
        }
        send_chunks(cb, req, chan, out.is_object() && out.empty() ? "" : yfe::dump(out), "", chunk);
    }, kind == KConfig && !greq);
    return 0;
}

}  // namespace
}  // namespace yfed_req

extern "C" zumet yfed_api_get_config(int64_t req, const char *path, const char *user, const char *,
                                     yfed_get_rsp_cb_t cb, int64_t chan, int32_t, int32_t)
{
    return get("get_config", KConfig, req, path, user, cb, chan);
}

extern "C" zumet yfed_api_get_oper(int64_t req, const char *path, const char *user, const char *, yfed_get_rsp_cb_t cb,
                                   int64_t chan, int32_t, int32_t)
{
    return get("get_oper", KOper, req, path, user, cb, chan);
}

extern "C" zumet yfed_api_get_all(int64_t req, const char *path, const char *user, const char *, yfed_get_rsp_cb_t cb,
                                  int64_t chan, int32_t, int32_t)
{
    return get("get_all", KAll, req, path, user, cb, chan);
}

// Actions the stand-in knows: "tessa-yfe:echo" answers its input.
extern "C" zumet yfed_api_action_JSON(int64_t req, const char *action, const char *user, const char *,
                                      yfed_get_rsp_cb_t cb, int64_t chan, int32_t)
{
    if (!cb || !action)
        return YFED_ERR_INVALID_ARG;
    const Conf c = read_conf();
    const size_t chunk = c.chunk;
    if (refused(c, "action"))
        return YFED_ERR_INJECTED;
    std::string a = action, ns = yfe_error_ns();
    queue(c, "action", chan, s(user), [=] {
        Json j;
        std::string err;
        if (!yfe::parse_json(a, &j, &err) || !j.is_object() || j.size() != 1) {
            send_chunks(cb, req, chan, "", yfe::error_body(ns, "malformed-message", "Invalid action input"), chunk);
            return;
        }
        auto it = j.begin();
        std::string native, native_err;
        if (it.key() != "tessa-yfe:echo" && yfe::native_action(ns, j, &native, &native_err)) {
            send_chunks(cb, req, chan, native, native_err, chunk);
            return;
        }
        if (it.key() != "tessa-yfe:echo") {
            send_chunks(cb, req, chan, "",
                        yfe::error_body(ns, "operation-not-supported", "Unknown action " + it.key()), chunk);
            return;
        }
        Json out = {{it.key(), {{"output", it.value()}}}};
        send_chunks(cb, req, chan, yfe::dump(out), "", chunk);
    });
    return 0;
}

// The stand-in cannot decode gNMI requests: gets answer the whole tree of
// the kind asked for, a Set is refused and says why.
#define GNMI_GET(fn, kind)                                                                                        \
    extern "C" zumet fn(int64_t req, const char *, const char *user, const char *, yfed_get_rsp_cb_t cb,          \
                        int64_t chan, int32_t, const void *data, uint32_t len, int32_t)                           \
    {                                                                                                             \
        if (!data && len)                                                                                         \
            return YFED_ERR_INVALID_ARG;                                                                          \
        std::string bytes(static_cast<const char *>(data ? data : ""), len);                                      \
        return get("gnmi", kind, req, nullptr, user, cb, chan, &bytes);                                           \
    }
GNMI_GET(yfed_api_gnmi_get_config, KConfig)
GNMI_GET(yfed_api_gnmi_get_oper, KOper)
GNMI_GET(yfed_api_gnmi_get_all, KAll)

extern "C" zumet yfed_api_gnmi_paths_served(const void *data, uint32_t len, char **why)
{
    if ((!data && len) || !why)
        return YFED_ERR_INVALID_ARG;
    *why = nullptr;
    yfe::GetReq gr;
    std::string err;
    if (!yfe::decode_get(std::string(static_cast<const char *>(data ? data : ""), len), &gr, &err))
        return YFED_ERR_INVALID_ARG;
    std::shared_lock<std::shared_mutex> lk(g.mu);
    for (const yfe::Path &gp : gr.paths) {
        std::string e = yfe::Road::get().unserved(g.running, yfe::joined(gr.prefix, gp));
        if (e.empty())
            continue;
        *why = strdup(yfe::error_body(yfe_error_ns(), e.substr(0, e.find('\n')), e.substr(e.find('\n') + 1)).c_str());
        return *why ? YFED_ERR_NO_ENTRY : YFED_ERR_INVALID_ARG;
    }
    return 0;
}

extern "C" zumet yfed_api_reply_limit_set(uint64_t bytes)
{
    g_reply_limit.store(bytes);
    return 0;
}
