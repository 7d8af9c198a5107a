// The update walk through the fetch: route-convergence markers on the
// protocol queues, elements of other subsystems on the table queues, the
// PIC "old active" route, the route history and the statistics it leaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coprin_fetch.h"
#include "coprin_srv6_update.h"
#include "rcmd_lib.h"
#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_path_build.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_redist_auto_reg.h"
#include "rib_redist_grid.h"
#include "rib_redist_history.h"
#include "rib_redist_links.h"
#include "rib_redist_marker.h"
#include "rib_route_ops.h"
#include "rib_server_redist.h"
#include "rib_server_redist_batch.h"
#include "rib_wire.h"
#include "sidmgr_server.h"
#include "sidmgr_standin.h"

event_mgr_t *rib_test_timer_evm();

namespace {
constexpr uint32_t kTable = 0xE0800000u;

struct record {
    uint16_t type;
    uint32_t kind;
    std::vector<uint8_t> bytes;
};

class RibRedistWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        ASSERT_EQ(rib_server_create_db(kTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
    }
    void TearDown() override
    {
        for (rib_client_id_t id : ids_) {
            rib_client_t *c;
            if (rib_client_lookup(id, 1, &c, "test") != 0)
                continue;
            rib_redist_unregister_all(c);
            rib_client_release(c, "test");
            rib_server_client_read_forget(id);
        }
        rib_table_proto_notify_free(kTable);
        rib_client_collection_destroy();
        rib_db_collection_destroy();
    }
    rib_client_t *client(const char *name, rib_client_id_t *id)
    {
        rib_client_t *c = rib_client_create(0);
        EXPECT_EQ(rib_client_create_element(id, c, 0), 0u);
        rib_client_count_inc(c, 0);
        c->proc_name = strdup(name);
        c->node_name = strdup("node0");
        c->version = 2;
        rib_client_release(c, "test");
        ids_.push_back(*id);
        return c;
    }
    rib_db_t *db()
    {
        rib_db_t *d = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &d, 1, "test"), 0u);
        return d;
    }
    rib_proto_t *proto(rib_db_t *d, const char *name)
    {
        rib_protoid_td pid = rib_proto_create(&d->protos, name, "", kTable);
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&d->protos, pid, &p), 0u);
        return p;
    }
    // One route of the protocol for 2001:db8::<last>/128; pub: the path's
    // public flags.
    void add(rib_db_t *d, rib_proto_t *p, uint16_t client, uint8_t last, uint32_t distance, uint32_t pub = 0)
    {
        uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8};
        prefix[15] = last;
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, prefix, 128);
        a.route.present = true;
        a.route.distance = distance;
        inet_pton(AF_INET6, "fe80::1", a.path.path.nh);
        a.path.path.client_flags = rib_path_public_flags_to_args(pub);
        rib_client_proto_t cp{};
        cp.reg_flags = 0x100;
        rib_server_route_history h{};
        zumet err = 0;
        ASSERT_GE(rib_server_route_add(d, p, client, &cp, &a, &h, nullptr, nullptr, &err), 0);
        ASSERT_EQ(err, 0u);
    }
    void del(rib_db_t *d, rib_proto_t *p, uint16_t client, uint8_t last)
    {
        uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8};
        prefix[15] = last;
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, prefix, 128);
        rib_server_route_history h{};
        zumet err = 0;
        rib_server_route_delete(d, p, client, &a, &h, nullptr, &err);
    }
    // One fetch, split into its records (the client speaks the long form).
    std::vector<record> fetch(rib_client_id_t id, size_t size = 8192, uint16_t *flags = nullptr)
    {
        std::vector<uint8_t> buf(size + 4);
        zumet err = 0;
        uint32_t n = rib_server_notify(id, buf.data() + 4, (uint32_t)size + 4, 4, &err);
        EXPECT_EQ(err, 0u);
        std::vector<record> out;
        if (n < 8)
            return out;
        const uint8_t *u = buf.data() + 4;
        EXPECT_EQ(be32(u), n);
        if (flags)
            *flags = be16(u + 4);
        for (uint32_t off = 8; off + 16 <= n;) {
            uint32_t len = be32(u + off + 12);
            EXPECT_GE(len, 16u);
            if (len < 16 || off + len > n)
                break;
            out.push_back({be16(u + off + 4), be32(u + off + 8), std::vector<uint8_t>(u + off, u + off + len)});
            off += len;
        }
        return out;
    }
    static size_t count(const std::vector<record> &rs, uint16_t type)
    {
        size_t n = 0;
        for (const record &r : rs)
            n += r.type == type;
        return n;
    }
    std::vector<rib_client_id_t> ids_;
};

zumet register_table(rib_client_id_t id, const char *proto_name, uint32_t opts = 0)
{
    zumet st = 1;
    rib_redist_register(id, kTable, proto_name, "", RIB_UPD_ROUTE, 0xFFFF, 0, opts, 0, &st);
    return st;
}
}  // namespace

// A marker on a protocol's queue reaches the per-protocol readers that
// asked for markers, once, between the routes around it; the others pass
// it. Routes sent are counted and land in the reader's history.
TEST_F(RibRedistWalk, ProtocolQueueMarkersReachReadersThatAskedForThem)
{
    rib_client_id_t want, plain;
    rib_client_t *cw = client("want", &want);
    client("plain", &plain);
    rib_db_t *d = db();
    rib_proto_t *p = proto(d, "bgp");
    rib_db_release(d, "test");
    ASSERT_EQ(register_table(want, "bgp"), 0u);
    ASSERT_EQ(register_table(plain, "bgp"), 0u);
    zumet st = 1;
    rib_redist_register_rcmd_enable(want, kTable, "bgp", "", &st);
    ASSERT_EQ(st, 0u);
    for (rib_client_id_t id : {want, plain})
        while (!fetch(id).empty()) {
        }
    rcmd_marker_t m{};
    m.version = RCMD_MARKER_VERSION;
    m.priority = 1;
    m.tableid = kTable;
    m.marker_id = 0xABCDull;
    uint8_t packed[60];
    rcmd_lib_pack_marker(&m, packed);
    d = db();
    add(d, p, 7, 1, 20);
    ASSERT_EQ(rib_server_db_rcmd_marker_install(d, p, 7, packed, 1), 0u);
    add(d, p, 7, 2, 20);
    rib_db_release(d, "test");

    std::vector<record> rs = fetch(want);
    std::erase_if(rs, [](const record &x) { return x.type == RIB_UPD_CONVERGE || x.type == RIB_UPD_REDIST_CONVERGE; });
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0].type, RIB_UPD_ROUTE);
    EXPECT_EQ(rs[1].type, RIB_UPD_RCMD_MARKER);
    EXPECT_EQ(rs[2].type, RIB_UPD_ROUTE);
    rcmd_marker_t back{};
    ASSERT_EQ(rcmd_lib_unpack_marker(rs[1].bytes.data() + 16, 60, &back), 0);
    EXPECT_EQ(back.marker_id, 0xABCDull);
    rs = fetch(plain);
    EXPECT_EQ(count(rs, RIB_UPD_ROUTE), 2u);
    EXPECT_EQ(count(rs, RIB_UPD_RCMD_MARKER), 0u);
    EXPECT_EQ(count(fetch(want), RIB_UPD_RCMD_MARKER), 0u);  // sent once

    rib_pthread_mutex_lock(cw->mutex, "test");
    rib_client_redist_table_t *t = rib_redist_tinfo_find(cw->redist, kTable);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->protos, nullptr);
    ASSERT_NE(t->protos->stats.route, nullptr);
    EXPECT_EQ(t->protos->stats.route->total_redist, 2u);
    EXPECT_EQ(t->protos->stats.route->paths_sent, 2u);
    EXPECT_EQ(t->entries_packed, 3u);  // two routes and the marker
    rib_client_redist_hist_route_t h[4];
    ASSERT_EQ(rib_server_client_history_get(cw->redist, h, 4), 2u);
    EXPECT_EQ(h[0].prefix[15], 1);
    EXPECT_EQ(h[1].prefix[15], 2);
    EXPECT_EQ(h[1].protoid, p->protoid);
    EXPECT_EQ(h[1].num_paths, 1u);
    EXPECT_EQ(h[1].distance, 20u);
    EXPECT_EQ(h[1].tableid, kTable);
    EXPECT_EQ(h[1].update_mode, RIB_UPD_ROUTE);
    EXPECT_EQ(h[1].local_label, 0x100001u);
    rib_pthread_mutex_unlock(cw->mutex, "test");
}

namespace {
// A stand-in packer of SRv6 opcode links: each element a 20-byte record
// of type 99 while room lasts; the element with client id 0xBAD fails.
struct fake_elem {
    rib_dtl_link_t link;
    uint32_t tag;
};
zumet fake_packer(rib_db_t *, rib_dtl_link_t *l, rib_client_redist_table_t *t, uint8_t **pos, int64_t *left)
{
    auto *e = reinterpret_cast<fake_elem *>(l);
    if (e->tag == 0xBAD)
        return 0xA2D28000u;
    if (*left < 20)
        return 0x42D2B000u;
    memset(*pos, 0, 20);
    put32(*pos, t->tableid);
    put16(*pos + 4, 99);
    put32(*pos + 8, e->tag);
    put32(*pos + 12, 20);
    *pos += 20;
    *left -= 20;
    return 0;
}
}  // namespace

// Elements of other subsystems on a table queue go through their kind's
// packer: one that does not fit waits for the next fetch, one that cannot
// be sent is passed over, a kind without packer is passed over; IID delete
// records reach only clients that asked for IID updates.
TEST_F(RibRedistWalk, TableQueueElementsGoThroughTheirPackers)
{
    rib_client_id_t full, iid;
    client("full", &full);
    rib_client_t *ci = client("iid", &iid);
    ASSERT_EQ(register_table(full, ""), 0u);
    ASSERT_EQ(register_table(iid, ""), 0u);
    ci->iid_redist_reg = 1;
    for (rib_client_id_t id : {full, iid})
        while (!fetch(id).empty()) {
        }
    ASSERT_TRUE(rib_redist_link_packer_set(RIB_DTL_SRV6_OPCODE, fake_packer));
    EXPECT_FALSE(rib_redist_link_packer_set(RIB_DTL_PROUTE, fake_packer));
    fake_elem e[4] = {};
    uint32_t tags[4] = {1, 0xBAD, 2, 3};
    rib_iid_del_record_t del{};
    del.update.ctx.type = 1;
    del.update.ctx.evi = 100;
    del.update.iid = 0x1234;
    del.update.protoid = 5;
    rib_dtl_link_t other{};  // a kind nobody packs here: a feedback cookie
    rib_dtl_set_kind(&other, RIB_DTL_FEEDBACK_COOKIE);
    rib_db_t *d = db();
    for (int i = 0; i < 4; i++) {
        e[i].tag = tags[i];
        rib_dtl_set_kind(&e[i].link, RIB_DTL_SRV6_OPCODE);
        rib_server_dtl_insert_tail(&d->changeq[2], &e[i].link);
        rib_notify_preceding_clients(&e[i].link);
    }
    rib_dtl_set_kind(&del.link, RIB_DTL_IID_DEL);
    rib_server_dtl_insert_tail(&d->changeq[2], &del.link);
    rib_notify_preceding_clients(&del.link);
    rib_server_dtl_insert_tail(&d->changeq[2], &other);
    rib_notify_preceding_clients(&other);
    rib_db_release(d, "test");

    // Room for one fake record: the first; the failing one is passed over
    // with it only once the next fits.
    std::vector<record> rs = fetch(full, 8 + 32 + 25);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(be32(rs[0].bytes.data() + 8), 1u);
    rs = fetch(full);
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(be32(rs[0].bytes.data() + 8), 2u);
    EXPECT_EQ(be32(rs[1].bytes.data() + 8), 3u);
    EXPECT_TRUE(fetch(full).empty() || count(fetch(full), 99) == 0);

    rs = fetch(iid);
    ASSERT_EQ(count(rs, 99), 3u);
    ASSERT_EQ(count(rs, RIB_UPD_IID), 1u);
    const record &r = rs.back();
    EXPECT_EQ(r.type, RIB_UPD_IID);
    EXPECT_EQ(be32(r.bytes.data()), kTable);
    EXPECT_EQ(be16(r.bytes.data() + 20), RIB_TLV_IID_UPDATE);
    EXPECT_EQ(be16(r.bytes.data() + 22), (uint16_t)(r.bytes.size() - 32));
    EXPECT_EQ(be32(r.bytes.data() + 12), (uint32_t)r.bytes.size());
    // The body is the IID update as the encoder writes it.
    std::vector<uint8_t> want(256);
    size_t len = 0;
    ASSERT_EQ(rib_server_encode_iid_update(want.data(), want.size(), &del.update, true, &len), 0u);
    ASSERT_EQ(r.bytes.size(), len + 32);
    EXPECT_EQ(memcmp(r.bytes.data() + 24, want.data(), len), 0);

    d = db();
    for (auto &x : e)
        rib_server_dtl_remove_middle(&d->changeq[2], &x.link);
    rib_server_dtl_remove_middle(&d->changeq[2], &del.link);
    rib_server_dtl_remove_middle(&d->changeq[2], &other);
    rib_db_release(d, "test");
    rib_redist_link_packer_set(RIB_DTL_SRV6_OPCODE, nullptr);
}

// The active's static endpoints, mirrored here, reach the readers that
// registered for them (flag 0x4) as SRv6 updates: the add, then the delete,
// which leaves the table's queue once every reader passed it. A reader of
// the configuration alone gets none.
TEST_F(RibRedistWalk, MirroredStaticEndpointsReachTheirReaders)
{
    rib_client_id_t all, cfg_only;
    client("all", &all);
    client("cfg", &cfg_only);
    ASSERT_EQ(register_table(all, ""), 0u);
    ASSERT_EQ(register_table(cfg_only, ""), 0u);
    ASSERT_EQ(rib_server_srv6_register(all, kTable, 7), 0u);
    ASSERT_EQ(rib_server_srv6_register(cfg_only, kTable, 1), 0u);
    for (uint16_t k : {RIB_DTL_SRV6_STATIC, RIB_DTL_SRV6_STATIC_DEL})
        ASSERT_TRUE(rib_redist_link_packer_set(k, rib_server_pack_srv6_static_endpoint_update));
    for (rib_client_id_t id : {all, cfg_only})
        while (!fetch(id).empty()) {
        }
    coprin_srv6_static_endpoint_entry ep{};
    ASSERT_EQ(inet_pton(AF_INET6, "fc00:0:1:e001::", ep.sid.addr), 1);
    ep.sid.len = 64;
    ep.behavior = coprin_srv6_behavior_to_end_func(32);
    ASSERT_NE(ep.behavior, 0u);
    struct got {
        coprin_srv6_static_endpoint_entry e;
        uint32_t op;
    };
    auto endpoints = [&](rib_client_id_t id) {
        std::vector<got> v;
        void *h[COPRIN_FETCH_KINDS] = {};
        h[COPRIN_FETCH_SRV6_STATIC_END] = (void *)+[](uint32_t, coprin_srv6_static_endpoint_entry *e, uint32_t op,
                                                      void *user) {
            static_cast<std::vector<got> *>(user)->push_back({*e, op});
        };
        for (const record &r : fetch(id)) {
            if (r.type != 20)
                continue;
            EXPECT_EQ(rib_server_decode_srv6_update(kTable, r.bytes.data() + 16, (uint32_t)r.bytes.size() - 16, h, &v),
                      0u);
        }
        return v;
    };
    rib_db_t *d = db();
    EXPECT_EQ(rib_db_sidmgr_stby_chkpt_static_endpoint_update(&ep, 0, d, 0), 0u);
    rib_db_release(d, "test");
    std::vector<got> v = endpoints(all);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].op, 0u);
    EXPECT_EQ(memcmp(v[0].e.sid.addr, ep.sid.addr, 16), 0);
    EXPECT_EQ(v[0].e.sid.len, 64u);
    EXPECT_EQ(v[0].e.behavior, ep.behavior);
    EXPECT_TRUE(endpoints(cfg_only).empty());

    // The endpoint links on the table's queue (beside the readers' markers).
    auto queued = [&] {
        rib_db_t *q = db();
        uint32_t n = 0;
        for (rib_dtl_link_t *l = q->changeq[2].head; l; l = l->next)
            n += rib_dtl_kind(l) == RIB_DTL_SRV6_STATIC || rib_dtl_kind(l) == RIB_DTL_SRV6_STATIC_DEL;
        rib_db_release(q, "test");
        return n;
    };
    EXPECT_EQ(queued(), 1u);
    d = db();
    EXPECT_EQ(rib_db_sidmgr_stby_chkpt_static_endpoint_update(&ep, 1, d, 0), 0u);
    rib_db_release(d, "test");
    EXPECT_EQ(queued(), 1u);
    v = endpoints(all);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].op, 1u);
    EXPECT_EQ(memcmp(v[0].e.sid.addr, ep.sid.addr, 16), 0);
    // The other reader has not passed the delete yet: it stays.
    rib_server_gc_db(kTable);
    EXPECT_EQ(queued(), 1u);
    EXPECT_TRUE(endpoints(cfg_only).empty());
    rib_server_gc_db(kTable);
    EXPECT_EQ(queued(), 0u);
    // Each update packed is counted in the reader's SRv6 statistics.
    const rib_stats_redist_srv6_t *sent = rib_client_from_id(all)->redist->stats.srv6;
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->total_redist, 2u);
    EXPECT_NE(sent->last_redist, 0u);
    EXPECT_EQ(rib_client_from_id(cfg_only)->redist->stats.srv6, nullptr);
    for (uint16_t k : {RIB_DTL_SRV6_STATIC, RIB_DTL_SRV6_STATIC_DEL})
        rib_redist_link_packer_set(k, nullptr);
    sidmgr_server_reset();
    sidmgr_standin_srv6_reset();
}

// A pass over a table is traced step by step with redistribution
// debugging, from its start to the end of the packing.
TEST_F(RibRedistWalk, TablePassIsTracedFromReadyToExit)
{
    rib_client_id_t full;
    client("full", &full);
    ASSERT_EQ(register_table(full, ""), 0u);
    while (!fetch(full).empty()) {
    }
    rib_db_t *d = db();
    add(d, proto(d, "static"), 7, 1, 1);
    rib_db_release(d, "test");
    static std::vector<std::string> steps;
    steps.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) {
        std::string line(l);
        // A fetch with nothing to pack picks no table: no pass.
        if (size_t at = line.find("[TINFO: "); at != std::string::npos && line.find("No tables") == std::string::npos)
            steps.push_back(line.substr(at + 1, line.find(']', at) - at - 1));
    });
    rib_debug_set(RIB_DEBUG_REDIST, true);
    EXPECT_EQ(count(fetch(full), RIB_UPD_ROUTE), 1u);
    for (int i = 0; i < 4 && !fetch(full).empty(); i++) {
    }
    rib_debug_set(RIB_DEBUG_REDIST, false);
    rib_debug_sink_set(nullptr);
    // Each pass: ready, the walk, where it left the registration, the end.
    const std::vector<std::string> first = {"TINFO: redist ready", "TINFO: packed table", "TINFO: prio outsync",
                                            "TINFO:         Exit"};
    ASSERT_GE(steps.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4), first);
    size_t passes = 0, ends = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        passes += steps[i] == "TINFO: redist ready";
        ends += steps[i] == "TINFO:         Exit";
        if (steps[i] == "TINFO: prio outsync" || steps[i] == "TINFO: exit packing") {
            ASSERT_LT(i + 1, steps.size());
            EXPECT_EQ(steps[i + 1], "TINFO:         Exit") << i;
        }
    }
    EXPECT_EQ(passes, ends);
    EXPECT_EQ(steps.back(), "TINFO:         Exit");
    EXPECT_NE(std::find(steps.begin(), steps.end(), "TINFO: exit packing"), steps.end());
}

// When the best route loses its paths to a route that has only PIC paths,
// a full-table reader is sent the route it had (kept while a per-protocol
// reader still has to see its withdrawal) instead of the PIC-only one, once.
TEST_F(RibRedistWalk, PicOnlyBestRouteReportsTheOldActiveRoute)
{
    rib_client_id_t full, per;
    rib_client_t *cf = client("full", &full);
    client("per", &per);
    rib_db_t *d = db();
    rib_proto_t *stat = proto(d, "static");
    rib_proto_t *ospf = proto(d, "ospf");
    rib_db_release(d, "test");
    ASSERT_EQ(register_table(full, ""), 0u);
    ASSERT_EQ(register_table(per, "static"), 0u);
    d = db();
    add(d, stat, 7, 1, 1);
    add(d, ospf, 8, 1, 110, RIB_PATH_PUB_PIC);
    rib_db_release(d, "test");
    for (rib_client_id_t id : {full, per})
        while (!fetch(id).empty()) {
        }
    d = db();
    del(d, stat, 7, 1);
    rib_db_release(d, "test");
    std::vector<record> rs = fetch(full);
    ASSERT_EQ(count(rs, RIB_UPD_ROUTE), 1u);
    rib_pthread_mutex_lock(cf->mutex, "test");
    rib_client_redist_hist_route_t h[8];
    uint32_t n = rib_server_client_history_get(cf->redist, h, 8);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(h[n - 1].protoid, stat->protoid);  // the old active route, not ospf's
    EXPECT_EQ(h[n - 1].num_paths, 0u);
    rib_pthread_mutex_unlock(cf->mutex, "test");
    // The mark is used once: the next change of the head reports ospf's.
    d = db();
    add(d, ospf, 8, 1, 110, RIB_PATH_PUB_PIC);
    rib_db_release(d, "test");
    rs = fetch(full);
    rib_pthread_mutex_lock(cf->mutex, "test");
    n = rib_server_client_history_get(cf->redist, h, 8);
    if (count(rs, RIB_UPD_ROUTE)) {
        EXPECT_EQ(h[n - 1].protoid, ospf->protoid);
    }
    rib_pthread_mutex_unlock(cf->mutex, "test");
}

// A table freed with its collection takes its readers' markers off its
// queues first: the registrations stay, marking nothing, and unregistering
// later from a table of the same id created anew reads no freed memory.
TEST_F(RibRedistWalk, DestroyedTableTakesItsReadersMarkersOff)
{
    rib_client_id_t full, per;
    rib_client_t *cf = client("full", &full);
    rib_client_t *cp = client("per", &per);
    rib_db_t *d = db();
    rib_proto_t *stat = proto(d, "static");
    rib_db_release(d, "test");
    ASSERT_EQ(register_table(full, ""), 0u);
    ASSERT_EQ(register_table(per, "static"), 0u);
    d = db();
    // Routes after the markers: a marker's neighbours are freed heads.
    add(d, stat, 7, 1, 1);
    add(d, stat, 7, 2, 1);
    rib_db_release(d, "test");

    rib_client_redist_table_t *tf = rib_redist_tinfo_find(cf->redist, kTable);
    rib_client_redist_table_t *tp = rib_redist_tinfo_find(cp->redist, kTable);
    ASSERT_TRUE(tf && tp && tp->protos);
    size_t queued = 0;
    for (const rib_dtl_link_t &m : tf->complete_table.route_markers)
        queued += rib_dtl_is_queued(&m);
    ASSERT_GT(queued, 0u);
    ASSERT_TRUE(rib_dtl_is_queued(&tp->protos->marker));
    rib_table_proto_notify_free(kTable);
    rib_db_collection_destroy();
    for (const rib_dtl_link_t &m : tf->complete_table.route_markers)
        EXPECT_FALSE(rib_dtl_is_queued(&m));
    EXPECT_FALSE(rib_dtl_is_queued(&tf->protoid_marker));
    EXPECT_FALSE(rib_dtl_is_queued(&tp->protos->marker));
    EXPECT_FALSE(rib_dtl_is_queued(&tp->protoid_marker));

    ASSERT_EQ(rib_db_collection_init(), 0u);
    ASSERT_EQ(rib_server_create_db(kTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
    for (rib_client_id_t id : {full, per}) {
        rib_client_t *c;
        ASSERT_EQ(rib_client_lookup(id, 1, &c, "test"), 0u);
        rib_redist_unregister_all(c);
        EXPECT_TRUE(!c->redist || !rib_redist_tinfo_find(c->redist, kTable));
        rib_client_release(c, "test");
    }
    d = db();
    EXPECT_FALSE(rib_redist_table_has_readers(d));
    rib_db_release(d, "test");
}

// A reader still out of sync when its table goes walks a table of the same
// id made since without taking a place in its queues: a place there would
// be one the deleted heads do not count, so they would be freed before it
// had passed them and it would never hear of their delete.
TEST_F(RibRedistWalk, ReaderOfADestroyedTableTakesNoPlaceInItsSuccessor)
{
    rib_client_id_t full;
    rib_client_t *cf = client("full", &full);
    rib_db_t *d = db();
    rib_proto_t *stat = proto(d, "static");
    rib_db_release(d, "test");
    ASSERT_EQ(register_table(full, ""), 0u);
    d = db();
    add(d, stat, 7, 1, 1);
    rib_db_release(d, "test");
    rib_client_redist_table_t *tf = rib_redist_tinfo_find(cf->redist, kTable);
    ASSERT_NE(tf, nullptr);
    rib_table_proto_notify_free(kTable);
    rib_db_collection_destroy();
    ASSERT_EQ(rib_db_collection_init(), 0u);
    ASSERT_EQ(rib_server_create_db(kTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
    d = db();
    stat = proto(d, "static");
    add(d, stat, 7, 2, 1);
    rib_db_release(d, "test");
    fetch(full);
    for (const rib_dtl_link_t &m : tf->complete_table.route_markers)
        EXPECT_FALSE(rib_dtl_is_queued(&m));
    d = db();
    EXPECT_FALSE(rib_redist_table_has_readers(d));
    rib_db_release(d, "test");
}

// The ring keeps the newest entries, oldest first, and marks the entry
// before an end of data.
TEST(RibRedistHistory, RingKeepsTheNewestAndMarksEndOfData)
{
    rib_client_redist_t r{};
    std::vector<rib_client_redist_hist_route_t> ring(3);
    r.hist = ring.data();
    r.hist_count = 3;
    rib_route_head_t h{};
    rib_route_proto_t route{};
    route.protoid = 9;
    route.distance = 5;
    route.metric = 7;
    route.head = &h;
    h.routes = &route;
    h.prefix_length = 64;
    h.redist_prio = 9;
    rib_redist_hist_counts add{2, 0, 0, false}, wd{0, 0, 0, true};
    for (uint8_t i = 1; i <= 5; i++) {
        h.prefix[0] = i;
        rib_server_client_history_add_route(&r, 0xFFFF, &h, &route, i == 5 ? &wd : &add, 1, RIB_UPD_ROUTE, i, false,
                                            i == 4, 13);
    }
    rib_client_redist_hist_route_t out[5];
    ASSERT_EQ(rib_server_client_history_get(&r, out, 5), 3u);
    EXPECT_EQ(out[0].prefix[0], 3);
    EXPECT_EQ(out[2].prefix[0], 5);
    EXPECT_EQ(out[1].eod, 0);
    EXPECT_EQ(out[0].eod, 1);  // set by the fourth entry on the third
    EXPECT_EQ(out[0].eod_value, 13);
    EXPECT_EQ(out[1].priority, 9);
    EXPECT_EQ(out[1].num_paths, 2);
    EXPECT_EQ(out[1].protoid, 9);
    EXPECT_EQ(out[2].priority, 14);  // a withdrawal
    EXPECT_EQ(out[2].distance, 0xFFu);
    EXPECT_EQ(out[2].metric, 0xFFFFFFFFu);
    EXPECT_EQ(out[2].num_paths, 0);
    ASSERT_EQ(rib_server_client_history_get(&r, out, 2), 2u);
    EXPECT_EQ(out[0].prefix[0], 4);
    EXPECT_TRUE(rib_server_client_history_mark_eod(&r, 13));
    ASSERT_EQ(rib_server_client_history_get(&r, out, 1), 1u);
    EXPECT_EQ(out[0].eod, 1);
}

// An entry written over gives back the deleted path ids it held (the leak
// checker sees one that is not), also once the ring has laps without them.
TEST(RibRedistHistory, AnEntryWrittenOverFreesItsDeletedIds)
{
    rib_client_redist_t r{};
    std::vector<rib_client_redist_hist_route_t> ring(2);
    r.hist = ring.data();
    r.hist_count = 2;
    rib_route_head_t h{};
    rib_path_t paths[2]{};
    paths[0].path_id = 3;
    paths[1].path_id = 4;
    rib_pathlist_t *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + sizeof paths));
    ASSERT_NE(pl, nullptr);
    pl->count = 2;
    memcpy(pl->paths, paths, sizeof paths);
    rib_route_proto_t route{};
    route.head = &h;
    route.pl = pl;
    h.routes = &route;
    rib_redist_hist_counts add{2, 0, 0, false};
    for (int i = 0; i < 6; i++)
        rib_server_client_history_add_route(&r, 0xFFFF, &h, &route, &add, 1, RIB_UPD_ROUTE, (uint64_t)i, i % 3 == 0,
                                            false, 0);
    rib_client_redist_hist_route_t out[2];
    ASSERT_EQ(rib_server_client_history_get(&r, out, 2), 2u);
    EXPECT_EQ(out[0].num_deleted_path_ids, 0);
    ASSERT_EQ(out[1].num_deleted_path_ids, 0);
    rib_server_client_history_add_route(&r, 0xFFFF, &h, &route, &add, 1, RIB_UPD_ROUTE, 6, true, false, 0);
    ASSERT_EQ(rib_server_client_history_get(&r, out, 1), 1u);
    ASSERT_EQ(out[0].num_deleted_path_ids, 2);
    EXPECT_EQ(out[0].deleted_path_ids[1], 4);
    for (auto &e : ring)
        free(e.deleted_path_ids);
    free(pl);
}

// A subscriber instance that goes while automatic registration is on is
// unregistered at the consumer's next fetch, which then ends its data.
TEST_F(RibRedistWalk, AutomaticRegistrationFollowsAnInstanceThatGoes)
{
    rib_client_id_t id;
    rib_client_t *c = client("cons", &id);
    rib_db_t *d = db();
    rib_protoid_td generic = rib_proto_create(&d->protos, "subscriber", "", kTable);
    rib_db_release(d, "test");
    zumet st = 1;
    uint16_t pid = rib_redist_sync_request(id, kTable, "subscriber", "", RIB_UPD_ROUTE2, 0xFFFF, 0, 1, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(pid, generic);
    d = db();
    rib_protoid_td s1 = rib_proto_create(&d->protos, "subscriber", "s1", kTable);
    rib_proto_t *p = nullptr;
    ASSERT_EQ(rib_proto_lookup(&d->protos, s1, &p), 0u);
    rib_redist_proto_added(d, p);
    rib_db_release(d, "test");
    auto registered = [&] {
        rib_pthread_mutex_lock(c->mutex, "test");
        rib_client_redist_table_t *t = c->redist ? rib_redist_tinfo_find(c->redist, kTable) : nullptr;
        bool r = t && rib_client_redist_table_proto_find(t, s1);
        rib_pthread_mutex_unlock(c->mutex, "test");
        return r;
    };
    uint16_t flags = 0;
    for (int i = 0; i < 4 && !(flags & RIB_UPDATE_FLAG_EOD); i++)
        fetch(id, 8192, &flags);
    ASSERT_TRUE(registered());
    ASSERT_TRUE(flags & RIB_UPDATE_FLAG_EOD);

    d = db();
    rib_notify_clients_and_update_db_protoid_list(d, p, RIB_PROTO_UPDATE_DELETE);
    rib_db_release(d, "test");
    flags = 0;
    for (int i = 0; i < 4 && !(flags & RIB_UPDATE_FLAG_EOD); i++)
        fetch(id, 8192, &flags);
    EXPECT_FALSE(registered());
    EXPECT_TRUE(flags & RIB_UPDATE_FLAG_EOD);
}

// The GRID receiver reaching the tail of a queue marks the standby caught
// up on it; another reader does not.
TEST_F(RibRedistWalk, GridReceiverMarksTheStandbyCaughtUp)
{
    rib_client_id_t plain, grid;
    client("plain", &plain);
    client("standby", &grid);
    ASSERT_EQ(register_table(plain, ""), 0u);
    ASSERT_EQ(register_table(grid, ""), 0u);
    for (rib_client_id_t id : {plain, grid})
        while (!fetch(id).empty()) {
        }
    rib_db_t *d = db();
    rib_proto_t *p = proto(d, "static");
    for (auto &m : d->grid_standby_outsync)
        m = 0;
    add(d, p, 7, 1, 1);
    uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8};
    prefix[15] = 1;
    int cls = rib_server_db_lookup_exact_head(d, prefix, 128)->redist_prio;
    rib_db_release(d, "test");
    EXPECT_EQ(count(fetch(plain), RIB_UPD_ROUTE), 1u);
    d = db();
    EXPECT_EQ(d->grid_standby_outsync[cls], 0);
    rib_db_release(d, "test");
    rib_redist_register_grid_updates(grid);
    EXPECT_EQ(count(fetch(grid), RIB_UPD_ROUTE), 1u);
    d = db();
    EXPECT_EQ(d->grid_standby_outsync[cls], 1);
    rib_db_release(d, "test");
    rib_client_t *c;
    ASSERT_EQ(rib_client_lookup(grid, 1, &c, "test"), 0u);
    rib_redist_grid_client_gone(c);  // no receiver left for later tests
    rib_client_release(c, "test");
}

// A reader of the SRv6 updates keeps its redistribution record while it
// lives; its close takes that registration with the others, so a closed
// reader is collected like any client.
TEST_F(RibRedistWalk, ClosedSrv6ReaderIsCollected)
{
    rib_client_id_t id;
    client("bgp", &id);
    ASSERT_EQ(register_table(id, ""), 0u);
    // The SRv6 registration, as a redistribution batch item.
    uint8_t msg[28 + 16] = {};
    put32(msg + 24, 16);
    put32(msg + 28, 6);
    put32(msg + 32, kTable);
    ASSERT_EQ(rib_server_redist_batch_process(id, msg, sizeof msg), 0u);
    ASSERT_NE(rib_client_from_id(id)->srv6_redist_reg, 0u);
    EXPECT_EQ(rib_server_close_client(id), 0u);
    rib_client_gc();
    EXPECT_EQ(rib_client_from_id(id), nullptr);
}

// A registration, its route-convergence marker requests and a protocol
// walk tell what they did with redistribution debugging on.
TEST_F(RibRedistWalk, RegistrationAndProtocolWalkDebugLines)
{
    rib_client_id_t id;
    client("teller", &id);
    rib_db_t *d = db();
    rib_proto_t *p = proto(d, "bgp");
    rib_db_release(d, "test");
    static std::vector<std::string> lines;
    lines.clear();
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) { lines.emplace_back(l); });
    rib_debug_set(RIB_DEBUG_REDIST, true);
    ASSERT_EQ(register_table(id, "bgp"), 0u);
    zumet st = 1;
    rib_redist_register_rcmd_enable(id, kTable, "bgp", "", &st);
    ASSERT_EQ(st, 0u);
    rib_redist_register_rcmd_enable(id, kTable, "", "", &st);
    ASSERT_EQ(st, 0u);
    while (!fetch(id).empty()) {
    }
    d = db();
    add(d, p, 7, 1, 20);
    rib_db_release(d, "test");
    while (!fetch(id).empty()) {
    }
    rib_debug_set(RIB_DEBUG_REDIST, false);
    rib_debug_sink_set(nullptr);
    auto has = [&](const std::string &what) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &l) { return l.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(has("Redist register exit, client teller ("));
    EXPECT_TRUE(has("err=0], flags 0x"));
    EXPECT_TRUE(has(":rib_redist_register_rcmd_enable Client teller (" + std::to_string(id) +
                    ") has registered for rcmd marker\n"));
    EXPECT_TRUE(has(":rib_redist_register_rcmd_enable Client teller (" + std::to_string(id) +
                    ") has registered for all rcmd markers\n"));
    int walks = 0;
    for (const std::string &l : lines) {
        const char *at = strstr(l.c_str(), "redisting proto bgp ");
        if (!at || !(at = strstr(at, "(header->length=")))
            continue;
        int len = 0, bytes = 0, left = 0;
        ASSERT_EQ(sscanf(at, "(header->length=%d <- bytes(%d) - bytesleft=%d)", &len, &bytes, &left), 3) << l;
        EXPECT_EQ(len, bytes - left) << l;
        EXPECT_NE(l.find(", link="), std::string::npos) << l;
        walks += len > 8;  // the walk that packed the route
    }
    EXPECT_GE(walks, 1);
}
