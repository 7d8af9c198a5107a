// The AFT table of RIB mode: a libcoprin client of its own on the IPv6 RIB,
// registered as "application" in the AFT table with the type-18 opaque
// flag, and as "local-iid" there for the groups' routes. A lost client is
// dropped and bound again on the next call; the RIB marks what a lost
// client stored stale and sweeps it, so nothing of ours outlives the
// client that wrote it.
#include "sl_api_rib_aft.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_batch_route.h"
#include "coprin_fetch.h"
#include "coprin_iid.h"
#include "coprin_requests.h"
#include "rib_errors.h"
#include "sl_aft_record.h"
#include "sl_api_gribi.h"
#include "sl_api_int.h"
#include "tarnel/rib_lib_api.h"
#include "welk_c.h"

namespace slapi {

namespace {

constexpr uint8_t kAftProtoApplication = 20;  // "application" in the RIB's protocol-name table
constexpr uint8_t kAftProtoLocalIid = 25;     // "local-iid": routes that ask for an IID
constexpr uint32_t kAftDistance = 5, kAftPurge = 600;
constexpr int kAftTransportFailure = -5;
constexpr int32_t kIidStateOk = 16;
constexpr uint32_t kIidFreeByContext = 0x20;  // route flag: a free of an unknown group goes by its prefix

struct AftClient {
    std::mutex mu;
    coprin_conn_p conn = nullptr;
    uint16_t protoid = 0, iid_protoid = 0;
    bool registered = false;
    bool welk_ready = false;
    rib_batch_buffer *buf = nullptr;
    rib_batch_buffer *gbuf = nullptr;  // the groups' IID routes
    rib_batch_args_out *out = nullptr;
    // The groups this client has asked an IID route for, by VRF id: a
    // clear frees them, as the RIB's clear-AFT request takes records only.
    std::map<uint32_t, std::set<uint64_t>> groups;
    uint32_t cookie = 0;                     // the last feedback cookie given
    std::map<uint32_t, CookieDone> cookies;  // given, not yet answered
    std::vector<CookieDone> lost_cookies;    // of a lost client, to be told
    event_mgr_t *evm = nullptr;              // the feedback thread's
    std::function<void()> kick;
};

AftClient &aft_client()
{
    static AftClient *c = new AftClient();
    return *c;
}

void aft_lost_locked(AftClient &c, long why)
{
    trace("RIB AFT: client lost (%ld); the RIB sweeps what it stored", why);
    if (c.conn)
        coprin_unbind(&c.conn);
    c.conn = nullptr;
    c.registered = false;
    c.groups.clear();
    // A new client's server never saw these cookies.
    for (auto &[id, done] : c.cookies)
        c.lost_cookies.push_back(std::move(done));
    c.cookies.clear();
    if (!c.lost_cookies.empty() && c.kick)
        c.kick();
}

// The buffers (mu held): false when they cannot be had.
bool aft_buffers_locked(AftClient &c)
{
    if (!c.buf)
        c.buf = coprin6_batch_buffer_allocate(0);
    if (!c.gbuf)
        c.gbuf = coprin6_batch_buffer_allocate(0);
    if (!c.out)
        c.out = coprin6_batch_args_out_allocate();
    return c.buf && c.gbuf && c.out;
}

// Bound and registered in the AFT table (mu held): 0, or the code.
sl_api_errcode_t aft_ready_locked(AftClient &c)
{
    // On the feedback thread's event manager, whose pulses say the RIB
    // has answered a cookie.
    if (!c.conn) {
        int rc = c.evm ? coprin_bind_mevm(COPRIN_AFI_IPV6, c.evm, &c.conn) : coprin_bind(COPRIN_AFI_IPV6, &c.conn);
        if (rc < 0)
            c.conn = nullptr;
    }
    if (!c.conn)
        return SL_API_NOT_CONNECTED;
    if (!aft_buffers_locked(c))
        return SL_API_ENOMEM;
    if (c.registered)
        return 0;
    rib_batch_proto_chain *ch = coprin6_batch_proto_buffer_allocate(2);
    if (!ch)
        return SL_API_ENOMEM;
    coprin_batch_proto_reg r[2]{};
    for (coprin_batch_proto_reg &x : r) {
        x.tableid = slapi_aft::kTable;
        x.distance = kAftDistance;
        x.purge_time = kAftPurge;
    }
    r[0].name_id = kAftProtoApplication;
    r[0].flags = slapi_aft::kRegFlag;
    r[1].name_id = kAftProtoLocalIid;
    coprin_batch_proto_result res[2]{};
    uint32_t n = 0;
    int rc = coprin6_batch_buffer_add_proto(ch, &r[0]) == 1 && coprin6_batch_buffer_add_proto(ch, &r[1]) == 1
                 ? coprin6_batch_proto_buffer_send(c.conn, ch, res, 2, &n)
                 : -3;
    coprin6_batch_proto_buffer_free(ch);
    bool ok = n == 2;
    for (uint32_t i = 0; i < n && i < 2; i++)
        ok = ok && (res[i].result == BATCH_PROTOREG_SUCCESS || res[i].result == BATCH_PROTOREG_TBLFWDREF);
    if (!ok) {
        trace("RIB AFT: registration in table 0x%x failed: batch %d items %u (%d, %d)", slapi_aft::kTable, rc, n,
              n > 0 ? res[0].result : 0, n > 1 ? res[1].result : 0);
        if (rc == kAftTransportFailure) {
            aft_lost_locked(c, rc);
            return SL_API_NOT_CONNECTED;
        }
        return SL_API_INTERNAL;
    }
    c.protoid = res[0].protoid;
    c.iid_protoid = res[1].protoid;
    c.registered = true;
    trace("RIB AFT: registered in table 0x%x as protocols %u and %u", slapi_aft::kTable, c.protoid, c.iid_protoid);
    return 0;
}

// The VRF id of a gRIBI instance ("DEFAULT" is the default VRF).
bool aft_vrf_id_locked(AftClient &c, const std::string &vrf, uint32_t *id)
{
    if (vrf == "DEFAULT" || vrf == "default") {
        *id = welk_c_vrf_id_dflt();
        return true;
    }
    if (!c.welk_ready) {
        if (welk_c_lib_init(WELK_C_KIND_LOOKUP, "sl_api_aft", nullptr, nullptr, nullptr) != 0)
            return false;
        c.welk_ready = true;
    }
    return welk_c_check_name_vrf(vrf.c_str()) && welk_c_lookup_vrf_id(vrf.c_str(), id) == 0;
}

std::vector<uint8_t> aft_data(const sl_api_route_s &o)
{
    if (o.type == slapi_aft::kNhg) {
        slapi_aft::Nhg g;
        g.backup = o.backup_nhg;
        for (const sl_api_nhg_nh_s &m : o.nhs)
            g.members.emplace_back(m.aft_id, m.weight);
        return slapi_aft::encode(g);
    }
    slapi_aft::Nh n;
    if (!o.paths.empty()) {
        const sl_api_path_s &p = o.paths[0];
        if (p.has_nh) {
            n.afi = static_cast<uint8_t>(p.afi);
            std::copy(p.nh.begin(), p.nh.end(), n.addr);
        }
        const sl_api_path_more_s &m = p.more();
        if (m.has_intf)
            n.intf = m.intf;
        if (m.has_vrf)
            n.vrf = m.vrf;
        n.encap = p.encap;
        n.labels = m.labels;
    }
    return slapi_aft::encode(n);
}

// Sends what the buffer holds (mu held): 0, or the code.
sl_api_errcode_t aft_send_locked(AftClient &c)
{
    if (coprin6_batch_buffer_is_empty(c.buf))
        return 0;
    int rc = coprin6_batch_buffer_send(c.conn, c.buf, c.out);
    if (rc == BATCH_ALL_ACTIVE)
        return 0;
    trace("RIB AFT: batch answered %d", rc);
    coprin6_batch_buffer_init(c.buf, slapi_aft::kTable, c.protoid);
    if (rc == kAftTransportFailure) {
        aft_lost_locked(c, rc);
        return SL_API_NOT_CONNECTED;
    }
    return SL_API_INTERNAL;
}

// A group's IID route item: its group (VRF id, AFT id), whether it frees
// the group, and its place in the write it came from.
struct GroupItem {
    uint32_t vrf_id;
    uint64_t aft_id;
    bool del;
    size_t at = SIZE_MAX;
};

// Room for a group's route of n paths; each path carries a via entry
// beside the fixed part the fit check counts.
bool group_fits(const rib_batch_buffer *b, size_t n)
{
    return n < 2048 && coprin6_batch_buffer_route_fits(b, static_cast<uint32_t>(n + n / 8 + 1));
}

// A group's IID route, under the IID prefix of its context: what it had
// flushed first, then one path per member through the member's next hop
// (by AFT id) with the member's weight as its load metric; a delete frees
// the IID and its route. 1 or 2 when written, else -1.
int group_item_write(rib_batch_buffer *b, const GroupItem &g, const sl_api_route_s *o)
{
    static const uint8_t none[16] = {};
    coprin_iid_req_t q{};
    q.kind = COPRIN_IID_CTX_AFT_NHG;
    q.u.aft_nhg.vrf_id = g.vrf_id;
    q.u.aft_nhg.aft_id = g.aft_id;
    if (coprin6_batch_buffer_init_route(b, none, 0) != 1)
        return -1;
    int rc = coprin6_batch_buffer_route_set_fields(b, kAftDistance, g.del ? kIidFreeByContext : 0, 0, 0, 1);
    if (rc == 1)
        rc = g.del ? coprin6_batch_buffer_free_iid_req(b, &q, 0, g.aft_id)
                   : coprin6_batch_buffer_add_iid_req(b, &q, g.aft_id);
    int done = coprin6_batch_buffer_add_route3(b);  // an open route is always finished
    if (rc != 1 || done < 1)
        return -1;
    if (g.del)
        return done;
    for (const sl_api_nhg_nh_s &m : o->nhs) {
        coprin_batch_path_params prm{};
        prm.entry_flags = 0x04;  // room for the via entry
        if (coprin6_batch_buffer_add_path_init(b, none, &prm) != 1)
            return -1;
        rc = coprin6_batch_buffer_path_set_metrics(b, 0, m.weight, 0);
        const coprin_via_aft_id v{m.aft_id, g.vrf_id, COPRIN_VIA_AFT_NEXT_HOP, {}};
        if (rc == 1)
            rc = coprin6_batch_buffer_path_set_via_aft_id(b, &v);
        done = coprin6_batch_buffer_add_path_done(b);
        if (rc != 1 || done < 1)
            return -1;
    }
    return done;
}

// The code of one group item's result: the RIB took the IID request and
// every path, or the first refusal says why.
sl_api_errcode_t group_item_code(uint8_t *r)
{
    if (rib_batch_route_out_result(r) != kIidStateOk)
        return SL_API_INTERNAL;
    for (uint8_t *p = coprin6_batch_route_out_first_path(r); p; p = coprin6_batch_route_out_next_path(r, p)) {
        int32_t x = rib_batch_path_out_result(p);
        if (x == -4 || x == -7)
            return SL_API_ROUTE_INVALID_NUM_PATHS;
        if (x != 1 && x != 3)
            return SL_API_INTERNAL;
    }
    return 0;
}

// Sends the groups' buffer (mu held), each item's result taken from the
// reply in order: 0, or the code of the first refusal; refused items, and
// those the RIB never answered, go into *refused.
sl_api_errcode_t aft_send_groups_locked(AftClient &c, std::deque<GroupItem> &pending, std::vector<GroupItem> *refused)
{
    sl_api_errcode_t e = 0;
    auto unanswered = [&] {
        if (refused)
            refused->insert(refused->end(), pending.begin(), pending.end());
        pending.clear();
    };
    while (!coprin6_batch_buffer_is_empty(c.gbuf)) {
        int rc = coprin6_batch_buffer_send(c.conn, c.gbuf, c.out);
        if (rc == kAftTransportFailure) {
            pending.clear();
            aft_lost_locked(c, rc);
            return SL_API_NOT_CONNECTED;
        }
        size_t answered = 0;
        for (uint8_t *r = coprin6_batch_args_out_first_route(c.out); r && !pending.empty();
             r = coprin6_batch_args_out_next_route(c.out, r)) {
            if (r[0] != 1)
                continue;
            const GroupItem g = pending.front();
            pending.pop_front();
            answered++;
            if (sl_api_errcode_t x = group_item_code(r)) {
                trace("RIB AFT: route of group %llu of VRF id %u refused: route %d",
                      static_cast<unsigned long long>(g.aft_id), g.vrf_id, rib_batch_route_out_result(r));
                if (!e)
                    e = x;
                if (refused)
                    refused->push_back(g);
            }
        }
        if (rc < 0 && answered == 0) {
            trace("RIB AFT: group batch answered %d", rc);
            coprin6_batch_buffer_init(c.gbuf, slapi_aft::kTable, c.iid_protoid);
            unanswered();
            return e ? e : SL_API_INTERNAL;
        }
    }
    if (!pending.empty()) {
        trace("RIB AFT: %zu group routes never answered", pending.size());
        unanswered();
        return e ? e : SL_API_INTERNAL;
    }
    return e;
}

// Frees the groups' routes (mu held), in as many messages as they take:
// 0, or the code. A group whose free the RIB did not take stays known, so
// a clear tries again.
sl_api_errcode_t aft_free_groups_locked(AftClient &c, const std::vector<GroupItem> &gone)
{
    std::deque<GroupItem> pending;
    std::vector<GroupItem> kept;
    coprin6_batch_buffer_init(c.gbuf, slapi_aft::kTable, c.iid_protoid);
    sl_api_errcode_t e = 0;
    size_t n = 0;
    for (; n < gone.size(); n++) {
        const GroupItem &g = gone[n];
        if (!group_fits(c.gbuf, 0)) {
            if (sl_api_errcode_t x = aft_send_groups_locked(c, pending, &kept))
                e = x;
            if (e == SL_API_NOT_CONNECTED)
                return e;
        }
        if (group_item_write(c.gbuf, g, nullptr) < 1) {
            coprin6_batch_buffer_init(c.gbuf, slapi_aft::kTable, c.iid_protoid);
            kept.insert(kept.end(), pending.begin(), pending.end());
            pending.clear();
            e = SL_API_INTERNAL;
            break;
        }
        pending.push_back(g);
    }
    if (sl_api_errcode_t x = aft_send_groups_locked(c, pending, &kept); x && !e)
        e = x;
    if (e == SL_API_NOT_CONNECTED)
        return e;
    std::set<std::pair<uint32_t, uint64_t>> stays;
    for (const GroupItem &g : kept)
        stays.insert({g.vrf_id, g.aft_id});
    for (size_t i = 0; i < n; i++)
        if (!stays.count({gone[i].vrf_id, gone[i].aft_id}))
            c.groups[gone[i].vrf_id].erase(gone[i].aft_id);
    return e;
}

bool group_add(const AftWrite &x)
{
    return x.obj->type == slapi_aft::kNhg && !x.del;
}

// The IID routes of a write's added groups (mu held), sent before the
// records so that a refused group leaves no record: 0, or the code; the
// groups whose route the RIB did not take are marked in *refused. Of
// those, one fresh (not standing before this write) has its route freed:
// no group forwards over part of its members; a replaced one keeps its
// route, as the store keeps its old members.
sl_api_errcode_t aft_write_groups_locked(AftClient &c, const std::vector<AftWrite> &w,
                                         const std::vector<uint32_t> &vrf_ids, const std::vector<char> &fresh,
                                         std::vector<char> *refused)
{
    std::deque<GroupItem> pending;
    std::vector<GroupItem> bad;
    coprin6_batch_buffer_init(c.gbuf, slapi_aft::kTable, c.iid_protoid);
    sl_api_errcode_t e = 0;
    size_t i = 0;
    for (; i < w.size(); i++) {
        if (!group_add(w[i]))
            continue;
        const sl_api_route_s &o = *w[i].obj;
        const GroupItem g{vrf_ids[i], o.aft_id, false, i};
        const size_t n = o.nhs.size();
        if (!group_fits(c.gbuf, n) && !coprin6_batch_buffer_is_empty(c.gbuf)) {
            if (sl_api_errcode_t x = aft_send_groups_locked(c, pending, &bad)) {
                e = x;
                if (x == SL_API_NOT_CONNECTED)
                    return x;
            }
        }
        if (!group_fits(c.gbuf, n)) {
            e = SL_API_ROUTE_INVALID_NUM_PATHS;
            break;
        }
        if (group_item_write(c.gbuf, g, &o) < 1) {
            trace("RIB AFT: route of group %llu with %zu members refused by the buffer",
                  static_cast<unsigned long long>(g.aft_id), n);
            coprin6_batch_buffer_init(c.gbuf, slapi_aft::kTable, c.iid_protoid);
            bad.insert(bad.end(), pending.begin(), pending.end());
            pending.clear();
            e = SL_API_INTERNAL;
            break;
        }
        pending.push_back(g);
        // Kept before the answer: a clear frees what may stand.
        c.groups[g.vrf_id].insert(g.aft_id);
    }
    for (; i < w.size(); i++)  // never sent
        if (group_add(w[i]))
            (*refused)[i] = 1;
    if (sl_api_errcode_t x = aft_send_groups_locked(c, pending, &bad); x && !e)
        e = x;
    if (e == SL_API_NOT_CONNECTED)
        return e;
    std::vector<GroupItem> gone;
    for (GroupItem g : bad) {
        (*refused)[g.at] = 1;
        if (fresh[g.at]) {
            g.del = true;
            gone.push_back(g);
        }
    }
    if (!gone.empty())
        aft_free_groups_locked(c, gone);
    return e;
}

// The records of a write (mu held), in as many batches as they take, all
// but those marked in skip: 0, or the code; each record of a batch the RIB
// took is marked in *written.
sl_api_errcode_t aft_write_records_locked(AftClient &c, const std::vector<AftWrite> &w,
                                          const std::vector<uint32_t> &vrf_ids, const std::vector<char> &skip,
                                          std::vector<char> *written)
{
    std::vector<size_t> held;  // the records in the buffer
    auto send = [&] {
        sl_api_errcode_t e = aft_send_locked(c);
        if (!e)
            for (size_t i : held)
                (*written)[i] = 1;
        held.clear();
        return e;
    };
    coprin6_batch_buffer_init(c.buf, slapi_aft::kTable, c.protoid);
    for (size_t i = 0; i < w.size(); i++) {
        if (skip[i])
            continue;
        const AftWrite &x = w[i];
        const uint32_t vrf_id = vrf_ids[i];
        std::vector<uint8_t> key =
            slapi_aft::key(static_cast<uint8_t>(x.obj->type), vrf_id, x.obj->aft_id);
        std::vector<uint8_t> data = x.del ? std::vector<uint8_t>() : aft_data(*x.obj);
        auto open = [&] {
            return x.del ? coprin_batch_buffer_opaque_del_init(c.conn, c.buf, slapi_aft::kOpaqueType,
                                                               static_cast<uint32_t>(key.size()))
                         : coprin_batch_buffer_opaque_add_init(c.conn, c.buf, slapi_aft::kOpaqueType,
                                                               static_cast<uint32_t>(key.size()),
                                                               static_cast<uint32_t>(data.size()));
        };
        int rc = open();
        if (rc == 2) {  // over the limit: send what is there first
            if (sl_api_errcode_t e = send())
                return e;
            rc = open();
        }
        if (rc == 1)
            rc = coprin_batch_buffer_opaque_set_key(c.buf, static_cast<uint32_t>(key.size()), key.data());
        if (rc == 1 && !x.del)
            rc = coprin_batch_buffer_opaque_set_data(c.buf, static_cast<uint32_t>(data.size()), data.data());
        if (rc == 1) {
            rc = coprin_batch_buffer_opaque_set_done(c.buf);
            if (rc == 1 || rc == 2)
                held.push_back(i);
        }
        if (rc == 2) {
            if (sl_api_errcode_t e = send())
                return e;
        } else if (rc != 1) {
            trace("RIB AFT: record of %zu data bytes refused by the buffer: %d", data.size(), rc);
            coprin6_batch_buffer_init(c.buf, slapi_aft::kTable, c.protoid);
            return SL_API_INTERNAL;
        }
    }
    return send();
}

}  // namespace

bool rib_aft_vrf_id(const std::string &vrf, uint32_t *id)
{
    AftClient &c = aft_client();
    std::lock_guard<std::mutex> g(c.mu);
    return aft_vrf_id_locked(c, vrf, id);
}

sl_api_errcode_t rib_aft_check(const std::string &vrf, const sl_api_route_s &obj)
{
    AftClient &c = aft_client();
    std::lock_guard<std::mutex> g(c.mu);
    uint32_t id;
    if (!aft_vrf_id_locked(c, vrf, &id))
        return SL_API_VRF_NOT_FOUND;
    if (obj.type != slapi_aft::kNh && obj.type != slapi_aft::kNhg)
        return SL_API_EINVAL;
    // A next hop's record and the routes through it carry the address,
    // interface and instance only: one with more would forward otherwise
    // than it says.
    for (const sl_api_path_s &p : obj.paths)
        if (obj.op != 3 && (p.encap || p.more().decap || p.more().tun_afi || p.more().has_nh_mac || p.has_mac))
            return SL_API_AFT_RIB_CANNOT_HOLD;
    // One record must fit one batch message, and a group's route too.
    if (slapi_aft::kKeyLen + aft_data(obj).size() + 64 > 524240)
        return SL_API_ROUTE_INVALID_NUM_PATHS;
    if (obj.type == slapi_aft::kNhg && obj.op != 3) {
        if (!aft_buffers_locked(c))
            return SL_API_ENOMEM;
        coprin6_batch_buffer_init(c.gbuf, slapi_aft::kTable, c.iid_protoid);
        if (!group_fits(c.gbuf, obj.nhs.size()))
            return SL_API_ROUTE_INVALID_NUM_PATHS;
    }
    return 0;
}

sl_api_errcode_t rib_aft_write(const std::vector<AftWrite> &w)
{
    AftClient &c = aft_client();
    std::lock_guard<std::mutex> g(c.mu);
    if (sl_api_errcode_t e = aft_ready_locked(c))
        return e;
    std::vector<uint32_t> vrf_ids(w.size());
    for (size_t i = 0; i < w.size(); i++)
        if (!aft_vrf_id_locked(c, w[i].vrf, &vrf_ids[i]))
            return SL_API_VRF_NOT_FOUND;
    std::vector<char> fresh(w.size()), refused(w.size()), written(w.size());
    for (size_t i = 0; i < w.size(); i++) {
        auto v = c.groups.find(vrf_ids[i]);
        fresh[i] = group_add(w[i]) && (v == c.groups.end() || !v->second.count(w[i].obj->aft_id));
    }
    // A refused group stops its own record alone.
    const sl_api_errcode_t e = aft_write_groups_locked(c, w, vrf_ids, fresh, &refused);
    if (e == SL_API_NOT_CONNECTED)
        return e;
    const sl_api_errcode_t re = aft_write_records_locked(c, w, vrf_ids, refused, &written);
    if (re == SL_API_NOT_CONNECTED)
        return re;
    // A fresh group's route goes with its record when that was not
    // written; a deleted group's once its record is gone.
    std::vector<GroupItem> gone;
    for (size_t i = 0; i < w.size(); i++) {
        if (w[i].obj->type != slapi_aft::kNhg)
            continue;
        if (w[i].del ? written[i] : re && fresh[i] && !refused[i] && !written[i])
            gone.push_back({vrf_ids[i], w[i].obj->aft_id, true, i});
    }
    if (!gone.empty())
        if (sl_api_errcode_t x = aft_free_groups_locked(c, gone))
            trace("RIB AFT: routes of %zu groups not freed: 0x%x", gone.size(), x);
    return e ? e : re;
}

namespace {

using AftRecords = std::map<std::vector<uint8_t>, std::vector<uint8_t>>;

void aft_read_record(uint32_t, uint32_t deleted, rib_opaque_update_t *rec, void *user)
{
    auto *m = static_cast<AftRecords *>(user);
    std::vector<uint8_t> key(rec->key, rec->key + rec->key_size);
    if (deleted == 1 || !rec->data)
        m->erase(key);
    else
        (*m)[key] = std::vector<uint8_t>(rec->data, rec->data + rec->data_size);
}

}  // namespace

sl_api_errcode_t rib_aft_read(const std::string &vrf, uint8_t kind, std::vector<sl_api_route_s> *out)
{
    uint32_t vrf_id = 0;
    {
        AftClient &c = aft_client();
        std::lock_guard<std::mutex> g(c.mu);
        if (!aft_vrf_id_locked(c, vrf, &vrf_id))
            return 0;  // an instance the RIB does not know holds nothing of ours
    }
    coprin_conn_p conn = nullptr;
    if (coprin_bind(COPRIN_AFI_IPV6, &conn) < 0 || !conn)
        return SL_API_NOT_CONNECTED;
    uint32_t n = 0;
    zumet st = coprin6_redist_batch_init(conn, slapi_aft::kOpaqueType);
    if (!st)
        st = coprin6_redist_batch_register(conn, 1, slapi_aft::kTable, slapi_aft::kOpaqueType, 0, slapi_aft::kRegFlag,
                                           &n);
    if (!st)
        st = coprin6_redist_batch_finish(conn, &n);
    AftRecords m;
    if (!st)
        st = coprin_fetch_update(conn, &m, COPRIN_FETCH_OPAQUE, (void *)aft_read_record, COPRIN_FETCH_END);
    coprin_unbind(&conn);
    if (st) {
        trace("RIB AFT: read of the AFT table failed 0x%x", static_cast<unsigned>(st));
        return SL_API_NOT_CONNECTED;
    }
    for (auto &[k, d] : m) {
        slapi_aft::Key key;
        if (!slapi_aft::parse_key(k.data(), k.size(), &key) || key.vrf_id != vrf_id || key.kind != kind)
            continue;
        sl_api_route_s r;
        r.type = kind;
        r.aft_id = key.aft_id;
        if (kind == slapi_aft::kNhg) {
            slapi_aft::Nhg g;
            if (!slapi_aft::decode(d.data(), d.size(), &g)) {
                trace("RIB AFT: group %llu of VRF id %u is unreadable", static_cast<unsigned long long>(key.aft_id),
                      vrf_id);
                continue;
            }
            r.backup_nhg = g.backup;
            for (auto &[id, w] : g.members)
                r.nhs.push_back({id, w});
        } else {
            slapi_aft::Nh nh;
            if (!slapi_aft::decode(d.data(), d.size(), &nh)) {
                trace("RIB AFT: next hop %llu of VRF id %u is unreadable",
                      static_cast<unsigned long long>(key.aft_id), vrf_id);
                continue;
            }
            sl_api_path_s p;
            p.gribi = true;
            if (nh.afi == 1 || nh.afi == 2) {
                p.has_nh = true;
                p.afi = nh.afi;
                std::copy(nh.addr, nh.addr + 16, p.nh.begin());
            }
            if (!nh.intf.empty() || !nh.vrf.empty()) {
                sl_api_path_more_s &m = p.take_more();
                m.has_intf = !nh.intf.empty();
                m.intf = nh.intf;
                m.has_vrf = !nh.vrf.empty();
                m.vrf = nh.vrf;
            }
            r.paths.push_back(std::move(p));
        }
        out->push_back(std::move(r));
    }
    return 0;
}

void rib_aft_reset()
{
    AftClient &c = aft_client();
    std::lock_guard<std::mutex> g(c.mu);
    if (c.conn)
        aft_lost_locked(c, 0);
}

sl_api_errcode_t rib_aft_cookie(CookieDone done)
{
    AftClient &c = aft_client();
    std::lock_guard<std::mutex> g(c.mu);
    if (!c.conn || !c.registered || !c.buf)
        return SL_API_NOT_CONNECTED;  // what was written went with the client
    uint32_t id = ++c.cookie;
    if (id == 0)
        id = ++c.cookie;
    coprin6_batch_buffer_init(c.buf, slapi_aft::kTable, c.protoid);
    if (coprin_batch_buffer_feedback_cookie(c.conn, c.buf, id) != 1) {
        coprin6_batch_buffer_init(c.buf, slapi_aft::kTable, c.protoid);
        return SL_API_INTERNAL;
    }
    int rc = coprin6_batch_buffer_send(c.conn, c.buf, c.out);
    if (rc == kAftTransportFailure) {
        aft_lost_locked(c, rc);
        return SL_API_NOT_CONNECTED;
    }
    if (rc < 0) {
        trace("RIB AFT: feedback cookie refused: %d", rc);
        coprin6_batch_buffer_init(c.buf, slapi_aft::kTable, c.protoid);
        return SL_API_INTERNAL;
    }
    c.cookies[id] = std::move(done);
    return 0;
}

void rib_aft_set_feedback(event_mgr_t *evm, std::function<void()> kick)
{
    AftClient &c = aft_client();
    std::lock_guard<std::mutex> g(c.mu);
    c.evm = evm;
    c.kick = std::move(kick);
}

void rib_aft_feedback()
{
    AftClient &c = aft_client();
    std::vector<std::pair<CookieDone, FibRefused>> ok;
    std::vector<CookieDone> lost;
    {
        std::lock_guard<std::mutex> g(c.mu);
        if (c.conn && !c.cookies.empty()) {
            zumet st = rib_cookie_fetch(c.conn, &c.cookies, &ok, "the AFT table's client");
            if (st && (st <= 0xFFFFu || st == RIB_ERR_NO_CONN)) {
                aft_lost_locked(c, static_cast<long>(st));  // transport: the server is gone
            } else if (st) {
                trace("RIB AFT: feedback fetch failed 0x%x", static_cast<unsigned>(st));
            }
        }
        lost.swap(c.lost_cookies);
    }
    for (auto &[done, refused] : ok)
        done(true, refused);
    for (CookieDone &done : lost)
        done(false, FibRefused{});
}

sl_api_errcode_t rib_aft_clear(const std::string &vrf)
{
    AftClient &c = aft_client();
    std::lock_guard<std::mutex> g(c.mu);
    uint32_t vrf_id = 0;
    if (!vrf.empty() && !aft_vrf_id_locked(c, vrf, &vrf_id))
        return 0;  // an instance the RIB does not know holds nothing of ours
    if (!c.conn || !c.registered)
        return 0;  // nothing written on this client; a lost one's records are swept
    // The groups' routes first: the clear-AFT request takes records only.
    std::vector<GroupItem> gone;
    for (auto &[v, ids] : c.groups)
        if (vrf.empty() || v == vrf_id)
            for (uint64_t id : ids)
                gone.push_back({v, id, true});
    if (!gone.empty()) {
        sl_api_errcode_t e = aft_free_groups_locked(c, gone);
        if (e == SL_API_NOT_CONNECTED)
            return 0;  // the client is gone, and its routes with it
        if (e) {
            trace("RIB AFT: routes of the groups of VRF id %u not freed: 0x%x", vrf_id, e);
            return SL_API_INTERNAL;
        }
    }
    zumet st = 0;
    if (coprin6_clear_aft_by_vrf(c.conn, c.protoid, vrf_id, &st) == 0) {
        trace("RIB AFT: cleared VRF id %u (%s)", vrf_id, vrf.empty() ? "all" : vrf.c_str());
        return 0;
    }
    if (st <= 0xFFFFu || st == RIB_ERR_NO_CONN) {
        // Transport: the client is gone, and its records with it.
        aft_lost_locked(c, static_cast<long>(st));
        return 0;
    }
    trace("RIB AFT: clear of VRF id %u refused 0x%x", vrf_id, st);
    return SL_API_INTERNAL;
}

}  // namespace slapi
