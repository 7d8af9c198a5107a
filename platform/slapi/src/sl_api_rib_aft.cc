// The AFT table of RIB mode: a libcoprin client of its own on the IPv6 RIB,
// registered as "application" in the AFT table with the type-18 opaque
// flag. A lost client is dropped and bound again on the next call; the RIB
// marks what a lost client stored stale and sweeps it, so nothing of ours
// outlives the client that wrote it.
#include "sl_api_rib_aft.h"

#include <map>
#include <mutex>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_fetch.h"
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
constexpr uint32_t kAftDistance = 5, kAftPurge = 600;
constexpr int kAftTransportFailure = -5;

struct AftClient {
    std::mutex mu;
    coprin_conn_p conn = nullptr;
    uint16_t protoid = 0;
    bool registered = false;
    bool welk_ready = false;
    rib_batch_buffer *buf = nullptr;
    rib_batch_args_out *out = nullptr;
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
}

// Bound and registered in the AFT table (mu held): 0, or the code.
sl_api_errcode_t aft_ready_locked(AftClient &c)
{
    if (!c.conn && (coprin_bind(COPRIN_AFI_IPV6, &c.conn) < 0 || !c.conn)) {
        c.conn = nullptr;
        return SL_API_NOT_CONNECTED;
    }
    if (!c.buf) {
        c.buf = coprin6_batch_buffer_allocate(0);
        c.out = coprin6_batch_args_out_allocate();
        if (!c.buf || !c.out)
            return SL_API_ENOMEM;
    }
    if (c.registered)
        return 0;
    rib_batch_proto_chain *ch = coprin6_batch_proto_buffer_allocate(1);
    if (!ch)
        return SL_API_ENOMEM;
    coprin_batch_proto_reg r{};
    r.name_id = kAftProtoApplication;
    r.tableid = slapi_aft::kTable;
    r.distance = kAftDistance;
    r.purge_time = kAftPurge;
    r.flags = slapi_aft::kRegFlag;
    coprin_batch_proto_result res[1]{};
    uint32_t n = 0;
    int rc = coprin6_batch_buffer_add_proto(ch, &r) == 1 ? coprin6_batch_proto_buffer_send(c.conn, ch, res, 1, &n) : -3;
    coprin6_batch_proto_buffer_free(ch);
    if (n != 1 || (res[0].result != BATCH_PROTOREG_SUCCESS && res[0].result != BATCH_PROTOREG_TBLFWDREF &&
                   res[0].result != 1)) {
        trace("RIB AFT: registration in table 0x%x failed: batch %d item %u", slapi_aft::kTable, rc,
              n ? res[0].result : 0);
        if (rc == kAftTransportFailure) {
            aft_lost_locked(c, rc);
            return SL_API_NOT_CONNECTED;
        }
        return SL_API_INTERNAL;
    }
    c.protoid = res[0].protoid;
    c.registered = true;
    trace("RIB AFT: registered in table 0x%x as protocol %u", slapi_aft::kTable, c.protoid);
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
        if (p.has_intf)
            n.intf = p.intf;
        if (p.has_vrf)
            n.vrf = p.vrf;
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
        if (obj.op != 3 && (p.encap || p.decap || p.tun_afi || p.has_nh_mac || p.has_mac))
            return SL_API_AFT_RIB_CANNOT_HOLD;
    // One record must fit one batch message.
    if (slapi_aft::kKeyLen + aft_data(obj).size() + 64 > 524240)
        return SL_API_ROUTE_INVALID_NUM_PATHS;
    return 0;
}

sl_api_errcode_t rib_aft_write(const std::vector<AftWrite> &w)
{
    AftClient &c = aft_client();
    std::lock_guard<std::mutex> g(c.mu);
    if (sl_api_errcode_t e = aft_ready_locked(c))
        return e;
    coprin6_batch_buffer_init(c.buf, slapi_aft::kTable, c.protoid);
    for (const AftWrite &x : w) {
        uint32_t vrf_id;
        if (!aft_vrf_id_locked(c, x.vrf, &vrf_id))
            return SL_API_VRF_NOT_FOUND;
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
            if (sl_api_errcode_t e = aft_send_locked(c))
                return e;
            rc = open();
        }
        if (rc == 1)
            rc = coprin_batch_buffer_opaque_set_key(c.buf, static_cast<uint32_t>(key.size()), key.data());
        if (rc == 1 && !x.del)
            rc = coprin_batch_buffer_opaque_set_data(c.buf, static_cast<uint32_t>(data.size()), data.data());
        if (rc == 1)
            rc = coprin_batch_buffer_opaque_set_done(c.buf);
        if (rc == 2) {
            if (sl_api_errcode_t e = aft_send_locked(c))
                return e;
        } else if (rc != 1) {
            trace("RIB AFT: record of %zu data bytes refused by the buffer: %d", data.size(), rc);
            coprin6_batch_buffer_init(c.buf, slapi_aft::kTable, c.protoid);
            return SL_API_INTERNAL;
        }
    }
    return aft_send_locked(c);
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
            p.has_intf = !nh.intf.empty();
            p.intf = nh.intf;
            p.has_vrf = !nh.vrf.empty();
            p.vrf = nh.vrf;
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

sl_api_errcode_t rib_aft_clear(const std::string &vrf)
{
    AftClient &c = aft_client();
    std::lock_guard<std::mutex> g(c.mu);
    uint32_t vrf_id = 0;
    if (!vrf.empty() && !aft_vrf_id_locked(c, vrf, &vrf_id))
        return 0;  // an instance the RIB does not know holds nothing of ours
    if (!c.conn || !c.registered)
        return 0;  // nothing written on this client; a lost one's records are swept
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
