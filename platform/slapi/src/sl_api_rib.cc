// The RIB backend: one libcoprin client per family. A VRF registration is
// the registration of the "application" protocol in the VRF's table with
// the VRF's distance and purge interval; route changes go out as route
// batches; end of file is the batch's sync-complete item, after which the
// RIB sweeps what was left stale. A monitor thread binds both clients, finds
// a RIB server gone (its client stops answering) and binds again, counting
// the binds so the library can replay what it programmed.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_fetch.h"
#include "coprin_route_generic.h"
#include "event_mgr.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "sl_api_gribi.h"
#include "sl_api_int.h"
#include "sl_api_rib_aft.h"
#include "tarnel/rib_lib_api.h"
#include "welk_c.h"

namespace slapi {

namespace {

constexpr uint8_t kProtoApplication = 20;  // "application" in the RIB's protocol-name table
constexpr int kTransportFailure = -5;
constexpr uint32_t kKeep = 0xFFFFFFFFu;  // a protocol modify leaves the field as it is

// SLErrno codes the RIB's results map to.
constexpr sl_api_errcode_t kVrfNoTableId = 8195, kVrfTableRegErr = 8198, kVrfTableUnregErr = 8199,
                           kVrfTableEofErr = 8200;
constexpr sl_api_errcode_t kRouteRibTableLimit = 16392, kRouteRibInvalidArgs = 16393,
                           kRouteRibTooManyPaths = 16395, kRouteDbNomem = 16402, kPathNhNoTable = 20481;

// One family's calls, so one body serves both builds.
struct Api {
    rib_batch_buffer *(*alloc)(int);
    void (*free_buf)(rib_batch_buffer *);
    void (*init)(rib_batch_buffer *, uint32_t, uint16_t);
    void (*clear)(rib_batch_buffer *);
    int (*is_empty)(const rib_batch_buffer *);
    int (*add_route2)(rib_batch_buffer *, const void *, uint8_t, uint16_t, uint32_t, uint32_t, int, uint32_t,
                      uint8_t);
    int (*add_path)(rib_batch_buffer *, uint32_t, uint64_t, const void *, const void *, uint32_t, uint32_t,
                    uint16_t);
    int (*complete)(rib_batch_buffer *);
    int (*fits)(const rib_batch_buffer *, uint32_t);
    int (*send)(coprin_conn_p, rib_batch_buffer *, rib_batch_args_out *);
    rib_batch_proto_chain *(*proto_alloc)(uint32_t);
    void (*proto_free)(rib_batch_proto_chain *);
    int (*add_proto)(rib_batch_proto_chain *, const coprin_batch_proto_reg *);
    int (*del_proto)(rib_batch_proto_chain *, uint32_t, uint16_t);
    int (*proto_send)(coprin_conn_p, rib_batch_proto_chain *, coprin_batch_proto_result *, uint32_t, uint32_t *);
    rib_batch_args_out *(*out_alloc)();
    void (*out_free)(rib_batch_args_out *);
    uint8_t *(*first_route)(rib_batch_args_out *);
    uint8_t *(*next_route)(rib_batch_args_out *, uint8_t *);
    uint8_t *(*first_path)(uint8_t *);
    uint8_t *(*next_path)(uint8_t *, uint8_t *);
    zumet (*lwm)(coprin_conn_p, uint32_t, void *, uint32_t, void *, uint32_t);
    int (*path_init)(rib_batch_buffer *, const void *, const coprin_batch_path_params *);
    int (*path_done)(rib_batch_buffer *);
    int (*backup_done)(rib_batch_buffer *);
    int (*set_labels)(rib_batch_buffer *, uint8_t, const uint32_t *);
    int (*set_metrics)(rib_batch_buffer *, uint32_t, uint32_t, uint16_t);
    int (*set_bitmap)(rib_batch_buffer *, uint64_t, uint8_t, const uint8_t (*)[16]);
    int (*init_route)(rib_batch_buffer *, const void *, uint8_t);
    int (*add_route3)(rib_batch_buffer *);
    int (*set_aft_id)(rib_batch_buffer *, const coprin_aft_id *);
    int (*set_via_aft_id)(rib_batch_buffer *, const coprin_via_aft_id *);
    int (*set_l2_info)(rib_batch_buffer *, const void *);
    int (*set_fields)(rib_batch_buffer *, uint16_t, uint32_t, uint32_t, uint32_t, int);
};
#define SL_RIB_API(P)                                                                                            \
    Api                                                                                                          \
    {                                                                                                            \
        P##_batch_buffer_allocate, P##_batch_buffer_free, P##_batch_buffer_init, P##_batch_buffer_clear,         \
            P##_batch_buffer_is_empty,                                                                           \
            P##_batch_buffer_add_route2, P##_batch_buffer_add_path, P##_batch_buffer_complete,                   \
            P##_batch_buffer_route_fits, P##_batch_buffer_send, P##_batch_proto_buffer_allocate,                 \
            P##_batch_proto_buffer_free, P##_batch_buffer_add_proto, P##_batch_buffer_del_proto,                 \
            P##_batch_proto_buffer_send, P##_batch_args_out_allocate, P##_batch_args_out_free,                   \
            P##_batch_args_out_first_route, P##_batch_args_out_next_route, P##_batch_route_out_first_path,       \
            P##_batch_route_out_next_path, P##_lwm_send, P##_batch_buffer_add_path_init,                         \
            P##_batch_buffer_add_path_done, P##_batch_buffer_add_backup_path_done,                               \
            P##_batch_buffer_path_set_remote_label_stack, P##_batch_buffer_path_set_metrics,                     \
            P##_batch_buffer_backup_add_protected_bitmap, P##_batch_buffer_init_route,                           \
            P##_batch_buffer_add_route3, P##_batch_buffer_route_set_aft_id,                                      \
            P##_batch_buffer_path_set_via_aft_id, P##_batch_buffer_path_set_l2_info,                             \
            P##_batch_buffer_route_set_fields                                                                    \
    }

// A path's encapsulation and router MAC as the RIB's 16-byte layer-2
// information entry: the encapsulation as a host-order word, the MAC in
// bytes 4 to 9, byte 10 set when there is one.
void l2_info_of(const sl_api_path_s &p, uint8_t out[16])
{
    memset(out, 0, 16);
    memcpy(out, &p.encap, 4);
    if (p.has_mac) {
        memcpy(out + 4, p.mac.data(), 6);
        out[10] = 1;
    }
}

// The same entry read back into a path (all zero: none).
void path_from_l2_info(const uint32_t words[4], sl_api_path_s *p)
{
    uint8_t b[16];
    memcpy(b, words, 16);
    memcpy(&p->encap, b, 4);
    p->has_mac = b[10] == 1;
    if (p->has_mac)
        memcpy(p->mac.data(), b + 4, 6);
}

// The route results of a route the RIB took, whatever its paths say.
bool route_taken(int32_t route)
{
    return route == 2 || route == 4;
}

// A route result of the RIB as an SLErrno (0: programmed, active or backup).
sl_api_errcode_t route_code(int32_t route, const std::vector<int32_t> &paths)
{
    if (route_taken(route))
        return 0;
    switch (route) {
    case 3:
        return kRouteRibTableLimit;
    case -3:
    case 5:
        return kRouteRibInvalidArgs;
    default:
        break;
    }
    // Some error: the first failing path says which.
    for (int32_t p : paths) {
        switch (p) {
        case 1:
        case 3:
            continue;
        case -4:
        case -7:
            return kRouteRibTooManyPaths;
        case -1:
            return kRouteDbNomem;
        case 4:
            return kRouteRibTableLimit;
        default:
            return kRouteRibInvalidArgs;
        }
    }
    return route == 1 || route == 0 ? kRouteRibInvalidArgs : 0;
}

// A whole batch refused: the code every route of it gets.
sl_api_errcode_t batch_code(int rc)
{
    if (rc == kTransportFailure)
        return SL_API_NOT_CONNECTED;
    if (rc == -4)
        return kRouteDbNomem;
    if (rc == 3 || rc == 4)
        return kRouteRibTableLimit;
    return kRouteRibInvalidArgs;
}

struct Reg {
    uint32_t table = 0;
    uint16_t proto = 0;
};

struct Fam {
    uint32_t afi = 0;  // 1 IPv4, 2 IPv6
    Api api{};
    coprin_conn_p conn = nullptr;
    // A client whose server went, kept for the re-bind to whichever server
    // serves the family next (a standby taking over).
    coprin_conn_p lost = nullptr;
    std::atomic<uint64_t> gen{0};
    std::map<std::string, Reg> regs;
    std::map<std::string, uint32_t> ifh;  // interface names to the handles the RIB is given
    rib_batch_buffer *buf = nullptr;
    rib_batch_args_out *out = nullptr;
    uint32_t cookie = 0;                                  // the last feedback cookie given
    std::map<uint32_t, CookieDone> cookies;  // given, not yet answered
};

// The answers of one feedback fetch: cookies in order, and the routes
// each one's answer says forwarding refused.
struct CookieAnswers {
    std::vector<uint32_t> ids;
    std::map<uint32_t, FibRefused> refused;
};

void on_cookie(uint32_t, uint16_t, uint32_t cookie, void *user)
{
    static_cast<CookieAnswers *>(user)->ids.push_back(cookie);
}

void on_refused(uint32_t, uint16_t, uint32_t cookie, uint8_t len, const uint8_t *prefix, const char *why,
                uint32_t why_len, void *user)
{
    FibRefused &r = static_cast<CookieAnswers *>(user)->refused[cookie];
    if (!prefix) {
        r.more = true;
        return;
    }
    FibRefused::Route x{};
    memcpy(x.prefix, prefix, 16);
    x.len = len;
    x.why.assign(why, why_len);
    r.routes.push_back(std::move(x));
}

void on_whole(uint32_t, uint16_t, uint32_t cookie, void *user)
{
    static_cast<CookieAnswers *>(user)->refused[cookie].whole = true;
}

class RibBackend final : public Backend {
public:
    RibBackend()
    {
        fam_[0].afi = COPRIN_AFI_IPV4;
        fam_[0].api = SL_RIB_API(coprin4);
        fam_[1].afi = COPRIN_AFI_IPV6;
        fam_[1].api = SL_RIB_API(coprin6);
        for (Fam &f : fam_) {
            f.buf = f.api.alloc(0);
            f.out = f.api.out_alloc();
        }
        // The batch clients are bound on an event manager of their own, so
        // the server's wake-up for their fetch (feedback cookies answered)
        // is what rouses the feedback thread.
        fevm_ = event_manager_create(nullptr, 0, 0, 0);
        for (Fam &f : fam_)
            if (!fevm_ || coprin_notify_afi(f.afi, fevm_, 120, on_pulse, this) != 0)
                trace("RIB: family %u wake-ups not set up; feedback cookies are fetched once a second", f.afi);
        // The AFT table's client answers its cookies on this thread too.
        rib_aft_set_feedback(fevm_, [this] { feedback_kick(); });
        if (fevm_)
            std::thread([this] { pulses(); }).detach();
        std::thread([this] { monitor(); }).detach();
        std::thread([this] { follow(); }).detach();
        std::thread([this] { feedback(); }).detach();
    }
    // The backend lives for the process (its monitor never ends).
    ~RibBackend() override = default;

    const char *name() const override { return "RIB"; }
    bool bound() const override { return bound_[0].load() && bound_[1].load(); }
    uint64_t generation(int ai) const override { return fam_[ai].gen.load(); }
    void set_listener(std::function<void()> fn) override
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            listener_ = std::move(fn);
        }
        wake_.notify_all();
    }

    bool notifies() const override { return true; }
    void set_route_sink(RouteSink fn) override
    {
        std::lock_guard<std::mutex> g(nmu_);
        sink_ = std::move(fn);
    }
    sl_api_errcode_t notif_watch(int ai, const std::string &vrf) override
    {
        uint32_t table;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!table_of(ai, vrf, &table))
                return kVrfNoTableId;
        }
        std::lock_guard<std::mutex> g(nmu_);
        Watch &w = follow_[ai].watches[table];
        w.vrf = vrf;
        w.want_dump = true;
        nwake_.notify_all();
        return 0;
    }

    bool reads_aft() const override { return true; }
    // A client of its own per read, so a read never waits behind batches or
    // the notification thread, and sees the server as it is now.
    struct AftRead {
        int ai = 0;
        bool converged = false;
        std::map<uint16_t, std::string> protos;
        std::map<Key, sl_api_route_s> routes;
    };
    static void aft_on_route(uint32_t, coprin_route2 *rt, void *user)
    {
        auto *x = static_cast<AftRead *>(user);
        const size_t alen = x->ai == 0 ? 4 : 16;
        sl_api_route_s r;
        r.afi = static_cast<sl_api_afi_t>(x->ai + 1);
        memcpy(r.prefix.data(), rt->prefix, alen);
        r.len = rt->prefix_len;
        r.has_prefix = true;
        Key k{r.prefix, r.len};
        auto pn = x->protos.find(rt->source);
        // Only what the library itself programmed with an AFT id.
        const bool has_aft = rt->aft_id.aft_id || rt->aft_id.vrf_id || rt->aft_id.transaction_id;
        if (!rt->path_count || !has_aft || pn == x->protos.end() || pn->second != "application") {
            x->routes.erase(k);
            return;
        }
        r.type = x->ai ? SL_API_ROUTE_TYPE_IPV6_ENTRY : SL_API_ROUTE_TYPE_IPV4_ENTRY;
        r.aft_id = rt->aft_id.aft_id;
        r.aft_vrf_id = rt->aft_id.vrf_id;
        r.aft_txn = rt->aft_id.transaction_id;
        x->routes[k] = std::move(r);
    }
    static void aft_on_converge(uint32_t, void *user) { static_cast<AftRead *>(user)->converged = true; }
    static void aft_on_protoid(uint32_t, rib_protoid_map_t *m, void *user)
    {
        static_cast<AftRead *>(user)->protos[m->proto_id] = m->proto_name;
    }
    sl_api_errcode_t aft_entries(int ai, const std::string &vrf, std::vector<sl_api_route_s> *out) override
    {
        uint32_t table;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!table_of(ai, vrf, &table))
                return kVrfNoTableId;
        }
        coprin_conn_p conn = nullptr;
        if (coprin_bind(fam_[ai].afi, &conn) < 0 || !conn)
            return SL_API_NOT_CONNECTED;
        // A table the server does not have (new, not yet replayed), or an
        // empty one, holds nothing and would never report converged.
        std::vector<uint8_t> req(24 + 64, 0), rep(64);
        be32(&req[offsetof(rib_lwm_table_req, table_id)], table);
        zumet st = fam_[ai].api.lwm(conn, RIB_LWM_TABLE_STATUS, req.data(),
                                    rib_lwm_sizes<4>::cmd[RIB_LWM_TABLE_STATUS].body_len, rep.data(),
                                    static_cast<uint32_t>(rep.size()));
        const uint8_t *count = &rep[offsetof(rib_lwm_table_status_res, current_prefix_count)];
        const bool empty = (uint32_t(count[0]) << 24 | uint32_t(count[1]) << 16 | uint32_t(count[2]) << 8 | count[3]) == 0;
        if ((st && st > 0xFFFFu && st != RIB_ERR_NO_CONN) || (!st && empty)) {
            coprin_unbind(&conn);
            return 0;
        }
        uint16_t pid = 0;
        if (!st)
            st = coprin_protocol_redist2(conn, "", "", table, COPRIN_REDIST_REGISTER | 0x80,
                                         COPRIN_UPDATE_MODE_ROUTE2, &pid);
        AftRead x;
        x.ai = ai;
        // The table as it stands has arrived once the RIB says converged.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool late = false;
        while (!st && !x.converged) {
            st = coprin_fetch_update(conn, &x, COPRIN_FETCH_ROUTE2, (void *)aft_on_route,
                                     COPRIN_FETCH_REDIST_CONVERGE, (void *)aft_on_converge,
                                     COPRIN_FETCH_PROTOID_MAP, (void *)aft_on_protoid, COPRIN_FETCH_END);
            if (x.converged || st)
                break;
            if (std::chrono::steady_clock::now() > until) {
                late = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        coprin_unbind(&conn);
        // Connected, but the table is not whole yet (its start-up period,
        // say): not available, rather than not connected.
        if (late) {
            trace("RIB: table 0x%x not converged within 5 s; its AFT entries are not read", table);
            return SL_API_NOT_AVAILABLE;
        }
        if (st) {
            trace("RIB: read of AFT entries of table 0x%x failed 0x%x", table, static_cast<unsigned>(st));
            return SL_API_NOT_CONNECTED;
        }
        for (auto &[k, r] : x.routes)
            out->push_back(std::move(r));
        return 0;
    }

    bool fib_feedback() const override { return true; }
    // A batch of the VRF's protocol holding only a feedback cookie: the RIB
    // answers it once forwarding has every change the protocol gave before.
    sl_api_errcode_t fib_cookie(int ai, const std::string &vrf, CookieDone done) override
    {
        std::lock_guard<std::mutex> c(cmu_);
        std::lock_guard<std::mutex> g(mu_);
        Fam &f = fam_[ai];
        if (!f.conn)
            return SL_API_NOT_CONNECTED;
        auto it = f.regs.find(vrf);
        if (it == f.regs.end())
            return SL_API_RPC_ROUTE_VRF_TABLE_NOT_REGISTERED;
        uint32_t cookie = ++f.cookie;
        if (cookie == 0)
            cookie = ++f.cookie;
        f.api.init(f.buf, it->second.table, it->second.proto);
        if (coprin_batch_buffer_feedback_cookie(f.conn, f.buf, cookie) != 1) {
            f.api.init(f.buf, it->second.table, it->second.proto);
            return kRouteRibInvalidArgs;
        }
        int rc = f.api.send(f.conn, f.buf, f.out);
        if (rc == kTransportFailure) {
            lost_locked(ai, rc);
            return SL_API_NOT_CONNECTED;
        }
        if (rc < 0) {
            trace("RIB: feedback cookie of VRF %s refused: %d", vrf.c_str(), rc);
            return kRouteRibInvalidArgs;
        }
        f.cookies[cookie] = std::move(done);
        return 0;
    }

    sl_api_errcode_t vrf_register(int ai, const std::string &vrf, uint32_t distance, uint32_t purge) override
    {
        std::lock_guard<std::mutex> c(cmu_);
        std::lock_guard<std::mutex> g(mu_);
        Fam &f = fam_[ai];
        if (!f.conn)
            return SL_API_NOT_CONNECTED;
        uint32_t table;
        if (!table_of(ai, vrf, &table))
            return kVrfNoTableId;
        auto it = f.regs.find(vrf);
        if (it != f.regs.end()) {
            // Registered before: new distance and purge interval.
            std::vector<uint8_t> req(24 + 64, 0), rep(64);
            using M = rib_lwm_protocol_modify_req;
            be32(&req[offsetof(M, table_id)], table);
            be16(&req[offsetof(M, protoid)], it->second.proto);
            be32(&req[offsetof(M, distance)], distance);
            be32(&req[offsetof(M, max_metric)], kKeep);
            be32(&req[offsetof(M, purge_time)], purge);
            zumet st = f.api.lwm(f.conn, RIB_LWM_PROTOCOL_MODIFY, req.data(),
                                 rib_lwm_sizes<4>::cmd[RIB_LWM_PROTOCOL_MODIFY].body_len, rep.data(),
                                 static_cast<uint32_t>(rep.size()));
            if (st) {
                trace("RIB: protocol modify of VRF %s failed 0x%x", vrf.c_str(), st);
                lost_locked(ai, st);
                return kVrfTableRegErr;
            }
            return 0;
        }
        rib_batch_proto_chain *ch = f.api.proto_alloc(1);
        if (!ch)
            return SL_API_ENOMEM;
        coprin_batch_proto_reg r{};
        r.name_id = kProtoApplication;
        r.tableid = table;
        r.distance = distance;
        r.purge_time = purge;
        coprin_batch_proto_result res[1]{};
        uint32_t n = 0;
        int rc = f.api.add_proto(ch, &r) == 1 ? f.api.proto_send(f.conn, ch, res, 1, &n) : -3;
        f.api.proto_free(ch);
        if (n != 1 || (res[0].result != BATCH_PROTOREG_SUCCESS && res[0].result != BATCH_PROTOREG_TBLFWDREF &&
                       res[0].result != 1)) {
            trace("RIB: registration of VRF %s (table 0x%x) failed: batch %d item %u", vrf.c_str(), table, rc,
                  n ? res[0].result : 0);
            if (rc == kTransportFailure)
                lost_locked(ai, rc);
            return rc == kTransportFailure ? SL_API_NOT_CONNECTED : kVrfTableRegErr;
        }
        f.regs[vrf] = Reg{table, res[0].protoid};
        trace("RIB: VRF %s family %u is table 0x%x protocol %u", vrf.c_str(), f.afi, table, res[0].protoid);
        return 0;
    }

    sl_api_errcode_t vrf_unregister(int ai, const std::string &vrf) override
    {
        std::lock_guard<std::mutex> c(cmu_);
        std::lock_guard<std::mutex> g(mu_);
        Fam &f = fam_[ai];
        if (!f.conn)
            return SL_API_NOT_CONNECTED;
        auto it = f.regs.find(vrf);
        if (it == f.regs.end())
            return 0;
        rib_batch_proto_chain *ch = f.api.proto_alloc(1);
        if (!ch)
            return SL_API_ENOMEM;
        coprin_batch_proto_result res[1]{};
        uint32_t n = 0;
        int rc = f.api.del_proto(ch, it->second.table, it->second.proto) == 1
                     ? f.api.proto_send(f.conn, ch, res, 1, &n)
                     : -3;
        f.api.proto_free(ch);
        if (rc == kTransportFailure) {
            lost_locked(ai, rc);
            return SL_API_NOT_CONNECTED;
        }
        if (n != 1 || res[0].result != BATCH_PROTOREG_SUCCESS) {
            trace("RIB: unregistration of VRF %s failed: batch %d item %u", vrf.c_str(), rc, n ? res[0].result : 0);
            return kVrfTableUnregErr;
        }
        f.regs.erase(it);
        return 0;
    }

    sl_api_errcode_t vrf_eof(int ai, const std::string &vrf) override
    {
        std::lock_guard<std::mutex> c(cmu_);
        std::lock_guard<std::mutex> g(mu_);
        Fam &f = fam_[ai];
        if (!f.conn)
            return SL_API_NOT_CONNECTED;
        auto it = f.regs.find(vrf);
        if (it == f.regs.end())
            return kVrfTableEofErr;
        f.api.init(f.buf, it->second.table, it->second.proto);
        if (f.api.complete(f.buf) < 1)
            return kVrfTableEofErr;
        int rc = f.api.send(f.conn, f.buf, f.out);
        if (rc == kTransportFailure) {
            lost_locked(ai, rc);
            return SL_API_NOT_CONNECTED;
        }
        if (rc < 0) {
            trace("RIB: end of file of VRF %s refused: %d", vrf.c_str(), rc);
            return kVrfTableEofErr;
        }
        return 0;
    }

    void program(int ai, const std::string &vrf, uint32_t op, const std::vector<const sl_api_route_s *> &routes,
                 std::vector<sl_api_errcode_t> &codes, CookieReq *cookie) override
    {
        // Streams through the family's own buffer, so it never fails on
        // allocation.
        std::lock_guard<std::mutex> cl(cmu_);
        std::lock_guard<std::mutex> g(mu_);
        Fam &f = fam_[ai];
        auto it = f.regs.find(vrf);
        if (!f.conn || it == f.regs.end()) {
            for (auto &c : codes)
                c = f.conn ? static_cast<sl_api_errcode_t>(SL_API_RPC_ROUTE_VRF_TABLE_NOT_REGISTERED)
                           : static_cast<sl_api_errcode_t>(SL_API_NOT_CONNECTED);
            return;
        }
        const Reg reg = it->second;
        // Route items sent and not yet answered: the route's index, or -1
        // for a delete whose result is not the route's.
        std::deque<long> pending;
        bool dead = false;
        bool refused = false;  // a send was refused whole, dropping what the buffer held
        auto flush = [&] { send_buffer(ai, f.buf, reg, pending, codes, dead, refused, true); };
        f.api.init(f.buf, reg.table, reg.proto);
        const uint8_t plen_max = f.afi == 1 ? 32 : 128;
        size_t i = 0;
        for (; i < routes.size() && !dead; i++) {
            const sl_api_route_s &r = *routes[i];
            uint32_t npaths = op == 3 ? 0 : static_cast<uint32_t>(r.paths.size());
            if (!f.api.fits(f.buf, npaths + 1))
                flush();
            if (dead)
                break;
            uint8_t len = static_cast<uint8_t>(r.len > plen_max ? plen_max : r.len);
            if (op == 3) {
                f.api.add_route2(f.buf, r.prefix.data(), len, 0, 0, 0, 1, 0, 0);
                pending.push_back(static_cast<long>(i));
                continue;
            }
            // An update is one item: the route's paths flushed, then its
            // new ones (half the items of a delete and an add).
            const int flush_first = op == 2 ? 1 : 0;
            // Path VRFs first: a route is refused before any of it is written.
            if (!path_tables_locked(ai, vrf, r)) {
                codes[i] = kPathNhNoTable;
                if (flush_first && f.api.add_route2(f.buf, r.prefix.data(), len, 0, 0, 0, 1, 0, 0) >= 1)
                    pending.push_back(-1);  // a refused update still takes the old paths out
                continue;
            }
            int rc = write_route_locked(ai, f.buf, r, len, flush_first);
            if (rc < 1) {
                codes[i] = kRouteRibInvalidArgs;
                // What this route left half written went out with the
                // batch: take it out again, as the route is refused.
                flush();
                if (!dead && f.api.add_route2(f.buf, r.prefix.data(), len, 0, 0, 0, 1, 0, 0) >= 1)
                    pending.push_back(-1);
                continue;
            }
            pending.push_back(static_cast<long>(i));
        }
        // The cookie rides the last send of the routes: one round trip
        // less per call. Its answer comes only after that send, and the
        // feedback thread finds it under cmu_, held here.
        uint32_t cookie_id = 0;
        if (cookie && !dead) {
            uint32_t id = ++f.cookie;
            if (id == 0)
                id = ++f.cookie;
            const int rc = coprin_batch_buffer_feedback_cookie(f.conn, f.buf, id);
            if (rc == 1 || rc == 2) {
                cookie_id = id;
                f.cookies[id] = std::move(cookie->done);
                refused = false;
            }
        }
        flush();
        if (cookie_id) {
            auto it = f.cookies.find(cookie_id);
            if (refused && !dead && it != f.cookies.end()) {
                // Dropped with the refused send: the caller asks on its own.
                cookie->done = std::move(it->second);
                f.cookies.erase(it);
            } else {
                cookie->sent = true;  // answered, or lost with the client
            }
        }
        for (long idx : pending)  // never answered
            if (idx >= 0 && !codes[static_cast<size_t>(idx)])
                codes[static_cast<size_t>(idx)] = dead ? SL_API_NOT_CONNECTED : kRouteRibInvalidArgs;
        for (; dead && i < routes.size(); i++)  // never sent
            if (!codes[i])
                codes[i] = SL_API_NOT_CONNECTED;
    }

    std::unique_ptr<Prepared> prepare(int ai, const std::string &vrf, uint32_t op,
                                      const std::vector<const sl_api_route_s *> &routes,
                                      std::vector<sl_api_errcode_t> &codes) override
    {
        auto w = std::make_unique<Written>(this, ai);
        std::lock_guard<std::mutex> g(mu_);
        if (!write_locked(*w, vrf, op, routes, codes))
            return nullptr;
        return w;
    }

    bool send_prepared(Prepared &p, std::vector<sl_api_errcode_t> &codes) override
    {
        Written &w = static_cast<Written &>(p);
        std::lock_guard<std::mutex> c(cmu_);
        {
            std::lock_guard<std::mutex> g(mu_);
            Fam &f = fam_[w.ai];
            auto it = f.regs.find(w.vrf);
            if (!f.conn || f.gen.load() != w.gen || it == f.regs.end() || it->second.table != w.reg.table ||
                it->second.proto != w.reg.proto)
                return false;
        }
        send_written(w, codes);
        return true;
    }

private:
    // A call's route items, cut into buffers where its sends fall; each
    // buffer with what its items add to the routes waiting for an answer
    // (the route's index, or -1 for a delete whose result is not the
    // route's).
    struct Chunk {
        rib_batch_buffer *buf = nullptr;
        std::vector<long> pending;
    };
    struct Written final : Prepared {
        Written(RibBackend *b, int a) : self(b), ai(a) {}
        ~Written() override { self->give_back(ai, chunks); }
        RibBackend *self;
        int ai;
        std::string vrf;
        Reg reg;
        uint64_t gen = 0;
        std::vector<Chunk> chunks;
    };

    // Buffers are kept across calls: one is over a megabyte, zeroed when
    // allocated. Those in use at once are bounded: past the bound a batch
    // is not prepared but streamed by program.
    rib_batch_buffer *take_buffer(int ai)
    {
        {
            std::lock_guard<std::mutex> g(bmu_);
            if (in_use_[ai] >= kBuffersInUse)
                return nullptr;
            in_use_[ai]++;
            auto &spare = spare_[ai];
            if (!spare.empty()) {
                rib_batch_buffer *b = spare.back();
                spare.pop_back();
                return b;
            }
        }
        rib_batch_buffer *b = fam_[ai].api.alloc(0);
        if (!b) {
            std::lock_guard<std::mutex> g(bmu_);
            in_use_[ai]--;
        }
        return b;
    }
    void give_back(int ai, std::vector<Chunk> &chunks)
    {
        std::lock_guard<std::mutex> g(bmu_);
        for (Chunk &ch : chunks) {
            if (!ch.buf)
                continue;
            in_use_[ai]--;
            if (spare_[ai].size() < kSpareBuffers) {
                fam_[ai].api.clear(ch.buf);
                spare_[ai].push_back(ch.buf);
            } else {
                fam_[ai].api.free_buf(ch.buf);
            }
            ch.buf = nullptr;
        }
        chunks.clear();
    }
    // No buffer left for the rest: nothing of the call is kept, so it goes
    // whole to program.
    bool out_of_buffers(Written &w, std::vector<sl_api_errcode_t> &codes)
    {
        give_back(w.ai, w.chunks);
        std::fill(codes.begin(), codes.end(), 0);
        return false;
    }
    // A new buffer for what follows (mu_ held); false when none is left.
    bool next_chunk_locked(Written &w)
    {
        rib_batch_buffer *b = take_buffer(w.ai);
        if (!b)
            return false;
        fam_[w.ai].api.init(b, w.reg.table, w.reg.proto);
        w.chunks.push_back(Chunk{b, {}});
        return true;
    }

    // Writes the routes' items as program sends them (mu_ held); false,
    // with nothing kept and codes untouched, when the family has no client,
    // the VRF is not registered or buffers ran out.
    bool write_locked(Written &w, const std::string &vrf, uint32_t op,
                      const std::vector<const sl_api_route_s *> &routes, std::vector<sl_api_errcode_t> &codes)
    {
        const int ai = w.ai;
        Fam &f = fam_[ai];
        auto it = f.regs.find(vrf);
        if (!f.conn || it == f.regs.end())
            return false;
        w.vrf = vrf;
        w.reg = it->second;
        w.gen = f.gen.load();
        if (!next_chunk_locked(w))
            return false;
        // A route goes where the previous send would have left off: a new
        // buffer once the route does not fit.
        auto cut = [&] {
            if (!f.api.is_empty(w.chunks.back().buf))
                return next_chunk_locked(w);
            return true;
        };
        const uint8_t plen_max = f.afi == 1 ? 32 : 128;
        for (size_t i = 0; i < routes.size(); i++) {
            const sl_api_route_s &r = *routes[i];
            if (i + 2 < routes.size())
                prefetch_route(routes[i + 2], op != 3);
            uint32_t npaths = op == 3 ? 0 : static_cast<uint32_t>(r.paths.size());
            if (!f.api.fits(w.chunks.back().buf, npaths + 1) && !cut())
                return out_of_buffers(w, codes);
            rib_batch_buffer *buf = w.chunks.back().buf;
            std::vector<long> *pending = &w.chunks.back().pending;
            uint8_t len = static_cast<uint8_t>(r.len > plen_max ? plen_max : r.len);
            if (op == 3) {
                f.api.add_route2(buf, r.prefix.data(), len, 0, 0, 0, 1, 0, 0);
                pending->push_back(static_cast<long>(i));
                continue;
            }
            // An update is one item: the route's paths flushed, then its
            // new ones (half the items of a delete and an add).
            const int flush_first = op == 2 ? 1 : 0;
            // Path VRFs first: a route is refused before any of it is written.
            if (!path_tables_locked(ai, vrf, r)) {
                codes[i] = kPathNhNoTable;
                if (flush_first && f.api.add_route2(buf, r.prefix.data(), len, 0, 0, 0, 1, 0, 0) >= 1)
                    pending->push_back(-1);  // a refused update still takes the old paths out
                continue;
            }
            int rc = write_route_locked(ai, buf, r, len, flush_first);
            if (rc < 1) {
                codes[i] = kRouteRibInvalidArgs;
                // What this route left half written goes out with its
                // buffer: take it out again in the next, as the route is
                // refused.
                if (!next_chunk_locked(w))
                    return out_of_buffers(w, codes);
                if (f.api.add_route2(w.chunks.back().buf, r.prefix.data(), len, 0, 0, 0, 1, 0, 0) >= 1)
                    w.chunks.back().pending.push_back(-1);
                continue;
            }
            pending->push_back(static_cast<long>(i));
        }
        return true;
    }

    // Sends one buffer until it is empty and takes in the RIB's answers for
    // the routes waiting in pending, in order (cmu_ held; mu_ as told). A
    // send refused whole gives its code to every route still waiting; a
    // lost client ends the call.
    void send_buffer(int ai, rib_batch_buffer *buf, const Reg &reg, std::deque<long> &pending,
                     std::vector<sl_api_errcode_t> &codes, bool &dead, bool &refused, bool mu_held)
    {
        Fam &f = fam_[ai];
        while (!f.api.is_empty(buf) && !dead) {
            int rc = f.api.send(f.conn, buf, f.out);
            size_t answered = 0;
            for (uint8_t *r = f.api.first_route(f.out); r && !pending.empty(); r = f.api.next_route(f.out, r)) {
                if (r[0] != 1)
                    continue;
                long idx = pending.front();
                pending.pop_front();
                answered++;
                if (idx < 0)
                    continue;
                // Only a route the RIB did not take has paths to say why.
                const int32_t result = rib_batch_route_out_result(r);
                std::vector<int32_t> &paths = path_results_;
                paths.clear();
                if (!route_taken(result))
                    for (uint8_t *p = f.api.first_path(r); p; p = f.api.next_path(r, p))
                        paths.push_back(rib_batch_path_out_result(p));
                codes[static_cast<size_t>(idx)] = route_code(result, paths);
            }
            if (rc < 0 && answered == 0) {
                for (long idx : pending)
                    if (idx >= 0)
                        codes[static_cast<size_t>(idx)] = batch_code(rc);
                pending.clear();
                refused = true;
                f.api.init(buf, reg.table, reg.proto);
                if (rc == kTransportFailure) {
                    dead = true;
                    if (mu_held) {
                        lost_locked(ai, rc);
                    } else {
                        std::lock_guard<std::mutex> g(mu_);
                        lost_locked(ai, rc);
                    }
                }
            }
        }
    }

    // Sends what write_locked wrote, buffer by buffer (cmu_ held, mu_ not).
    void send_written(Written &w, std::vector<sl_api_errcode_t> &codes)
    {
        std::deque<long> pending;
        bool dead = false;
        bool refused = false;
        for (Chunk &ch : w.chunks) {
            pending.insert(pending.end(), ch.pending.begin(), ch.pending.end());
            send_buffer(w.ai, ch.buf, w.reg, pending, codes, dead, refused, false);
        }
        // Never answered; past a lost client, never sent.
        for (long idx : pending)
            if (idx >= 0 && !codes[static_cast<size_t>(idx)])
                codes[static_cast<size_t>(idx)] = dead ? SL_API_NOT_CONNECTED : kRouteRibInvalidArgs;
    }
    static void be16(uint8_t *p, uint16_t v)
    {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    }
    static void be32(uint8_t *p, uint32_t v)
    {
        be16(p, static_cast<uint16_t>(v >> 16));
        be16(p + 2, static_cast<uint16_t>(v));
    }

    // One path add item with every field the RIB's path holds: interface,
    // next hop, path VRF as the next-hop table, metric, load metric, path
    // id, labels, and for a backup path the primaries it protects and its
    // remote addresses. Path ids above 64 are the RIB's to give: a backup
    // goes with id 0 and the RIB numbers it. Encapsulation and router MAC
    // travel in the path's layer-2 information entry (l2_info_of).
    int write_path_locked(int ai, rib_batch_buffer *buf, const sl_api_path_s &p, uint32_t nh_table)
    {
        Fam &f = fam_[ai];
        coprin_batch_path_params prm{};
        const sl_api_path_more_s *m = p.has_more() ? &p.more() : nullptr;
        prm.ifh = m && m->has_intf ? ifh_locked(f, m->intf) : 0;
        prm.nh_tableid = nh_table;
        const bool via = p.has_aft_id && p.via_vrf_id;
        if (via)
            prm.entry_flags |= 0x04;  // room for a 24-byte entry
        const bool l2 = p.encap != 0 || p.has_mac;
        if (l2)
            prm.entry_flags |= 0x02;  // room for the 16-byte layer-2 entry
        if (f.api.path_init(buf, p.nh.data(), &prm) < 1)
            return -1;
        // The library's checks keep every value in the RIB's range; a
        // setter that still refused leaves a counted path, so the path is
        // finished either way and the route reported refused.
        uint16_t id = p.path_id <= kMaxPrimaryId ? static_cast<uint16_t>(p.path_id) : 0;
        int rc = f.api.set_metrics(buf, p.metric, p.load_metric, id);
        if (rc == 1 && m && !m->labels.empty())
            rc = f.api.set_labels(buf, static_cast<uint8_t>(m->labels.size() > 10 ? 10 : m->labels.size()),
                                  m->labels.data());
        if (rc == 1 && via) {
            coprin_via_aft_id v{p.aft_id, p.via_vrf_id, p.via_type, {}};
            rc = f.api.set_via_aft_id(buf, &v);
        }
        if (rc == 1 && l2) {
            uint8_t info[16];
            l2_info_of(p, info);
            rc = f.api.set_l2_info(buf, info);
        }
        const bool backup = p.bitmap != 0;
        const size_t nremote = m ? m->raddr.size() : 0;
        if (rc == 1 && (backup || nremote)) {
            uint8_t remote[2][16] = {};
            size_t n = nremote < 2 ? nremote : 2;
            for (size_t k = 0; k < n; k++)
                memcpy(remote[k], m->raddr[k].data(), 16);
            rc = f.api.set_bitmap(buf, p.bitmap, static_cast<uint8_t>(n), remote);
        }
        int done = backup ? f.api.backup_done(buf) : f.api.path_done(buf);
        return rc == 1 ? done : -1;
    }

    // A gRIBI entry's route item: opened, given its AFT id, finished (the
    // protocol's distance, no tag). 1 or 2 when written, else -1.
    static int write_aft_route_locked(Fam &f, rib_batch_buffer *buf, const sl_api_route_s &r, uint8_t len,
                                      int flush_first)
    {
        if (f.api.init_route(buf, r.prefix.data(), len) < 1)
            return -1;
        if (flush_first)
            f.api.set_fields(buf, 0, 0, 0, 0, 1);  // the open route's other fields stay as opened
        coprin_aft_id a{r.aft_id, r.aft_vrf_id, 0, r.aft_txn};
        int rc = f.api.set_aft_id(buf, &a);
        int done = f.api.add_route3(buf);  // an open route is always finished
        return rc == 1 ? done : -1;
    }

    // The next-hop table of each path of r into nh_tables_: 0 where the
    // path stays in the route's VRF; false when a path's VRF has no table.
    bool path_tables_locked(int ai, const std::string &vrf, const sl_api_route_s &r)
    {
        nh_tables_.assign(r.paths.size(), 0);
        for (size_t k = 0; k < r.paths.size(); k++) {
            const sl_api_path_s &p = r.paths[k];
            if (p.has_more() && p.more().has_vrf && !p.more().vrf.empty() && p.more().vrf != vrf &&
                !table_of(ai, p.more().vrf, &nh_tables_[k]))
                return false;
        }
        return true;
    }

    // The route and its paths (tables from path_tables_locked) into buf;
    // the batch writer's last status (below 1 when a write failed).
    int write_route_locked(int ai, rib_batch_buffer *buf, const sl_api_route_s &r, uint8_t len, int flush_first)
    {
        Fam &f = fam_[ai];
        int rc = r.aft_vrf_id ? write_aft_route_locked(f, buf, r, len, flush_first)
                              : f.api.add_route2(buf, r.prefix.data(), len, static_cast<uint16_t>(r.ad), 0, r.tag,
                                                 flush_first, 0, 0);
        for (size_t k = 0; k < r.paths.size() && rc >= 1; k++)
            rc = write_path_locked(ai, buf, r.paths[k], nh_tables_[k]);
        return rc;
    }

    // The VRF's unicast table of the family: "default" is the default
    // table, any other VRF must exist.
    bool table_of(int ai, const std::string &vrf, uint32_t *table)
    {
        uint32_t dflt = ai == 0 ? welk_c_tbl_id_ipv4_ucast_dflt() : welk_c_tbl_id_ipv6_ucast_dflt();
        if (vrf == "default") {
            *table = dflt;
            return true;
        }
        if (!welk_ready_) {
            if (welk_c_lib_init(WELK_C_KIND_LOOKUP, "sl_api", nullptr, nullptr, nullptr) != 0)
                return false;
            welk_ready_ = true;
        }
        uint32_t id = 0;
        if (!welk_c_check_name_vrf(vrf.c_str()) || welk_c_lookup_vrf_id(vrf.c_str(), &id) != 0)
            return false;
        *table = dflt + (id - welk_c_vrf_id_dflt());
        return true;
    }

    // Interfaces are the library's own: each name gets a handle of its own
    // for the RIB, kept for the process.
    uint32_t ifh_locked(Fam &, const std::string &name)
    {
        auto [it, added] = ifh_.try_emplace(name, 0);
        if (added) {
            it->second = 0x1000 + static_cast<uint32_t>(ifh_.size());
            std::lock_guard<std::mutex> g(ifmu_);
            ifh_names_[it->second] = name;
        }
        return it->second;
    }

    // The family's server stopped answering (cmu_ and mu_ held): drop the client;
    // the monitor binds again.
    void lost_locked(int ai, long why)
    {
        Fam &f = fam_[ai];
        if (!f.conn)
            return;
        trace("RIB: family %u client lost (%ld)", f.afi, why);
        // The new client's server never saw these cookies.
        for (auto &[k, done] : f.cookies)
            lost_cookies_.push_back(std::move(done));
        f.cookies.clear();
        feedback_kick();
        if (f.lost)
            coprin_unbind(&f.lost);
        f.lost = f.conn;
        f.conn = nullptr;
        f.regs.clear();
        bound_[ai] = false;
        changed_ = true;
        wake_.notify_all();
    }

    // Still answering: the default table's status.
    bool alive_locked(Fam &f)
    {
        std::vector<uint8_t> req(24 + 64, 0), rep(64);
        be32(&req[offsetof(rib_lwm_table_req, table_id)],
             f.afi == 1 ? welk_c_tbl_id_ipv4_ucast_dflt() : welk_c_tbl_id_ipv6_ucast_dflt());
        errno = 0;
        zumet st = f.api.lwm(f.conn, RIB_LWM_TABLE_STATUS, req.data(),
                             rib_lwm_sizes<4>::cmd[RIB_LWM_TABLE_STATUS].body_len, rep.data(),
                             static_cast<uint32_t>(rep.size()));
        // Any answer of the server, even a refusal, says it is there;
        // transport failures come back as errno values or no connection.
        return st == 0 || (st > 0xFFFFu && st != RIB_ERR_NO_CONN);
    }

    void monitor()
    {
        for (;;) {
            std::function<void()> tell;
            {
                std::unique_lock<std::mutex> c(cmu_);
                std::unique_lock<std::mutex> g(mu_);
                for (int ai = 0; ai < 2; ai++) {
                    Fam &f = fam_[ai];
                    if (f.conn && !alive_locked(f))
                        lost_locked(ai, -1);
                    if (!f.conn) {
                        // The lost client re-binds first; the server takes it as
                        // a new client, so the index is replayed all the same.
                        coprin_conn_p h = nullptr;
                        if (f.lost && coprin_rebind(f.lost) >= 0) {
                            h = f.lost;
                            f.lost = nullptr;
                            trace("RIB: family %u client re-bound", f.afi);
                        }
                        if (!h && (fevm_ ? coprin_bind_mevm(f.afi, fevm_, &h) : coprin_bind(f.afi, &h)) >= 0 && h &&
                            f.lost)
                            coprin_unbind(&f.lost);
                        if (h) {
                            f.conn = h;
                            f.gen++;
                            bound_[ai] = true;
                            changed_ = true;
                            trace("RIB: family %u client bound (bind %llu)", f.afi,
                                  static_cast<unsigned long long>(f.gen.load()));
                        }
                    }
                }
                if (changed_ && listener_) {
                    changed_ = false;
                    tell = listener_;
                }
                c.unlock();
                if (!tell)
                    wake_.wait_for(g, std::chrono::milliseconds(bound() ? 500 : 200));
            }
            if (tell)
                tell();
        }
    }

    // Notifications: the tables followed, each mirrored from the RIB's
    // redistribution so a new subscriber can be given the whole table.
    struct Watch {
        std::string vrf;
        bool registered = false;
        bool converged = false;  // the table as it stood at registration has arrived
        bool want_dump = false;
        std::map<Key, sl_api_route_s> mirror;
    };
    struct Delivery {
        std::string vrf;
        std::vector<sl_api_route_s> routes;
        bool dump;
    };
    struct Follow {
        coprin_conn_p conn = nullptr;  // a client of its own: fetches never wait behind batches
        std::map<uint32_t, Watch> watches;
        std::map<std::pair<uint32_t, uint16_t>, std::pair<std::string, std::string>> protos;
        std::vector<Delivery> out;  // filled during a fetch
    };
    struct FetchCtx {
        RibBackend *self;
        int ai;
    };

    static void dump_into(Watch &w, std::vector<Delivery> &out)
    {
        Delivery d{w.vrf, {}, true};
        for (auto &[k, r] : w.mirror)
            d.routes.push_back(r);
        out.push_back(std::move(d));
        w.want_dump = false;
    }

    static void on_route(uint32_t table, coprin_route2 *rt, void *user)
    {
        auto *c = static_cast<FetchCtx *>(user);
        Follow &fo = c->self->follow_[c->ai];
        auto it = fo.watches.find(table);
        if (it == fo.watches.end())
            return;
        Watch &w = it->second;
        sl_api_route_s r;
        const size_t alen = c->ai == 0 ? 4 : 16;
        r.afi = static_cast<sl_api_afi_t>(c->ai + 1);
        memcpy(r.prefix.data(), rt->prefix, alen);
        r.len = rt->prefix_len;
        r.has_prefix = true;
        r.ad = rt->distance;
        r.tag = rt->tag;
        auto pn = fo.protos.find({table, rt->source});
        if (pn != fo.protos.end()) {
            r.src_proto = pn->second.first;
            r.src_tag = pn->second.second;
        }
        coprin_redist_path_iter pit;
        const coprin_path *p = nullptr;
        for (coprin_redist_route_get_first_path(rt, &pit, &p); p; coprin_redist_route_get_next_path(&pit, &p)) {
            sl_api_path_s sp;
            sp.afi = r.afi;
            memcpy(sp.nh.data(), p->nh_address, alen);
            sp.load_metric = p->load_metric;
            sp.path_id = p->path_id;
            uint32_t l2[4];
            memcpy(l2, p->l2_info, sizeof l2);
            path_from_l2_info(l2, &sp);
            for (uint8_t l = 0; l < p->num_labels && l < 10; l++)
                sp.take_more().labels.push_back(p->labels[l]);
            if (p->ifh) {
                std::lock_guard<std::mutex> g(c->self->ifmu_);
                auto n = c->self->ifh_names_.find(p->ifh);
                if (n != c->self->ifh_names_.end()) {
                    sl_api_path_more_s &m = sp.take_more();
                    m.has_intf = true;
                    m.intf = n->second;
                }
            }
            r.paths.push_back(std::move(sp));
        }
        Key k{r.prefix, r.len};
        const bool tell = w.converged && !w.want_dump;
        auto m = w.mirror.find(k);
        if (r.paths.empty()) {
            // A withdrawal names no protocol: it is the one the route had,
            // so a source-protocol filter lets it through.
            if (m != w.mirror.end()) {
                r.src_proto = m->second.src_proto;
                r.src_tag = m->second.src_tag;
                w.mirror.erase(m);
            }
        } else {
            if (m != w.mirror.end() && tell &&
                (m->second.src_proto != r.src_proto || m->second.src_tag != r.src_tag)) {
                // Another protocol's route won: the old one is gone for
                // whoever follows only the old protocol.
                sl_api_route_s gone = m->second;
                gone.paths.clear();
                fo.out.push_back(Delivery{w.vrf, {std::move(gone)}, false});
            }
            w.mirror[k] = r;
        }
        if (tell)
            fo.out.push_back(Delivery{w.vrf, {std::move(r)}, false});
    }
    static void on_converge(uint32_t table, void *user)
    {
        auto *c = static_cast<FetchCtx *>(user);
        Follow &fo = c->self->follow_[c->ai];
        auto it = fo.watches.find(table);
        if (it == fo.watches.end() || it->second.converged)
            return;
        it->second.converged = true;
        if (it->second.want_dump)
            dump_into(it->second, fo.out);
    }
    static void on_protoid(uint32_t table, rib_protoid_map_t *m, void *user)
    {
        auto *c = static_cast<FetchCtx *>(user);
        c->self->follow_[c->ai].protos[{table, m->proto_id}] = {m->proto_name, m->instance_name};
    }

    // The notification thread: while some table is followed, binds a
    // client per family, registers for each followed table's
    // redistribution (with protocol names) and fetches what changed.
    void follow()
    {
        for (;;) {
            std::vector<std::pair<int, Delivery>> ready;
            RouteSink sink;
            {
                std::unique_lock<std::mutex> g(nmu_);
                nwake_.wait_for(g, std::chrono::milliseconds(100));
                for (int ai = 0; ai < 2; ai++) {
                    Follow &fo = follow_[ai];
                    if (fo.watches.empty())
                        continue;
                    if (!fo.conn) {
                        if (coprin_bind(fam_[ai].afi, &fo.conn) < 0 || !fo.conn) {
                            fo.conn = nullptr;
                            continue;
                        }
                        // A new server: every table is sent afresh.
                        fo.protos.clear();
                        for (auto &[t, w] : fo.watches) {
                            w.registered = w.converged = false;
                            w.mirror.clear();
                            w.want_dump = true;
                        }
                    }
                    for (auto &[t, w] : fo.watches) {
                        if (w.registered)
                            continue;
                        uint16_t pid = 0;
                        zumet st = coprin_protocol_redist2(fo.conn, "", "", t, COPRIN_REDIST_REGISTER | 0x80,
                                                           COPRIN_UPDATE_MODE_ROUTE2, &pid);
                        if (st)
                            trace("RIB: redistribution of table 0x%x refused 0x%x", t, st);
                        w.registered = st == 0;
                    }
                    for (auto &[t, w] : fo.watches)
                        if (w.converged && w.want_dump)
                            dump_into(w, fo.out);
                    FetchCtx ctx{this, ai};
                    zumet st = coprin_fetch_update(fo.conn, &ctx, COPRIN_FETCH_ROUTE2, (void *)on_route,
                                                   COPRIN_FETCH_REDIST_CONVERGE, (void *)on_converge,
                                                   COPRIN_FETCH_PROTOID_MAP, (void *)on_protoid, COPRIN_FETCH_END);
                    if (st) {
                        trace("RIB: family %u update fetch failed 0x%x", fam_[ai].afi, st);
                        coprin_unbind(&fo.conn);
                        fo.conn = nullptr;
                    }
                    for (Delivery &d : fo.out)
                        ready.emplace_back(ai, std::move(d));
                    fo.out.clear();
                }
                sink = sink_;
            }
            if (sink)
                for (auto &[ai, d] : ready)
                    sink(ai, d.vrf, std::move(d.routes), d.dump);
        }
    }

    static int on_pulse(event_context_t *, void *arg)
    {
        static_cast<RibBackend *>(arg)->feedback_kick();
        return 0;
    }
    void feedback_kick()
    {
        {
            std::lock_guard<std::mutex> p(pmu_);
            pulsed_ = true;
        }
        pwake_.notify_all();
    }
    void pulses()
    {
        for (;;) {
            event_context_t ctx{};
            ctx.evm = fevm_;
            if (event_block(&ctx) != 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            vesk_event_dispatch(&ctx);
        }
    }

    // The feedback thread: woken when the server has something for a batch
    // client (or one was lost), fetches the cookies' answers on the client
    // that gave them and calls each one's done, in the RIB's order. A wake-up
    // that went missing costs at most a second.
    void feedback()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> p(pmu_);
                pwake_.wait_for(p, std::chrono::seconds(1), [&] { return pulsed_; });
                pulsed_ = false;
            }
            std::vector<std::pair<CookieDone, FibRefused>> ok;
            std::vector<CookieDone> lost;
            {
                std::lock_guard<std::mutex> c(cmu_);
                std::lock_guard<std::mutex> g(mu_);
                for (int ai = 0; ai < 2; ai++) {
                    Fam &f = fam_[ai];
                    if (!f.conn || f.cookies.empty())
                        continue;
                    char who[16];
                    snprintf(who, sizeof who, "family %u", f.afi);
                    zumet st = rib_cookie_fetch(f.conn, &f.cookies, &ok, who);
                    if (st)
                        trace("RIB: family %u feedback fetch failed 0x%x", f.afi, static_cast<unsigned>(st));
                }
                lost.swap(lost_cookies_);
            }
            for (auto &[d, refused] : ok)
                d(true, refused);
            for (auto &d : lost)
                d(false, FibRefused{});
            rib_aft_feedback();
        }
    }

    std::mutex nmu_;  // notifications; never held with mu_
    std::condition_variable nwake_;
    Follow follow_[2];
    RouteSink sink_;

    // cmu_: a family's client and its reply block (f.conn, f.out), held
    // for each round trip with the RIB; mu_, after it: everything else, so
    // a batch is written while another is with the RIB.
    std::mutex cmu_;         // after Lib::mu
    mutable std::mutex mu_;  // after cmu_
    std::condition_variable wake_;
    std::mutex pmu_;  // innermost: the feedback thread's wake-ups
    std::condition_variable pwake_;
    bool pulsed_ = false;  // under pmu_
    event_mgr_t *fevm_ = nullptr;
    std::vector<CookieDone> lost_cookies_;  // under mu_
    Fam fam_[2];
    std::atomic<bool> bound_[2]{{false}, {false}};
    bool changed_ = false;
    bool welk_ready_ = false;
    std::map<std::string, uint32_t> ifh_;
    std::mutex ifmu_;  // innermost
    std::map<uint32_t, std::string> ifh_names_;
    std::function<void()> listener_;
    // room for one route, kept across routes
    std::vector<uint32_t> nh_tables_;    // under mu_
    std::vector<int32_t> path_results_;  // under cmu_
    // Every buffer a family may use is kept: one given back to the
    // allocator came again as fresh pages, faulted in by the worker.
    static constexpr size_t kBuffersInUse = 24;  // a family's, about 34 MB
    static constexpr size_t kSpareBuffers = kBuffersInUse;
    std::mutex bmu_;  // innermost
    std::vector<rib_batch_buffer *> spare_[2];  // under bmu_
    size_t in_use_[2] = {0, 0};                 // under bmu_
};

}  // namespace

std::unique_ptr<Backend> make_rib_backend()
{
    return std::make_unique<RibBackend>();
}

uint32_t rib_cookie_fetch(coprin_conn_p conn, std::map<uint32_t, CookieDone> *given,
                          std::vector<std::pair<CookieDone, FibRefused>> *answered, const char *who)
{
    // An answer too long for one fetch: what its first records named waits
    // here for its last (dropped, a whole answer would name too little).
    static std::mutex carry_mu;
    static auto &carry = *new std::map<std::pair<coprin_conn_p, uint32_t>, FibRefused>;
    CookieAnswers got;
    zumet st = coprin_fetch_update(conn, &got, COPRIN_FETCH_FIB_REFUSED, (void *)on_refused, COPRIN_FETCH_FIB_WHOLE,
                                   (void *)on_whole, COPRIN_FETCH_FIB_FEEDBACK, (void *)on_cookie, COPRIN_FETCH_END);
    std::lock_guard<std::mutex> g(carry_mu);
    for (auto &[k, r] : got.refused) {
        if (std::find(got.ids.begin(), got.ids.end(), k) != got.ids.end())
            continue;
        FibRefused &c = carry[{conn, k}];
        c.routes.insert(c.routes.end(), r.routes.begin(), r.routes.end());
        c.more = c.more || r.more;
    }
    for (uint32_t k : got.ids) {
        FibRefused r = std::move(got.refused[k]);
        if (auto c = carry.find({conn, k}); c != carry.end()) {
            r.routes.insert(r.routes.end(), c->second.routes.begin(), c->second.routes.end());
            r.more = r.more || c->second.more;
            carry.erase(c);
        }
        auto it = given->find(k);
        if (it == given->end()) {
            trace("RIB: %s answered feedback cookie %u, which it was not given", who, k);
            continue;
        }
        answered->emplace_back(std::move(it->second), std::move(r));
        given->erase(it);
    }
    return st;
}

}  // namespace slapi
