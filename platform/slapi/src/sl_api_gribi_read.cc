// gRIBI reads of the library stand-in: a Get's pages of one instance's
// table, from the store or, in RIB mode, from what the RIB holds.
#include <deque>
#include <mutex>

#include "sl_api_gribi.h"
#include "sl_api_gribi_store.h"
#include "sl_api_rib_aft.h"

using namespace slapi;
using namespace slapi::gstore;

namespace {

// RIB mode: what a get reports of one instance is what the RIB holds now
// (entries in the family's RIB, next hops and groups as AFT records), each
// completed from the index's copy with what the RIB does not keep
// (metadata, encapsulation, hardware address). An index object the RIB no
// longer holds (a RIB server restarted, not yet replayed) is not reported.
template <class K>
using GetTable = std::map<K, sl_api_route_s>;

sl_api_route_s get_base(const ObjTable<uint64_t> *nh_like, const EntryTable *entry_like, uint64_t id,
                        const Key &k, const std::string &vrf)
{
    if (nh_like) {
        auto it = nh_like->find(id);
        if (it != nh_like->end())
            return read_copy(it->second, vrf);
    } else if (entry_like) {
        auto it = entry_like->find(k);
        if (it != entry_like->end())
            return read_copy(it->second, vrf);
    }
    sl_api_route_s r;
    r.vrf = vrf;
    r.fib_status = 1;  // no FIB feedback: follows the RIB
    return r;
}

// Reads instance vrf's objects of the kind from the RIB (no lock held):
// index is a copy of the instance's table, names the known instances.
sl_api_errcode_t gribi_get_from_rib(const std::string &vrf, uint32_t type, const Aft &index,
                                    const std::vector<std::string> &names, GetTable<uint64_t> *objs,
                                    GetTable<Key> *entries)
{
    std::vector<sl_api_route_s> got;
    if (type == SL_API_ROUTE_TYPE_NH || type == SL_API_ROUTE_TYPE_NHG) {
        if (sl_api_errcode_t e = rib_aft_read(vrf, static_cast<uint8_t>(type), &got))
            return e;
        const auto &tab = type == SL_API_ROUTE_TYPE_NH ? index.nh : index.nhg;
        for (sl_api_route_s &o : got) {
            sl_api_route_s r = get_base(&tab, nullptr, o.aft_id, {}, vrf);
            r.type = type;
            r.aft_id = o.aft_id;
            if (type == SL_API_ROUTE_TYPE_NHG) {
                r.backup_nhg = o.backup_nhg;
                r.nhs = o.nhs;
            } else {
                if (r.paths.empty())
                    r.paths.resize(1);
                sl_api_path_s &p = r.paths[0], &q = o.paths[0];
                p.gribi = true;
                p.has_nh = q.has_nh;
                if (q.has_nh) {
                    p.afi = q.afi;
                    p.nh = q.nh;
                }
                if (q.has_more() || p.has_more()) {
                    sl_api_path_more_s &m = p.take_more();
                    m.has_intf = q.more().has_intf;
                    m.intf = q.more().intf;
                    m.has_vrf = q.more().has_vrf;
                    m.vrf = q.more().vrf;
                }
            }
            r.rib_status = 1;
            (*objs)[r.aft_id] = std::move(r);
        }
        return 0;
    }
    const int ai = type == SL_API_ROUTE_TYPE_IPV6_ENTRY ? 1 : 0;
    if (sl_api_errcode_t e = lib().backend->aft_entries(ai, rib_vrf(vrf), &got))
        return e;
    // The instance of each VRF id the RIB knows, looked up once per read.
    std::map<uint32_t, std::string> by_id;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (uint32_t id = 0; rib_aft_vrf_id(*it, &id))
            by_id[id] = *it;
    if (uint32_t id = 0; rib_aft_vrf_id(vrf, &id))
        by_id[id] = vrf;
    for (sl_api_route_s &o : got) {
        Key k = gribi_key_of(o);
        sl_api_route_s r = get_base(nullptr, ai ? &index.v6 : &index.v4, 0, k, vrf);
        r.type = type;
        r.afi = o.afi;
        r.prefix = o.prefix;
        r.len = o.len;
        r.has_prefix = true;
        // The group the RIB names, in the instance of its VRF id.
        auto gid = by_id.find(o.aft_vrf_id);
        const std::string gvrf = gid != by_id.end() ? gid->second : std::string();
        if (gvrf.empty())
            trace("gribi get: entry of VRF '%s' names a group in VRF id %u, which no instance has", vrf.c_str(),
                  o.aft_vrf_id);
        if (r.paths.empty())
            r.paths.resize(1);
        sl_api_path_s &p = r.paths[0];
        p.gribi = true;
        p.has_aft_id = true;
        p.aft_id = o.aft_id;
        const bool other_vrf = !gvrf.empty() && gvrf != vrf;
        if (other_vrf || p.has_more()) {
            sl_api_path_more_s &m = p.take_more();
            m.has_vrf = other_vrf;
            if (other_vrf)
                m.vrf = gvrf;
            else
                m.vrf.clear();
        }
        r.rib_status = 1;
        (*entries)[k] = std::move(r);
    }
    return 0;
}

}  // namespace

namespace {

// A Get's read of one table from the RIB, kept for its later pages: each
// page is the next part of the one read, so a Get of n entries reads n,
// not n per page.
struct RibRead {
    uint64_t ctx = 0;
    std::string vrf;
    uint32_t type = 0;
    GetTable<uint64_t> objs;
    GetTable<Key> entries;
};
std::mutex rib_reads_mu;
std::deque<std::shared_ptr<RibRead>> rib_reads;  // newest last; rib_reads_mu
// Gets that stop before their last page leave theirs behind: only the
// latest few are kept.
constexpr size_t kRibReadsKept = 8;

std::shared_ptr<RibRead> rib_read_of(uint64_t ctx, const std::string &vrf, uint32_t type)
{
    std::lock_guard<std::mutex> lk(rib_reads_mu);
    for (auto &r : rib_reads)
        if (r->ctx == ctx && r->vrf == vrf && r->type == type)
            return r;
    return nullptr;
}

void rib_read_keep(std::shared_ptr<RibRead> r)
{
    std::lock_guard<std::mutex> lk(rib_reads_mu);
    std::erase_if(rib_reads, [&](const std::shared_ptr<RibRead> &o) { return o->ctx == r->ctx; });
    rib_reads.push_back(std::move(r));
    while (rib_reads.size() > kRibReadsKept)
        rib_reads.pop_front();
}

void rib_read_drop(const std::shared_ptr<RibRead> &r)
{
    std::lock_guard<std::mutex> lk(rib_reads_mu);
    std::erase(rib_reads, r);
}

}  // namespace

extern "C" {

sl_api_errcode_t sl_api_route_batch_gribi_route_get(const char *vrf, uint32_t type, uint8_t vrf_next,
                                                    uint8_t first, sl_api_route_t resume, sl_api_gribi_cb_t cb,
                                                    uint64_t ctx)
{
    std::unique_ptr<sl_api_route_s> res(resume);
    if (type < 4 || type > 7 || !cb || (vrf && strlen(vrf) > 1024))
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    std::string name = vrf ? vrf : "";
    bool named = vrf != nullptr;
    post([name, named, type, vrf_next, first, res = std::shared_ptr<sl_api_route_s>(std::move(res)), cb, ctx] {
        Lib &l = lib();
        Gribi &g = gr();
        auto *b = new sl_api_batch_s(SlKind::Route);
        sl_api_errcode_t err = 0;
        bool from_start = true, found = false;
        uint32_t page;
        Aft index;
        std::vector<std::string> names;
        const bool from_rib = l.backend->reads_aft();
        std::shared_ptr<RibRead> read;
        {
            std::lock_guard<std::mutex> lk(l.mu);
            page = g.page;
            auto vit = g.vrfs.end();
            if (!named || vrf_next) {
                vit = named ? g.vrfs.upper_bound(name) : g.vrfs.begin();
                if (vit == g.vrfs.end())
                    b->vrf_eof = 1;
            } else {
                vit = g.vrfs.find(name);
                if (vit == g.vrfs.end()) {
                    err = SL_API_AFT_NO_SUCH_VRF;
                    b->vrf = name;
                }
                from_start = !res;
            }
            const sl_api_route_s k = res ? *res : sl_api_route_s{};
            if (vit != g.vrfs.end() && from_rib && !from_start &&
                (read = rib_read_of(ctx, vit->first, type))) {
                // A later page of a read already made.
                found = true;
                b->vrf = vit->first;
            } else if (vit != g.vrfs.end() && from_rib) {
                // Only the table asked for; the RIB is read without the lock.
                found = true;
                b->vrf = vit->first;
                switch (type) {
                case SL_API_ROUTE_TYPE_NH: index.nh = vit->second.nh; break;
                case SL_API_ROUTE_TYPE_NHG: index.nhg = vit->second.nhg; break;
                case SL_API_ROUTE_TYPE_IPV4_ENTRY: index.v4 = vit->second.v4; break;
                default: index.v6 = vit->second.v6; break;
                }
                for (auto &[n, a] : g.vrfs)
                    names.push_back(n);
            } else if (vit != g.vrfs.end()) {
                b->vrf = vit->first;
                Aft &a = vit->second;
                auto fill = [&](auto &table, auto key) {
                    auto it = from_start ? table.begin() : table.upper_bound(key);
                    for (; it != table.end() && b->routes.size() < page; ++it)
                        b->routes.push_back({std::make_unique<sl_api_route_s>(read_copy(it->second, vit->first)), 0});
                    b->eof = it == table.end() ? 1 : 0;
                };
                switch (type) {
                case SL_API_ROUTE_TYPE_NH: fill(a.nh, k.aft_id); break;
                case SL_API_ROUTE_TYPE_NHG: fill(a.nhg, k.aft_id); break;
                case SL_API_ROUTE_TYPE_IPV4_ENTRY: fill(a.v4, gribi_key_of(k)); break;
                default: fill(a.v6, gribi_key_of(k)); break;
                }
            }
        }
        b->capacity = page;
        if (found) {
            if (!read) {
                read = std::make_shared<RibRead>();
                read->ctx = ctx;
                read->vrf = b->vrf;
                read->type = type;
                err = gribi_get_from_rib(b->vrf, type, index, names, &read->objs, &read->entries);
            }
            // Each entry goes out once, pages in key order: moved out.
            auto fill = [&](auto &table, auto key) {
                auto it = from_start ? table.begin() : table.upper_bound(key);
                for (; it != table.end() && b->routes.size() < page; ++it)
                    b->routes.push_back({std::make_unique<sl_api_route_s>(std::move(it->second)), 0});
                b->eof = it == table.end() ? 1 : 0;
            };
            const sl_api_route_s k = res ? *res : sl_api_route_s{};
            if (err)
                b->eof = 1;
            else if (type == SL_API_ROUTE_TYPE_NH || type == SL_API_ROUTE_TYPE_NHG)
                fill(read->objs, k.aft_id);
            else
                fill(read->entries, gribi_key_of(k));
            if (b->eof)
                rib_read_drop(read);
            else
                rib_read_keep(read);
        }
        trace("gribi get: vrf '%s' type %u next %u first %u%s: %zu routes eof %u vrf_eof %u code 0x%x", b->vrf.c_str(),
              type, vrf_next, first, from_rib ? " (from the RIB)" : "", b->routes.size(), b->eof, b->vrf_eof,
              static_cast<unsigned>(err));
        std::vector<Out> outs{Out{cb, b, err, ctx, true}};
        deliver(outs);
    });
    return 0;
}

sl_api_errcode_t sl_api_route_batch_get_vrf_eof(sl_api_batch_t batch, uint8_t *eof)
{
    return SL_FIELD_OF(batch, vrf_eof, eof);
}

sl_api_route_t sl_api_route_batch_detach_route(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err)
{
    sl_api_route_t r = nullptr;
    sl_api_errcode_t e = 0;
    if (!batch || idx >= batch->routes.size() || !batch->routes[idx].obj)
        e = SL_API_EINVAL;
    else
        r = batch->routes[idx].obj.release();
    if (err)
        *err = e;
    return r;
}

}  // extern "C"
