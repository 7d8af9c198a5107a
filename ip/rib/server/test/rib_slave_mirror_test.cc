// The standby's replay of the active's routes, in process: path attributes
// (each type once, within the set's room), MVPN entries by path index, an
// empty MVPN array, the route's advertisements, a table's deletion, the
// active's opaque data, the encap ids of its GRID sync lists, and its SRv6
// updates as far as the SID manager's stand-ins take them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "coprin_route_generic.h"
#include "coprin_srv6_update.h"
#include "event_conn.h"
#include "rib_client.h"
#include "rib_core_hooks.h"
#include "fib_encap_id.h"
#include "plat_root.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_gc.h"
#include "rib_debug.h"
#include "rib_local_label.h"
#include "rib_opaque_db.h"
#include "rib_path_nnh.h"
#include "rib_pathlist_shared.h"
#include "rib_db_hooks.h"
#include "rib_proto_reg.h"
#include "rib_proto_sync.h"
#include "rib_queue.h"
#include "rib_redist_links.h"
#include "rib_role.h"
#include "rib_route.h"
#include "rib_route_ops.h"
#include "rib_server_feid.h"
#include "rib_server_grid_enc.h"
#include "rib_server_grid_ha.h"
#include "rib_errors.h"
#include "rib_server_iid_rw.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"
#include "rib_server_slave.h"
#include "rib_server_edm_show.h"
#include "rib_test_db.h"
#include "rib_timer_handlers.h"
#include "sidmgr_server.h"
#include "sidmgr_standin.h"
#include "tarnel/rib_lib_api.h"
#include "tarnel/rib_native.h"
#include "tessa_test.h"

namespace {
using rib_test::kTable;
constexpr uint16_t k_master_proto = 7, k_other_proto = 9;
// The protocols' registration flags on the active: opaque type 4.
constexpr uint32_t k_reg_flags = 0x10;

// The active's answer to a registration batch: tables of a batch it did
// not take are not registered (no "in sync" counts on them); those sent
// before it stay.
TEST(RibSlaveRegistration, TablesOfARefusedBatchAreNotRegistered)
{
    struct Case {
        const char *what;
        zumet rc;
        std::set<uint32_t> unsent;
        std::set<uint32_t> left;
        bool dropped;
    };
    const Case cases[] = {
        {"refused", (zumet)0xa2d28000u, {0xe0000001u, 0xe0000002u}, {0xe0000000u}, true},
        {"taken", 0, {0xe0000001u, 0xe0000002u}, {0xe0000000u, 0xe0000001u, 0xe0000002u}, false},
        {"refused, nothing of the batch unsent", (zumet)0xa2d28000u, {}, {0xe0000000u, 0xe0000001u, 0xe0000002u},
         false},
    };
    for (const Case &c : cases) {
        std::set<uint32_t> registered = {0xe0000000u, 0xe0000001u, 0xe0000002u};
        std::set<uint32_t> unsent = c.unsent;
        EXPECT_EQ(rib_slave_registration_answered(c.rc, registered, unsent), c.dropped) << c.what;
        EXPECT_EQ(registered, c.left) << c.what;
        EXPECT_TRUE(unsent.empty()) << c.what;
    }
}

TEST(RibSlaveAttrSet, EachTypeOnceWithinTheRoom)
{
    rib_slave_attr_set set{};
    const uint8_t v[24] = {1, 2, 3};
    EXPECT_EQ(rib_slave_attr_append(&set, 6, v, 16), 0u);
    EXPECT_EQ(rib_slave_attr_append(&set, 6, v, 16), 0x42d2a000u);
    EXPECT_EQ(set.len, 20u);
    EXPECT_EQ(set.buf[0], 6);
    uint16_t l;
    memcpy(&l, set.buf + 2, 2);
    EXPECT_EQ(l, 16u);
    EXPECT_EQ(memcmp(set.buf + 4, v, 16), 0);
    // Fill to the last byte: one more entry, even an empty one, has no room.
    std::vector<uint8_t> big(RIB_SLAVE_ATTR_ROOM - set.len - 4);
    EXPECT_EQ(rib_slave_attr_append(&set, 9, big.data(), (uint32_t)big.size()), 0u);
    EXPECT_EQ(set.len, RIB_SLAVE_ATTR_ROOM);
    EXPECT_EQ(rib_slave_attr_append(&set, 10, v, 0), 0x42d2a200u);
    EXPECT_EQ(set.len, RIB_SLAVE_ATTR_ROOM);
    // A length past what 32 bits add up to is refused, not wrapped.
    rib_slave_attr_set empty{};
    EXPECT_EQ(rib_slave_attr_append(&empty, 11, v, 0xFFFFFFFEu), 0x42d2a200u);
}

class RibSlaveMirror : public rib_test::RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        if (HasFatalFailure())
            return;
        rib_db_release(db_, "test");
        db_ = nullptr;
        ASSERT_EQ(rib_client_collection_init(nullptr), 0u);
        rib_server_set_ha_role(2);
        rib_client_t *c = rib_client_create(0);
        ASSERT_EQ(rib_client_create_element(&id_, c, 0), 0u);
        rib_client_count_inc(c, 0);
        c->rib_master = 1;
        rib_client_release(c, "test");
        ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
        ctx_ = {nullptr, client_};
        for (auto [id, name] : {std::pair{k_master_proto, "bgp"}, std::pair{k_other_proto, "isis"}}) {
            rib_protoid_map_t m{};
            m.proto_id = id;
            m.proto_flag = 1;
            m.proto_value = k_reg_flags;
            snprintf(m.proto_name, sizeof m.proto_name, "%s", name);
            snprintf(m.instance_name, sizeof m.instance_name, "1");
            rib_slave_protoid_cb(kTable, &m, &ctx_);
        }
    }
    void TearDown() override
    {
        rib_slave_buffer_cb(&ctx_);
        if (rib_db_lookup(kTable, &db_, 1, "test") == 0) {
            for (uint16_t p = 0; p < 16; p++)
                rib_server_delete_client_proto_routes(db_, p, id_);
            rib_pathlist_shared_db_sweep_del_list(db_);
            rib_db_release(db_, "test");
            db_ = nullptr;
        }
        if (client_) {
            for (uint16_t p = 0; p < 16; p++) {
                zumet err = 0;
                if (rib_client_proto_find(client_, kTable, p))
                    rib_protocol_unregister_int(kTable, p, client_, &err);
            }
            rib_client_release(client_, "test");
            EXPECT_EQ(rib_server_close_client(id_), 0u);
        }
        rib_server_set_ha_role(1);
        RibDbTest::TearDown();
        rib_client_collection_destroy();
    }
    // A route of n paths from the master protocol, as a fetch hands it.
    coprin_route2 *route(uint16_t n)
    {
        buf_.assign(sizeof(coprin_route2) + n * sizeof(coprin_path), 0);
        auto *r = reinterpret_cast<coprin_route2 *>(buf_.data());
        r->afi = 2;
        r->prefix_len = 64;
        inet_pton(AF_INET6, "2001:db8:1::", r->prefix);
        r->table_id = kTable;
        r->source = k_master_proto;
        r->distance = 20;
        r->path_count = n;
        r->local_label = 0x100001;
        for (uint16_t i = 0; i < n; i++) {
            coprin_path *p = path(r, i);
            inet_pton(AF_INET6, "2001:db8::1", p->nh_address);
            p->nh_address[15] = (uint8_t)(1 + i);
            p->ifh = 0x100;
            p->path_id = (uint16_t)(i + 1);
        }
        return r;
    }
    static coprin_path *path(coprin_route2 *r, uint16_t i) { return reinterpret_cast<coprin_path *>(r->paths) + i; }
    void replay(coprin_route2 *r)
    {
        rib_slave_redist_cb(kTable, r, &ctx_);
        rib_slave_buffer_cb(&ctx_);
    }
    // The mirrored route's paths and advertisements (under the table's lock).
    struct held {
        std::vector<std::vector<uint8_t>> attrs;
        std::vector<uint32_t> vpn_bits;
        std::vector<uint16_t> adverts;
    };
    held mirrored()
    {
        held h;
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        if (rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64)) {
            for (rib_route_proto_t *r = head->routes; r; r = r->next)
                for (uint16_t i = 0; r->pl && i < r->pl->count; i++) {
                    const rib_path_t &q = r->pl->paths[i];
                    h.attrs.emplace_back(q.attr, q.attr + q.attr_len);
                    h.vpn_bits.push_back(q.vpn_bits);
                }
            for (rib_route_advertisement_t *a = head->adverts; a; a = a->next)
                if (!a->deleted)
                    h.adverts.push_back(a->protoid);
        }
        rib_db_release(db, "test");
        return h;
    }
    rib_client_id_t id_ = 0;
    rib_client_t *client_ = nullptr;
    rib_slave_redist_context_t ctx_{};
    std::vector<uint8_t> buf_, list_;
};

// Entries as the path keeps them: type, pad, 16-bit length, value.
std::vector<uint8_t> entry(uint8_t type, const void *v, uint16_t len)
{
    // Room first: gcc 12 reads the growth of a short vector by insert as an
    // overrun of its first bytes (-Warray-bounds), which it is not.
    std::vector<uint8_t> e;
    e.reserve(4u + len);
    e.assign({type, 0, 0, 0});
    memcpy(e.data() + 2, &len, 2);
    e.insert(e.end(), static_cast<const uint8_t *>(v), static_cast<const uint8_t *>(v) + len);
    return e;
}

// A mirrored protocol keeps its data this long after a switchover: the SID
// manager's local SRv6 protocol 300 s, every other protocol 2700 s, the
// name and the instance both deciding.
TEST_F(RibSlaveMirror, PurgeTimeOfTheMirroredProtocol)
{
    struct Case {
        uint16_t id;
        const char *name, *inst;
        uint32_t purge;
    } cases[] = {
        {k_master_proto, "bgp", "1", 2700},      {k_other_proto, "isis", "1", 2700},
        {11, "local-srv6", "sidmgr", 300},      {12, "local-srv6", "other", 2700},
        {13, "static", "sidmgr", 2700},
    };
    for (const Case &c : cases) {
        if (c.id > k_other_proto) {
            rib_protoid_map_t m{};
            m.proto_id = c.id;
            m.proto_flag = 1;
            m.proto_value = k_reg_flags;
            snprintf(m.proto_name, sizeof m.proto_name, "%s", c.name);
            snprintf(m.instance_name, sizeof m.instance_name, "%s", c.inst);
            rib_slave_protoid_cb(kTable, &m, &ctx_);
        }
        rib_slave_rib_db_release(&ctx_);
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        rib_proto_t *proto = rib_slave_lookup_proto(db, c.id);
        const rib_client_proto_t *cp = proto ? rib_client_proto_find(client_, kTable, proto->protoid) : nullptr;
        rib_db_release(db, "test");
        ASSERT_NE(cp, nullptr) << c.name << " " << c.inst;
        EXPECT_EQ(cp->purge_time, c.purge) << c.name << " " << c.inst;
    }
}

// A route the mirror cannot place goes nowhere: one of a protocol the
// mirror never heard of, and any once the process is no longer a mirror;
// the same route of a known protocol is mirrored.
TEST_F(RibSlaveMirror, RoutesTheMirrorCannotPlaceAreDropped)
{
    struct Case {
        const char *what;
        uint16_t source;
        bool mirror;
        size_t paths;
    } cases[] = {
        {"unknown protocol", 55, true, 0},
        {"after switchover", k_master_proto, false, 0},
        {"known protocol", k_master_proto, true, 1},
    };
    for (const Case &c : cases) {
        coprin_route2 *r = route(1);
        r->source = c.source;
        rib_server_set_ha_role(c.mirror ? 2 : 1);
        replay(r);
        rib_server_set_ha_role(2);
        EXPECT_EQ(mirrored().attrs.size(), c.paths) << c.what;
    }
}

TEST_F(RibSlaveMirror, PathAttributesComeOnlyWhenSet)
{
    coprin_route2 *r = route(2);
    coprin_path *p = path(r, 0);
    p->ifindex_attr = 0x2a;
    uint32_t xc[4] = {0x100, 77, 0, 0};
    memcpy(p->l2_info, xc, 16);
    uint32_t grp = 5;
    memcpy(p->grouping_info, &grp, 4);
    p->sl_id_type = 1;
    p->sl_id = 99;
    uint32_t vrf = 3;
    memcpy(p->via_aft_id + 8, &vrf, 4);
    // The second path carries values whose marks are zero: none of them.
    coprin_path *q = path(r, 1);
    uint32_t no_xc[4] = {0x100, 0, 0, 0};
    memcpy(q->l2_info, no_xc, 16);
    memcpy(q->via_aft_id, "\x01\x02", 2);
    replay(r);
    held h = mirrored();
    ASSERT_EQ(h.attrs.size(), 2u);
    const uint32_t ifx = 0x2a;
    std::vector<uint8_t> want = entry(3, &ifx, 4), l2 = entry(6, xc, 16), g = entry(9, &grp, 4);
    want.insert(want.end(), l2.begin(), l2.end());
    want.insert(want.end(), g.begin(), g.end());
    uint8_t sl[8] = {1};
    uint32_t id = 99;
    memcpy(sl + 4, &id, 4);
    std::vector<uint8_t> s = entry(12, sl, 8), a = entry(11, p->via_aft_id, 24);
    want.insert(want.end(), s.begin(), s.end());
    want.insert(want.end(), a.begin(), a.end());
    // The route keeps its paths in its own order.
    std::sort(h.attrs.begin(), h.attrs.end());
    EXPECT_TRUE(h.attrs[0].empty());
    EXPECT_EQ(h.attrs[1], want);
}

// A path's SRv6 SID list comes back as the entry a client writes (count,
// headend, 32-byte SID records), after the interface index: a micro-SID
// list with its whole records, a classic one with its format set and no
// behaviour; a list longer than a path holds skips the path.
TEST_F(RibSlaveMirror, Srv6SidListComesWithItsPath)
{
    struct Case {
        const char *what;
        uint32_t format;
        uint8_t count;
        bool kept;
    } cases[] = {
        {"more SIDs than a path holds", 2, 25, false},
        {"micro-SIDs", 2, 2, true},
        {"classic SIDs", 1, 2, true},
    };
    for (const Case &c : cases) {
        coprin_route2 *r = route(1);
        coprin_path *p = path(r, 0);
        p->ifindex_attr = 0x2a;
        p->num_srv6_sids = c.count;
        p->srv6_headend = 3;
        p->srv6_format = c.format;
        std::vector<uint8_t> want = entry(3, &p->ifindex_attr, 4);
        std::vector<uint8_t> v(16 + 32 * std::min<size_t>(c.count, 24), 0);
        v[0] = c.count;
        v[4] = 3;
        for (uint8_t i = 0; i < c.count && i < 24; i++) {
            uint8_t *info = p->srv6_sid_info[i];
            uint8_t *rec = v.data() + 16 + 32 * i;
            if (c.format == 2) {
                const uint32_t beh = 48, fmt = 2;
                memcpy(info, &beh, 4);
                memcpy(info + 4, &fmt, 4);
                inet_pton(AF_INET6, "fc00:0:1::", info + 8);
                info[8 + 5] = (uint8_t)(1 + i);
                info[24] = 48, info[25] = 32, info[26] = 16;
                memcpy(rec, info, 32);
            } else {
                inet_pton(AF_INET6, "2001:db8:5::", info);
                info[15] = (uint8_t)(1 + i);
                info[16] = 128;
                const uint32_t none = 0xffff, fmt = 1;
                memcpy(rec, &none, 4);
                memcpy(rec + 4, &fmt, 4);
                memcpy(rec + 8, info, 24);
            }
        }
        std::vector<uint8_t> sl = entry(4, v.data(), (uint16_t)v.size());
        want.insert(want.end(), sl.begin(), sl.end());
        replay(r);
        held h = mirrored();
        if (!c.kept) {
            EXPECT_TRUE(h.attrs.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(h.attrs.size(), 1u) << c.what;
        EXPECT_EQ(h.attrs[0], want) << c.what;
        replay(route(1));
    }
}

// The active's End and End.X with PSP become their USD forms when the
// platform asks for USD; other functions, and all without it, stay.
TEST_F(RibSlaveMirror, Srv6FunctionTakesUsdWhenThePlatformAsks)
{
    char conf[512];
    ASSERT_EQ(plat_path("/etc/platform.conf", conf, sizeof conf), 0);
    ASSERT_EQ(plat_mkdirs_for(conf), 0);
    struct Case {
        bool usd;
        uint32_t func, stored;
    } cases[] = {{true, 2, 29}, {true, 6, 33}, {true, 5, 5}, {false, 2, 2}, {false, 6, 6}};
    for (const Case &c : cases) {
        std::ofstream(conf) << "srv6_psp_with_usd=" << (c.usd ? 1 : 0) << "\n";
        plat_fact_reload();
        coprin_route2 *r = route(1);
        r->srv6_func = c.func;
        replay(r);
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t pfx[16];
        inet_pton(AF_INET6, "2001:db8:1::", pfx);
        rib_route_head_t *head = rib_server_db_lookup_exact_head(db, pfx, 64);
        const uint32_t stored = head && head->routes ? head->routes->srv6_func : 0xFFFFFFFFu;
        rib_db_release(db, "test");
        EXPECT_EQ(stored, c.stored) << c.func << (c.usd ? " with USD" : "");
        replay(route(1));
    }
    remove(conf);
    plat_fact_reload();
}

// A takeover redistributes what the active did: a path's next-next hops
// come first in its set, at most 512 of them (a longer list keeps its
// first 512), before the interface index, and the mirrored path writes
// them all again into client records.
TEST_F(RibSlaveMirror, NextNextHopsComeWithTheirPath)
{
    coprin_route2 *r = route(1);
    coprin_path *p = path(r, 0);
    p->num_nnh = 600;
    for (uint32_t i = 0; i < 512; i++)
        p->nnh[i] = {(uint8_t)(1 + i % 2), {}, 0x0a000000u + i};
    p->ifindex_attr = 0x2a;
    replay(r);
    held h = mirrored();
    ASSERT_EQ(h.attrs.size(), 1u);
    std::vector<uint8_t> list(4 + 8 * 512, 0);
    const uint16_t n = 512;
    memcpy(list.data(), &n, 2);
    for (uint32_t i = 0; i < 512; i++) {
        list[4 + 8 * i] = p->nnh[i].kind;
        memcpy(&list[8 + 8 * i], &p->nnh[i].value, 4);
    }
    const uint32_t ifx = 0x2a;
    std::vector<uint8_t> want = entry(2, list.data(), (uint16_t)list.size()), x = entry(3, &ifx, 4);
    want.insert(want.end(), x.begin(), x.end());
    EXPECT_EQ(h.attrs[0], want);

    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
    uint8_t pfx[16];
    inet_pton(AF_INET6, "2001:db8:1::", pfx);
    rib_route_head_t *head = rib_server_db_lookup_exact_head(db, pfx, 64);
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(head->routes && head->routes->pl && head->routes->pl->count == 1);
    rib_cr_writer counter;
    uint32_t stamped = 0;
    EXPECT_EQ(rib_tlv_stamp_path_nnh(&head->routes->pl->paths[0], counter, &stamped), 1);
    rib_db_release(db, "test");
    EXPECT_EQ(stamped, 512u);

    // A set that holds a list already refuses the path's, and says so.
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) { lines += l; });
    rib_debug_set(RIB_DEBUG_SLAVE, true);
    rib_slave_attr_set set{};
    EXPECT_EQ(rib_slave_fill_route_path_nnh(client_, r, p, 0, &set), 0u);
    EXPECT_EQ(rib_slave_fill_route_path_nnh(client_, r, p, 0, &set), 0x42d2a000u);
    rib_debug_set(RIB_DEBUG_SLAVE, false);
    rib_debug_sink_set(nullptr);
    EXPECT_NE(lines.find("rib_slave_fill_route_path_nnh: Err - Filling nnh attrs for path index: 0,rc - "),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("num paths - 1, protoid - 7, num nnh - 600"), std::string::npos) << lines;
}

// A second list in one set is refused and leaves the set as it was; no
// hops and index 0 add nothing.
TEST(RibSlaveAttrSet, OneNextNextHopListAndOneIndex)
{
    rib_slave_attr_set set{};
    const coprin_nnh hops[2] = {{1, {}, 0x0a000001u}, {2, {}, 7}};
    EXPECT_EQ(rib_slave_fill_path_nnh(hops, 0, &set), 0u);
    EXPECT_EQ(rib_slave_fill_path_intf_index(0, &set), 0u);
    EXPECT_EQ(set.len, 0u);
    EXPECT_EQ(rib_slave_fill_path_nnh(hops, 2, &set), 0u);
    EXPECT_EQ(set.len, 4u + 4 + 16);
    const std::vector<uint8_t> before(set.buf, set.buf + set.len);
    EXPECT_EQ(rib_slave_fill_path_nnh(hops, 1, &set), 0x42d2a000u);
    EXPECT_EQ(std::vector<uint8_t>(set.buf, set.buf + set.len), before);
    EXPECT_EQ(rib_slave_fill_path_intf_index(9, &set), 0u);
    EXPECT_EQ(rib_slave_fill_path_intf_index(9, &set), 0x42d2a000u);
    EXPECT_EQ(set.len, before.size() + 8);
}

// The active redistributes one route per prefix: when its route moves to
// another protocol, the one mirrored for the former protocol goes once the
// new one is in.
TEST_F(RibSlaveMirror, RouteOfTheFormerProtocolGivesWay)
{
    auto protos = [&] {
        std::vector<uint16_t> out;
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        if (rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64))
            for (rib_route_proto_t *r = head->routes; r; r = r->next)
                if (r->pl && r->pl->count)
                    out.push_back(r->protoid);
        rib_db_release(db, "test");
        return out;
    };
    replay(route(1));
    std::vector<uint16_t> first = protos();
    ASSERT_EQ(first.size(), 1u);
    coprin_route2 *r = route(1);
    r->source = k_other_proto;
    replay(r);
    std::vector<uint16_t> now = protos();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], first[0]);
    // Back again: the same holds the other way.
    replay(route(1));
    EXPECT_EQ(protos(), first);
}

TEST_F(RibSlaveMirror, MvpnEntryByPathIndexAndAnEmptyArray)
{
    coprin_route2 *r = route(2);
    // Two entries: the one for path index 1 first, then index 0.
    std::vector<uint8_t> mvpn(4 + 2 * 28, 0);
    uint32_t n = 2, one = 1, zero = 0;
    memcpy(mvpn.data(), &n, 4);
    mvpn[4] = 0xB1;
    memcpy(mvpn.data() + 4 + 24, &one, 4);
    mvpn[32] = 0xB0;
    memcpy(mvpn.data() + 32 + 24, &zero, 4);
    r->attrs[0] = mvpn.data();
    replay(r);
    held h = mirrored();
    ASSERT_EQ(h.attrs.size(), 2u);
    std::sort(h.attrs.begin(), h.attrs.end());
    for (int i = 0; i < 2; i++) {
        uint8_t v[24] = {(uint8_t)(i ? 0xB1 : 0xB0)};
        EXPECT_EQ(h.attrs[i], entry(RIB_PATH_ATTR_VPN_BASE, v, 24)) << i;
        EXPECT_EQ(h.vpn_bits[i], 1u) << i;
    }
    // An empty array is the active's fault: the paths come without one.
    std::vector<uint8_t> none(4, 0);
    r = route(2);
    r->attrs[0] = none.data();
    replay(r);
    h = mirrored();
    ASSERT_EQ(h.attrs.size(), 2u);
    EXPECT_TRUE(h.attrs[0].empty());
    EXPECT_EQ(h.vpn_bits[0], 0u);
}

TEST_F(RibSlaveMirror, AdvertisementsFollowTheActivesList)
{
    coprin_route2 *r = nullptr;
    // Our protocols in the active's order; an unknown one ends the list.
    for (auto [ids, want] : {std::pair{std::vector<uint16_t>{k_other_proto, 0x3333, k_master_proto}, 1u},
                             std::pair{std::vector<uint16_t>{k_other_proto, k_master_proto}, 2u}}) {
        r = route(1);
        list_.assign(4 + 2 * ids.size(), 0);
        uint32_t n = (uint32_t)ids.size();
        memcpy(list_.data(), &n, 4);
        memcpy(list_.data() + 4, ids.data(), 2 * ids.size());
        r->advertisement = list_.data();
        replay(r);
        EXPECT_EQ(mirrored().adverts.size(), (size_t)want);
    }
    // No list: the advertisements ours hold go.
    r = route(1);
    replay(r);
    EXPECT_TRUE(mirrored().adverts.empty());
}
// A table deleted on the standby: the master's protocols there close and
// their routes go.
TEST_F(RibSlaveMirror, TableDeleteClosesTheMastersProtocols)
{
    replay(route(2));
    ASSERT_EQ(mirrored().attrs.size(), 2u);
    auto open_protos = [&] {
        size_t n = 0;
        if (rib_client_table_t *t = rib_client_table_find(client_, kTable))
            for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
                n += !cp->closed;
        return n;
    };
    EXPECT_EQ(open_protos(), 2u);
    // The walk takes every client's lock itself: ours is let go meanwhile.
    rib_client_release(client_, "test");
    rib_slave_cleanup_table(kTable);
    ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
    ctx_.client = client_;
    EXPECT_TRUE(mirrored().attrs.empty());
    EXPECT_EQ(open_protos(), 0u);
}

// A closing "rib_master" client on the standby marks every table for
// registration again and stops being the master, and says so; having
// closed its protocols of the default table it marks the SID manager's
// non-reserved opcodes, of the IID table it closes the IID manager's
// master state. A client of another name keeps its mark and leaves all
// of them alone.
TEST_F(RibSlaveMirror, ClosedRibMasterIsUnsetAsMaster)
{
    static int unregisters, iid_closes;
    auto saved = rib_core_hooks.slave_tables_unregister;
    rib_core_hooks.slave_tables_unregister = [] { unregisters++; };
    auto saved_iid = rib_db_hooks.iid_master_close;
    rib_db_hooks.iid_master_close = [](rib_db_t *db) { iid_closes += db->tableid == RIB_IID_TABLEID; };
    ASSERT_EQ(rib_server_create_db(RIB_IID_TABLEID, 2, 1, 0, "iid", "iid", 0, 1, 1), 0u);
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_SLAVE, true);
    // The close takes the collection for writing: ours is let go meanwhile.
    rib_client_release(client_, "test");
    for (const char *name : {"rib_master", "bgp"}) {
        SCOPED_TRACE(name);
        const bool master = strcmp(name, "rib_master") == 0;
        unregisters = 0;
        lines.clear();
        rib_client_t *c = rib_client_create(0);
        rib_client_id_t id;
        ASSERT_EQ(rib_client_create_element(&id, c, 0), 0u);
        rib_client_count_inc(c, 0);
        // The test's own reference keeps the record to read after the close.
        rib_client_count_inc(c, 0);
        c->proc_name = strdup(name);
        c->rib_master = 1;
        for (uint32_t t : {kTable, RIB_IID_TABLEID}) {
            int fwd = 0;
            zumet err = 0;
            ASSERT_NE(rib_protocol_register_int(t, "ospf", "", 110, 0, 0, 0, c, &fwd, &err), RIB_PROTOID_FAILED);
        }
        rib_client_release(c, "test");
        iid_closes = 0;
        const uint32_t marks = sidmgr_standin_srv6_get()->opcode_marks;
        EXPECT_EQ(rib_server_close_client(id), 0u);
        EXPECT_EQ(unregisters, master ? 1 : 0);
        EXPECT_EQ(sidmgr_standin_srv6_get()->opcode_marks - marks, master ? 1u : 0u);
        EXPECT_EQ(iid_closes, master ? 1 : 0);
        const std::string said = "Client (clientid: " + std::to_string(id) + ") unset as rib_master";
        EXPECT_EQ(lines.find(said) != std::string::npos, master) << lines;
        ASSERT_EQ(rib_client_lookup(id, 1, &c, "test"), 0u);
        EXPECT_EQ(c->rib_master, master ? 0u : 1u);
        rib_client_count_dec(c, 0);
        rib_client_release(c, "test");
    }
    rib_debug_set(RIB_DEBUG_SLAVE, false);
    rib_debug_sink_set(nullptr);
    rib_core_hooks.slave_tables_unregister = saved;
    rib_db_hooks.iid_master_close = saved_iid;
    ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
    ctx_.client = client_;
}

// The active deleting a protocol withdraws its id here: the local protocol's
// master id becomes 0xFFFF, its mirrored routes go, and a later route under
// the active's old id is placed nowhere; the other protocol still maps.
TEST_F(RibSlaveMirror, ProtocolDeleteOfTheActiveWithdrawsItsId)
{
    replay(route(1));
    ASSERT_EQ(mirrored().attrs.size(), 1u);
    rib_protoid_map_t m{};
    m.proto_id = k_master_proto;
    m.proto_flag = 0;
    snprintf(m.proto_name, sizeof m.proto_name, "bgp");
    snprintf(m.instance_name, sizeof m.instance_name, "1");
    rib_slave_protoid_cb(kTable, &m, &ctx_);
    rib_slave_rib_db_release(&ctx_);
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
    EXPECT_EQ(rib_slave_lookup_proto(db, k_master_proto), nullptr);
    EXPECT_NE(rib_slave_lookup_proto(db, k_other_proto), nullptr);
    rib_proto_t *bgp = nullptr;
    rib_protoid_td local = rib_proto_find_index(&db->protos, "bgp", "1");
    const bool kept = local != RIB_PROTOID_NONE && rib_proto_lookup(&db->protos, local, &bgp) == 0;
    const rib_protoid_td master = kept ? bgp->master_protoid : 0;
    rib_db_release(db, "test");
    ASSERT_TRUE(kept);
    EXPECT_EQ(master, 0xFFFF);
    EXPECT_TRUE(mirrored().attrs.empty());
    replay(route(1));
    EXPECT_TRUE(mirrored().attrs.empty());
    coprin_route2 *other = route(1);
    other->source = k_other_proto;
    replay(other);
    EXPECT_EQ(mirrored().attrs.size(), 1u);
}

// The data held under one opaque key: client, local protocol, data, flags.
struct held_opaque {
    uint16_t client_id, protoid;
    std::string data;
    uint32_t flags;
    bool operator==(const held_opaque &) const = default;
};
std::vector<held_opaque> opaques_of(uint32_t type, const std::string &key)
{
    std::vector<held_opaque> out;
    rib_db_t *db = nullptr;
    EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
    rib_pthread_rwlock_rdlock(db->opaque_db.lock, "test");
    if (rib_opaque_head_t *h =
            rib_opaque_head_find(&db->opaque_db, type, (uint32_t)key.size(), (const uint8_t *)key.data()))
        for (rib_opaque_client_data_t *cd = h->cdata; cd; cd = cd->next)
            out.push_back({cd->client_id, cd->protoid, std::string((const char *)cd->data, cd->data_len),
                           cd->flags & (RIB_OPAQUE_CD_STALE | RIB_OPAQUE_CD_MIRRORED)});
    rib_pthread_rwlock_unlock(db->opaque_db.lock, "test");
    rib_db_release(db, "test");
    return out;
}

// Opaques of the active, as the fetch hands them: added, replaced, moved
// to another protocol, deleted; malformed ones change nothing. What the
// master stores is marked mirrored, and a producer re-adding it takes it
// over, before the switchover as after it, when the master's data is stale.
TEST_F(RibSlaveMirror, OpaquesFollowTheActive)
{
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
    const uint16_t bgp = rib_slave_lookup_proto(db, k_master_proto)->protoid,
                   isis = rib_slave_lookup_proto(db, k_other_proto)->protoid;
    rib_db_release(db, "test");
    const std::string key = "tunnel-1";
    auto send = [&](uint32_t del, uint16_t proto, uint32_t type, const char *key_p, uint32_t key_len,
                    const std::string &data) {
        rib_opaque_update_t r{};
        r.proto_id = proto;
        r.opaque_value = type;
        r.key = (const uint8_t *)key_p;
        r.key_size = key_len;
        r.data = data.empty() ? nullptr : (const uint8_t *)data.data();
        r.data_size = (uint32_t)data.size();
        rib_slave_opaque_cb(kTable, del, &r, &ctx_);
        rib_slave_buffer_cb(&ctx_);
    };
    auto ours = [&](uint16_t proto, const std::string &data) {
        return std::vector<held_opaque>{{id_, proto, data, RIB_OPAQUE_CD_MIRRORED}};
    };
    struct step {
        const char *name;
        uint32_t del;
        uint16_t proto;
        uint32_t type;
        const char *key;
        uint32_t key_len;
        std::string data;
        std::vector<held_opaque> want;
        const char *log = nullptr;  // in the mirror's debug line
    };
    const step steps[] = {
        {"added", 0, k_master_proto, 4, key.data(), 8, "one", ours(bgp, "one")},
        {"replaced", 0, k_master_proto, 4, key.data(), 8, "longer two", ours(bgp, "longer two")},
        {"moved to another protocol", 0, k_other_proto, 4, key.data(), 8, "three", ours(isis, "three")},
        {"a protocol unknown here", 0, 0x3333, 4, key.data(), 8, "four", ours(isis, "three")},
        {"a type beyond the database's", 0, k_master_proto, IP_OPAQUE_TYPE_MAX, key.data(), 8, "five",
         ours(isis, "three")},
        {"a key size without its key", 0, k_master_proto, 4, nullptr, 8, "six", ours(isis, "three")},
        {"deleted", 1, k_other_proto, 4, key.data(), 8, "", {}, "opaque delete done."},
        {"deleted again: nothing of ours, and the mirror's delete never fails", 1, k_other_proto, 4, key.data(), 8,
         "", {}, "opaque delete done. tableid"},
        {"back", 0, k_master_proto, 4, key.data(), 8, "seven", ours(bgp, "seven")},
    };
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *line) { lines += line; });
    rib_debug_set(RIB_DEBUG_SLAVE, true);
    for (const step &st : steps) {
        SCOPED_TRACE(st.name);
        lines.clear();
        send(st.del, st.proto, st.type, st.key, st.key_len, st.data);
        EXPECT_EQ(opaques_of(4, key), st.want);
        EXPECT_EQ(ctx_.db, nullptr);
        if (st.log) {
            EXPECT_NE(lines.find(st.log), std::string::npos) << lines;
        }
    }
    rib_debug_set(RIB_DEBUG_SLAVE, false);
    rib_debug_sink_set(nullptr);

    // A producer of the protocol on this node re-adds the data it had; the
    // master's hold is let go while the new client holds the collection's
    // write lock.
    rib_client_release(client_, "test");
    client_ = nullptr;
    rib_client_t *p = rib_client_create(0);
    rib_client_id_t pid = 0;
    ASSERT_EQ(rib_client_create_element(&pid, p, 0), 0u);
    rib_client_count_inc(p, 0);
    int fwdref = 0;
    zumet err = 0;
    ASSERT_EQ(rib_protocol_register_int(kTable, "bgp", "1", 20, 0xFFFFFFFEu, 600, k_reg_flags, p, &fwdref,
                                        &err),
              bgp);
    rib_client_release(p, "test");
    ASSERT_EQ(rib_client_lookup(pid, 1, &p, "test"), 0u);
    ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
    ctx_.client = client_;
    auto producer_adds = [&](const std::string &k, const std::string &data) {
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        rib_client_proto_t *pcp = rib_client_proto_find(p, kTable, bgp);
        ASSERT_NE(pcp, nullptr);
        EXPECT_NE(rib_opaque_add(&db->opaque_db, p, pid, pcp, 4, (uint32_t)k.size(), (const uint8_t *)k.data(), bgp,
                                 pcp->distance, (uint32_t)data.size(), (const uint8_t *)data.data(), &err, 0),
                  nullptr);
        rib_db_release(db, "test");
    };
    // Before the switchover: the mirrored entry becomes the producer's, no
    // second entry beside it.
    const std::string key2 = "tunnel-2";
    send(0, k_master_proto, 4, key2.data(), 8, "eight");
    EXPECT_EQ(opaques_of(4, key2), ours(bgp, "eight"));
    producer_adds(key2, "eight");
    EXPECT_EQ(opaques_of(4, key2), (std::vector<held_opaque>{{pid, bgp, "eight", 0}}));

    // Switchover: the master client closes, its data goes stale; the
    // producer takes it over.
    rib_client_release(client_, "test");
    client_ = nullptr;
    rib_client_release(p, "test");
    ASSERT_EQ(rib_server_close_client(id_), 0u);
    ASSERT_EQ(rib_client_lookup(pid, 1, &p, "test"), 0u);
    EXPECT_EQ(opaques_of(4, key),
              (std::vector<held_opaque>{{id_, bgp, "seven", RIB_OPAQUE_CD_STALE | RIB_OPAQUE_CD_MIRRORED}}));
    producer_adds(key, "seven");
    EXPECT_EQ(opaques_of(4, key), (std::vector<held_opaque>{{pid, bgp, "seven", 0}}));
    EXPECT_EQ(opaques_of(4, key2), (std::vector<held_opaque>{{pid, bgp, "eight", 0}}));
    rib_client_release(p, "test");
    EXPECT_EQ(rib_server_close_client(pid), 0u);
}

// Prefix lengths beyond the family's are the active's fault: clamped to
// its maximum (32 on IPv4, 128 on IPv6), host bits masked, never read past
// the address.
TEST_F(RibSlaveMirror, PrefixLengthsClampToTheFamilysMaximum)
{
    struct row {
        uint32_t afi;
        const char *prefix;
        uint8_t len, want_len;
        const char *want;
    };
    const row rows[] = {
        {2, "2001:db8:1::", 200, 128, "2001:db8:1::"},
        {2, "2001:db8:1::ff", 64, 64, "2001:db8:1::"},
        {1, "10.1.2.3", 200, 32, "10.1.2.3"},
        {1, "10.1.2.3", 33, 32, "10.1.2.3"},
        {1, "10.1.2.3", 24, 24, "10.1.2.0"},
    };
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.prefix) + "/" + std::to_string(r.len));
        rib_db_set_afi(r.afi);
        coprin_route2 *rt = route(1);
        memset(rt->prefix, 0, sizeof rt->prefix);
        inet_pton(r.afi == 1 ? AF_INET : AF_INET6, r.prefix, rt->prefix);
        rt->prefix_len = r.len;
        rib_server_route_mod_args a;
        rib_slave_attr_set set;
        uint8_t out[16], want[16] = {};
        ASSERT_EQ(rib_slave_fill_route_add_args(&a, db, rt, path(rt, 0), 0, &set, out), 1);
        inet_pton(r.afi == 1 ? AF_INET : AF_INET6, r.want, want);
        EXPECT_EQ(a.prefix_length, r.want_len);
        EXPECT_EQ(memcmp(out, want, 16), 0);
    }
    rib_db_set_afi(2);
    rib_db_release(db, "test");
}

// The mirrored route keeps the active's extended flags, none included.
TEST_F(RibSlaveMirror, ExtendedFlagsAreTheActives)
{
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
    for (uint64_t ext : {0x0ull, 0xaull, 0x400ull}) {
        SCOPED_TRACE(ext);
        coprin_route2 *rt = route(1);
        rt->extended_flags = ext;
        rib_server_route_mod_args a;
        rib_slave_attr_set set;
        uint8_t out[16];
        ASSERT_EQ(rib_slave_fill_route_add_args(&a, db, rt, path(rt, 0), 0, &set, out), 1);
        EXPECT_EQ(a.route.ext_flags, ext);
    }
    rib_db_release(db, "test");
}

// The route values of the active's record reach the mirrored route: its
// flexible algorithm (cleared again with the active's), SVD and layer-2
// route types, forwarding class, and a path's via-SRv6-SID.
TEST_F(RibSlaveMirror, RouteValuesAreTheActives)
{
    struct values {
        uint8_t algo, type_bits, fwd_class;
        bool operator==(const values &) const = default;
    };
    auto held_values = [&] {
        values v{0xFF, 0xFF, 0xFF};
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        if (rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64); head && head->routes)
            v = {head->routes->flex_algo, head->routes->type_bits, head->routes->fwd_class};
        rib_db_release(db, "test");
        return v;
    };
    coprin_route2 *r = route(1);
    r->flex_algo[3] = 129;
    r->svd_type = 1;
    r->l2_type = 2;
    r->forwarding_class = 5;
    uint8_t sid[24] = {0xbb, 0xbb, 0xbb, 0xbb, 0, 1, 0xf1, 0xb1};
    sid[16] = 64;
    memcpy(path(r, 0)->via_srv6_sid, sid, sizeof sid);
    replay(r);
    EXPECT_EQ(held_values(), (values{129, 1 | 2 << 2, 5}));
    held h = mirrored();
    ASSERT_EQ(h.attrs.size(), 1u);
    EXPECT_EQ(h.attrs[0], entry(7, sid, 24));
    replay(route(1));
    EXPECT_EQ(held_values(), (values{0, 0, 0}));
    EXPECT_TRUE(mirrored().attrs[0].empty());
}

// The active's attribute id is looked up here as any route add looks it
// up: until the mirror holds that attribute, the route goes in without it.
TEST_F(RibSlaveMirror, AttributeIdOnlyWhenTheAttributeIsHeldHere)
{
    auto held_attr = [&] {
        uint32_t id = 0xFFFFFFFFu;
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        if (rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64); head && head->routes)
            id = head->routes->attr_id;
        rib_db_release(db, "test");
        return id;
    };
    const uint32_t attr = 77;
    coprin_route2 *r = route(1);
    r->attribute_id = attr;
    replay(r);
    EXPECT_EQ(held_attr(), 0u);
    rib_opaque_update_t o{};
    o.proto_id = k_master_proto;
    o.opaque_value = IP_OPAQUE_TYPE_ATTRIBUTE;
    o.key = (const uint8_t *)&attr;
    o.key_size = 4;
    const std::string data = "attribute";
    o.data = (const uint8_t *)data.data();
    o.data_size = (uint32_t)data.size();
    rib_slave_opaque_cb(kTable, 0, &o, &ctx_);
    rib_slave_buffer_cb(&ctx_);
    r = route(1);
    r->attribute_id = attr;
    replay(r);
    EXPECT_EQ(held_attr(), attr);
}

// On a standby whose own producer holds a live route of the protocol for
// the prefix, the mirror's copy of the active's route has nothing to do:
// the prefix keeps one route of the protocol, the producer's. A producer
// that comes after the mirror takes the mirrored route over.
TEST_F(RibSlaveMirror, AProducersRouteHereLeavesTheMirrorNothingToDo)
{
    // The mirror client as the standby makes it, so its routes are marked
    // mirrored; the fixture's client is let go while the collection grows.
    rib_client_release(client_, "test");
    client_ = nullptr;
    ASSERT_EQ(rib_client_create_slave_client(), 0u);
    ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
    const rib_client_id_t mid = rib_client_slave_client_id_get();
    rib_client_t *m = nullptr;
    ASSERT_EQ(rib_client_lookup(mid, 1, &m, "test"), 0u);
    rib_slave_redist_context_t mctx{nullptr, m};
    for (auto [pid, name] : {std::pair{k_master_proto, "bgp"}, std::pair{k_other_proto, "isis"}}) {
        rib_protoid_map_t map{};
        map.proto_id = pid;
        map.proto_flag = 1;
        map.proto_value = k_reg_flags;
        snprintf(map.proto_name, sizeof map.proto_name, "%s", name);
        snprintf(map.instance_name, sizeof map.instance_name, "1");
        rib_slave_protoid_cb(kTable, &map, &mctx);
    }
    constexpr uint16_t k_producer = 3;
    struct owner {
        uint16_t client;
        uint32_t paths;
        bool mirrored;
        bool operator==(const owner &) const = default;
    };
    auto owners = [&](const char *text) {
        std::vector<owner> out;
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, text, p);
        if (rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64))
            for (rib_route_proto_t *x = head->routes; x; x = x->next)
                out.push_back({x->client_id, x->pl ? x->pl->count : 0u,
                               (x->priv_flags & RIB_PROUTE_PRIV_MIRRORED) != 0});
        rib_db_release(db, "test");
        return out;
    };
    auto produce = [&](const char *text) {
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, text, p);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, p, 64);
        a.route.present = true;
        a.route.distance = 20;
        inet_pton(AF_INET6, "2001:db8::99", a.path.path.nh);
        a.path.path.ifh = 0x100;
        rib_client_proto_t cp{};
        cp.distance = 20;
        cp.reg_flags = 0x100;  // no client behind it to track out of sync
        zumet err = 0;
        EXPECT_EQ(rib_server_route_add(db, rib_slave_lookup_proto(db, k_master_proto), k_producer, &cp, &a, nullptr,
                                       nullptr, nullptr, &err),
                  2);
        rib_db_release(db, "test");
    };
    // The labels the mirror client holds on the head.
    auto ours = [&](const char *text) {
        std::vector<uint32_t> out;
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, text, p);
        rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64);
        for (auto *l = head && head->rw_lists ? head->rw_lists->labels : nullptr; l; l = l->next)
            if (l->client_id == mid)
                out.push_back(l->label);
        rib_db_release(db, "test");
        return out;
    };
    using labels = std::vector<uint32_t>;
    // The advertisements the mirror client holds on the head.
    auto adverts = [&](const char *text) {
        std::vector<uint16_t> out;
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, text, p);
        if (rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64))
            for (rib_route_advertisement_t *a = head->adverts; a; a = a->next)
                if (a->client_id == mid && !a->deleted)
                    out.push_back(a->protoid);
        rib_db_release(db, "test");
        return out;
    };
    // The active's route advertises under its other protocol.
    std::vector<uint8_t> adv(6, 0);
    const uint32_t one = 1;
    memcpy(adv.data(), &one, 4);
    memcpy(adv.data() + 4, &k_other_proto, 2);
    auto mirror = [&](const char *text, uint16_t paths = 2, uint32_t label = 0x100001,
                      uint16_t source = k_master_proto) {
        coprin_route2 *r = route(paths);
        inet_pton(AF_INET6, text, r->prefix);
        r->source = source;
        r->local_label = label;
        r->local_label_protoid = k_master_proto;
        if (paths)
            r->advertisement = adv.data();
        rib_slave_redist_cb(kTable, r, &mctx);
        rib_slave_buffer_cb(&mctx);
    };
    produce("2001:db8:1::");
    mirror("2001:db8:1::", 2, 24005);
    EXPECT_EQ(owners("2001:db8:1::"), (std::vector<owner>{{k_producer, 1, false}}));
    // No path of ours was added: the active's advertisements are not set,
    // so none is left behind by its delete.
    EXPECT_EQ(adverts("2001:db8:1::"), std::vector<uint16_t>{});
    // The head holds the active's label also so; the active's delete finds
    // no route of ours, and the label goes all the same.
    EXPECT_EQ(ours("2001:db8:1::"), labels{24005});
    mirror("2001:db8:1::", 0);
    EXPECT_EQ(owners("2001:db8:1::"), (std::vector<owner>{{k_producer, 1, false}}));
    EXPECT_EQ(ours("2001:db8:1::"), labels{});
    // So does the label we mirrored before a producer took our route over.
    mirror("2001:db8:2::", 2, 24006);
    EXPECT_EQ(owners("2001:db8:2::"), (std::vector<owner>{{mid, 2, true}}));
    EXPECT_EQ(ours("2001:db8:2::"), labels{24006});
    EXPECT_EQ(adverts("2001:db8:2::").size(), 1u);
    produce("2001:db8:2::");
    EXPECT_EQ(owners("2001:db8:2::"), (std::vector<owner>{{k_producer, 1, false}}));
    mirror("2001:db8:2::", 0);
    EXPECT_EQ(owners("2001:db8:2::"), (std::vector<owner>{{k_producer, 1, false}}));
    EXPECT_EQ(ours("2001:db8:2::"), labels{});
    // Our route of the protocol the active had before gives way.
    mirror("2001:db8:3::", 2, 0x100001, k_other_proto);
    produce("2001:db8:3::");
    mirror("2001:db8:3::");
    EXPECT_EQ(owners("2001:db8:3::"), (std::vector<owner>{{k_producer, 1, false}, {mid, 0, true}}));

    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
    const uint16_t bgp = rib_slave_lookup_proto(db, k_master_proto)->protoid;
    rib_server_delete_client_proto_routes(db, bgp, k_producer);
    const uint16_t isis = rib_slave_lookup_proto(db, k_other_proto)->protoid;
    rib_server_delete_client_proto_routes(db, bgp, mid);
    rib_server_delete_client_proto_routes(db, isis, mid);
    rib_pathlist_shared_db_sweep_del_list(db);
    rib_db_release(db, "test");
    zumet err = 0;
    rib_protocol_unregister_int(kTable, bgp, m, &err);
    rib_protocol_unregister_int(kTable, isis, m, &err);
    rib_client_release(m, "test");
    rib_client_release(client_, "test");
    client_ = nullptr;
    EXPECT_EQ(rib_server_close_client(mid), 0u);
    rib_client_slave_client_id_clear();
    ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
}

// After a takeover, the encapsulation ids of mirrored labelled paths: the
// old active's id stays through the producer's re-send, and every
// reference to it is given back once the route goes, whichever way it goes.
class RibSlaveTakeover : public RibSlaveMirror {
protected:
    void SetUp() override
    {
        plat_mkdirs((root_.path() + "/etc").c_str(), 0755);
        std::ofstream(root_.path() + "/etc/platform.conf") << "fib_encap_id_v2=" << (v2_ ? 1 : 0) << "\n";
        plat_fact_reload();
        RibSlaveMirror::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(rib_feid_mgr_init(loop_.evm, nullptr, nullptr), 0u);
        ASSERT_TRUE(tessa_test::wait_for([] { return rib_feid_is_init_ready(); }));
        // The mirror client as the standby makes it; the fixture's client
        // is let go while the collection grows.
        rib_client_release(client_, "test");
        client_ = nullptr;
        ASSERT_EQ(rib_client_create_slave_client(), 0u);
        ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
        mid_ = rib_client_slave_client_id_get();
        rib_client_t *m = nullptr;
        ASSERT_EQ(rib_client_lookup(mid_, 1, &m, "test"), 0u);
        mctx_ = {nullptr, m};
        rib_protoid_map_t map{};
        map.proto_id = k_master_proto;
        map.proto_flag = 1;
        map.proto_value = k_reg_flags;
        snprintf(map.proto_name, sizeof map.proto_name, "bgp");
        snprintf(map.instance_name, sizeof map.instance_name, "1");
        rib_slave_protoid_cb(kTable, &map, &mctx_);
    }
    void TearDown() override
    {
        if (mctx_.client) {
            rib_client_release(mctx_.client, "test");
            mctx_.client = nullptr;
            rib_client_release(client_, "test");
            rib_server_close_client(mid_);
            EXPECT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
        }
        rib_client_slave_client_id_clear();
        rib_db_t *db = nullptr;
        if (rib_db_lookup(kTable, &db, 1, "test") == 0) {
            if (rib_proto_t *p = rib_slave_lookup_proto(db, k_master_proto)) {
                rib_server_delete_client_proto_routes(db, p->protoid, k_producer);
                rib_server_delete_client_proto_routes(db, p->protoid, mid_);
            }
            if (better_proto_)
                rib_server_delete_client_proto_routes(db, better_proto_, k_better);
            rib_pathlist_shared_db_sweep_del_list(db);
            rib_db_release(db, "test");
        }
        rib_feid_mgr_close_for_test();
        RibSlaveMirror::TearDown();
        plat_fact_reload();
    }
    // The active's route: one path with the given label, over a next hop
    // to resolve (no interface: the standby, holding no NHIDs from a
    // checkpoint, marks no path of it as waiting for one).
    coprin_route2 *labelled(uint32_t label)
    {
        coprin_route2 *r = route(1);
        path(r, 0)->ifh = 0;
        path(r, 0)->num_labels = 1;
        path(r, 0)->labels[0] = label;
        return r;
    }
    // The key of the path the prefix's first route has.
    fib_encap_id_path_key_t key_now()
    {
        fib_encap_id_path_key_t k{};
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, p, 64);
        EXPECT_TRUE(h && h->routes && h->routes->pl && h->routes->pl->count);
        if (h && h->routes && h->routes->pl && h->routes->pl->count) {
            EXPECT_EQ(rib_feid_key_create(db, h, &h->routes->pl->paths[0].inst, &k), 0u);
        }
        rib_db_release(db, "test");
        return k;
    }
    // The producer of the same protocol sends the route as the active had.
    void produce(const coprin_route2 *r)
    {
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        rib_server_route_mod_args a;
        rib_slave_attr_set set{};
        uint8_t prefix[16];
        ASSERT_EQ(rib_slave_fill_route_add_args(&a, db, r, path(const_cast<coprin_route2 *>(r), 0), 0, &set,
                                                prefix),
                  1);
        rib_client_proto_t cp{};
        cp.distance = 20;
        cp.reg_flags = 0x100;  // no client behind it to track out of sync
        zumet err = 0;
        EXPECT_GE(rib_server_route_add(db, rib_slave_lookup_proto(db, k_master_proto), k_producer, &cp, &a, nullptr,
                                       nullptr, nullptr, &err),
                  0);
        rib_db_release(db, "test");
    }
    void withdraw(uint16_t client)
    {
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, p, 64);
        zumet err = 0;
        uint32_t n = 0;
        rib_server_route_delete(db, rib_slave_lookup_proto(db, k_master_proto), client, &a, nullptr, &n, &err);
        rib_db_release(db, "test");
    }
    // The switchover: the mirror client goes (its routes stay, stale, for
    // the protocol's purge time) and its paths keep the ids they were set.
    void take_over()
    {
        rib_server_set_ha_role(ROLE_ACTIVE);
        // No client is held while one closes.
        rib_client_release(mctx_.client, "test");
        mctx_.client = nullptr;
        rib_client_release(client_, "test");
        client_ = nullptr;
        rib_client_slave_client_id_clear();
        ASSERT_EQ(rib_server_close_client(mid_), 0u);
        ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
        rib_slave_keep_mirrored_feids(mid_);
    }
    // A route of another protocol with a better distance, over another next
    // hop and without labels: it becomes the head's first route.
    void produce_better()
    {
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        rib_proto_t *ospf = nullptr;
        ASSERT_EQ(rib_proto_lookup(&db->protos, rib_proto_create(&db->protos, "ospf", "1", kTable), &ospf), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, p, 64);
        a.route.present = true;
        a.route.distance = 5;
        inet_pton(AF_INET6, "2001:db8::77", a.path.path.nh);
        rib_client_proto_t cp{};
        cp.distance = 5;
        cp.reg_flags = 0x100;
        zumet err = 0;
        EXPECT_GE(rib_server_route_add(db, ospf, k_better, &cp, &a, nullptr, nullptr, nullptr, &err), 0);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, p, 64);
        EXPECT_TRUE(h && h->routes && h->routes->client_id == k_better);
        better_proto_ = ospf->protoid;
        rib_db_release(db, "test");
    }
    // The purge of the old mirror client's stale routes of the protocol.
    void purge_mirrored()
    {
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        const uint16_t pid = rib_slave_lookup_proto(db, k_master_proto)->protoid;
        rib_db_release(db, "test");
        rib_server_client_proto_purge_timeout_handler((uint64_t)mid_ << 48 | (uint64_t)pid << 32 | kTable);
    }
    // One mirrored route of the master protocol in a converged table whose
    // other readers are in sync: only a takeover holds its end of data.
    void mirror_into_converged_table(uint16_t *pid)
    {
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        *pid = rib_slave_lookup_proto(db, k_master_proto)->protoid;
        rib_db_release(db, "test");
        // A purge an earlier takeover of this mirror client left pending
        // would count this one's stale data as already counted.
        rib_client_release(mctx_.client, "test");
        rib_client_release(client_, "test");
        rib_server_client_proto_purge_timeout_handler((uint64_t)mid_ << 48 | (uint64_t)*pid << 32 | kTable);
        ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
        ASSERT_EQ(rib_client_lookup(mid_, 1, &mctx_.client, "test"), 0u);
        rib_slave_redist_cb(kTable, route(1), &mctx_);
        rib_slave_buffer_cb(&mctx_);
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        for (rib_client_t *cl : {client_, mctx_.client})
            for (uint16_t p = 0; p < 16; p++) {
                rib_client_proto_t *cp = rib_client_proto_find(cl, kTable, p);
                rib_proto_t *proto = nullptr;
                if (cp && cp->outsync && rib_proto_lookup(&db->protos, p, &proto) == 0)
                    rib_server_client_proto_sync(db, cp, proto);
            }
        if (rib_timer_stop_if_running(db->startup_timer))
            rib_db_end_startup_mode(db);
        rib_db_release(db, "test");
    }
    // Whether the table's forwarding end of data is held, and how many of
    // its protocols are out of sync.
    static bool held(int *outsync)
    {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        bool h = rib_db_fib_eod_held(db);
        *outsync = db->num_protos_outsync;
        rib_db_release(db, "test");
        return h;
    }
    uint32_t refs(const fib_encap_id_path_key_t &k) { return fib_encap_id_mpls_refs(rib_feid_handle_get(), &k); }
    fib_encap_id_t id_of(const fib_encap_id_path_key_t &k)
    {
        fib_encap_id_t id = FIB_ENCAP_ID_NONE;
        fib_encap_id_mpls_lookup(rib_feid_handle_get(), &k, 1, &id);
        return id;
    }
    static constexpr uint16_t k_producer = 3, k_better = 4;
    uint16_t better_proto_ = 0;
    bool v2_ = false;  // the service offers the second interface version
    static constexpr fib_encap_id_t k_given = 0x5001;
    tessa_test::TempRoot root_;
    rib_test::EventLoop loop_;
    rib_client_id_t mid_ = RIB_CLIENT_ID_NONE;
    rib_slave_redist_context_t mctx_{};
};

TEST_F(RibSlaveTakeover, EveryReferenceGoesWithTheRouteAndTheIdStaysThroughTheResend)
{
    struct step_case {
        const char *name;
        // Sends of the producer after the takeover (the second updates the
        // path in place, which takes its id), and the label it sends.
        int resends;
        uint32_t label;
        // The route goes by the producer's delete, else by the purge of
        // the old mirror client's stale route.
        bool producer_deletes;
        // The path goes over an interface: the standby marks it waiting
        // for its NHID, a mark the active's key never carries and that may
        // clear while the id is held.
        bool waits_for_nhid;
    };
    const step_case cases[] = {
        {"re-sent twice, then deleted", 2, 24001, true, false},
        {"re-sent once (no id taken), then deleted", 1, 24001, true, false},
        {"re-sent with another label, then deleted", 2, 24002, true, false},
        {"never re-sent, purged", 0, 24001, false, false},
        {"waiting for its NHID, never re-sent, purged", 0, 24001, false, true},
        {"waiting for its NHID, re-sent twice, then deleted", 2, 24001, true, true},
    };
    // The mirrored path's unresolved-NHID mark.
    auto unresolved = [&] {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, p, 64);
        rib_route_proto_t *r = h ? h->routes : nullptr;
        while (r && r->client_id != mid_)
            r = r->next;
        bool marked = false;
        if (r && r->pl && r->pl->count)
            marked = rib_path_inst_flags_get(&r->pl->paths[0].inst) & RIB_PATH_PUB_NHID_UNRESOLVED;
        rib_db_release(db, "test");
        return marked;
    };
    for (const step_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name != cases[0].name) {
            TearDown();
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        // On the standby: the active's route and the id it took, set.
        coprin_route2 *sent = labelled(24001);
        if (c.waits_for_nhid)
            path(sent, 0)->ifh = 0x100;
        rib_slave_redist_cb(kTable, sent, &mctx_);
        rib_slave_buffer_cb(&mctx_);
        ASSERT_EQ(unresolved(), c.waits_for_nhid);
        // The key as the active made it: no path there waits for an NHID.
        fib_encap_id_path_key_t k = key_now();
        k.path_flags &= ~RIB_PATH_PUB_NHID_UNRESOLVED;
        const fib_encap_id_path_key_t now = key_now();
        EXPECT_EQ(memcmp(&now, &k, sizeof k), 0) << "the mark is no part of the key";
        ASSERT_EQ(rib_feid_mpls_set(&k, &k_given, 1), 0u);
        ASSERT_EQ(refs(k), 1u);

        take_over();
        EXPECT_EQ(id_of(k), k_given);
        if (c.waits_for_nhid) {
            EXPECT_EQ(refs(k), 2u) << "the mirrored path holds the id beside the standby's hold";
        }
        for (int i = 0; i < c.resends; i++) {
            coprin_route2 *again = labelled(c.label);
            if (c.waits_for_nhid)
                path(again, 0)->ifh = 0x100;
            produce(again);
        }
        if (c.resends == 2 && c.label == 24001) {
            // The re-sent path holds the old active's id, and only it does.
            fib_encap_id_t shown = FIB_ENCAP_ID_NONE;
            rib_db_t *db = nullptr;
            ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
            uint8_t p[16];
            inet_pton(AF_INET6, "2001:db8:1::", p);
            rib_route_head_t *h = rib_server_db_lookup_exact_head(db, p, 64);
            ASSERT_TRUE(h && h->routes && h->routes->client_id == k_producer);
            EXPECT_EQ(rib_feid_path_get(db, h->routes, &h->routes->pl->paths[0].inst, &shown, 1), 0u);
            rib_db_release(db, "test");
            EXPECT_EQ(shown, k_given);

            EXPECT_EQ(refs(k), 1u);
        }
        if (c.producer_deletes) {
            withdraw(k_producer);
        } else {
            rib_db_t *db = nullptr;
            ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
            const uint16_t pid = rib_slave_lookup_proto(db, k_master_proto)->protoid;
            rib_db_release(db, "test");
            rib_server_client_proto_purge_timeout_handler((uint64_t)mid_ << 48 | (uint64_t)pid << 32 | kTable);
        }
        EXPECT_EQ(refs(k), 0u);
        EXPECT_NE(id_of(k), k_given);
        EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 0u);
        EXPECT_EQ(rib_feid_kept_count(), 0u);
    }
}

// Under the second version the head takes the list the standby set for its
// prefix: the id stays through the producer's re-send, and the list goes
// with the route, however it goes. The list may hold the path of the head's
// backup route too, which the standby's route does not have (the standby
// mirrors the head's first route only): it goes with the list.
TEST_F(RibSlaveTakeover, SecondVersionHeadKeepsTheListTheStandbySet)
{
    struct list_case {
        const char *name;
        int resends;
        uint32_t label;
        bool backup;  // the active's list holds a backup route's path too
    };
    const list_case cases[] = {
        {"never re-sent, purged", 0, 24001, false},
        {"re-sent twice, then deleted", 2, 24001, false},
        {"re-sent with another label, then deleted", 2, 24002, false},
        {"with the backup route's path, never re-sent, purged", 0, 24001, true},
        {"with the backup route's path, re-sent, then deleted", 2, 24001, true},
    };
    auto head_of = [](rib_db_t *db) {
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        return rib_server_db_lookup_exact_head(db, p, 64);
    };
    for (const list_case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        v2_ = true;
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(rib_feid_v2_api_support());
        rib_slave_redist_cb(kTable, labelled(24001), &mctx_);
        rib_slave_buffer_cb(&mctx_);
        // The list as the active sent it: the prefix key, the first
        // route's path, the backup route's (another path), the path list.
        {
            rib_db_t *db = nullptr;
            ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
            rib_route_head_t *h = head_of(db);
            ASSERT_TRUE(h && h->routes && h->routes->client_id == mid_ && h->routes->pl && h->routes->pl->count);
            fib_encap_id_path_key_t keys[4];
            EXPECT_EQ(rib_feid_key_create(db, h, nullptr, &keys[0]), 0u);
            EXPECT_EQ(rib_feid_key_create(db, h, &h->routes->pl->paths[0].inst, &keys[1]), 0u);
            keys[2] = keys[1];
            keys[2].nexthop.addr[15] ^= 0x42;
            keys[2].path_flags |= 0x10;
            const uint32_t n = c.backup ? 4 : 3;
            keys[n - 1] = keys[0];
            keys[n - 1].key_type = FIB_ENCAP_ID_KEY_PATH_LIST;
            const fib_encap_id_t ids[4] = {0x6001, 0x6002, c.backup ? 0x6004u : 0x6003u, 0x6003};
            EXPECT_EQ(rib_feid_mpls_set(keys, ids, n), 0u);
            EXPECT_FALSE(h->flags & RIB_HEAD_FLAG_FEID);
            rib_db_release(db, "test");
        }
        ASSERT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), c.backup ? 4u : 3u);

        take_over();
        {
            rib_db_t *db = nullptr;
            ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
            rib_route_head_t *h = head_of(db);
            EXPECT_TRUE(h && (h->flags & RIB_HEAD_FLAG_FEID)) << "the head holds the list the standby set";
            fib_encap_id_t shown = FIB_ENCAP_ID_NONE;
            if (h && h->routes) {
                EXPECT_EQ(rib_feid_lookup_single(db, h->routes, nullptr, &shown), 0u);
            }
            EXPECT_EQ(shown, 0x6001u);
            rib_db_release(db, "test");
        }
        for (int i = 0; i < c.resends; i++)
            produce(labelled(c.label));
        EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), c.backup ? 4u : 3u);
        if (c.resends)
            withdraw(k_producer);
        purge_mirrored();
        EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 0u);
    }
}

// A kept hold whose route is not the head's first route goes when that
// route loses its last path, while the first route stays.
// The active moved the prefix to another protocol: the route the mirror
// client holds for the former protocol goes before the new one is added,
// so the new one, worse as it is, comes first on the head.
TEST_F(RibSlaveTakeover, MirroredRouteOfTheFormerProtocolGoesBeforeTheAdd)
{
    rib_protoid_map_t map{};
    map.proto_id = k_other_proto;
    map.proto_flag = 1;
    map.proto_value = k_reg_flags;
    snprintf(map.proto_name, sizeof map.proto_name, "isis");
    snprintf(map.instance_name, sizeof map.instance_name, "1");
    rib_slave_protoid_cb(kTable, &map, &mctx_);
    rib_slave_redist_cb(kTable, route(1), &mctx_);
    rib_slave_buffer_cb(&mctx_);

    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
    rib_proto_t *bgp = rib_slave_lookup_proto(db, k_master_proto), *isis = rib_slave_lookup_proto(db, k_other_proto);
    ASSERT_TRUE(bgp && isis);
    coprin_route2 *r = route(1);
    r->source = k_other_proto;
    r->distance = 200;
    rib_server_route_mod_args a;
    rib_slave_attr_set set{};
    uint8_t prefix[16];
    ASSERT_EQ(rib_slave_fill_route_add_args(&a, db, r, path(r, 0), 0, &set, prefix, mctx_.client), 1);
    rib_route_head_t *head = nullptr;
    zumet err = 0;
    EXPECT_EQ(rib_server_route_add(db, isis, mid_, rib_client_proto_find(mctx_.client, kTable, isis->protoid), &a,
                                   nullptr, nullptr, &head, &err),
              2);
    ASSERT_TRUE(head && head->routes);
    EXPECT_EQ(head->routes->protoid, isis->protoid);
    EXPECT_EQ(rib_route_head_count_live_routes(head), 1u);
    rib_route_proto_t *former = rib_route_head_find_proto(head, bgp->protoid, mid_);
    ASSERT_TRUE(former);
    EXPECT_FALSE(rib_route_proto_has_paths(former));
    const uint16_t isis_id = isis->protoid;
    rib_server_delete_client_proto_routes(db, isis_id, mid_);
    rib_pathlist_shared_db_sweep_del_list(db);
    rib_db_release(db, "test");
    // The mirror client's registration of the protocol goes with the test.
    err = 0;
    rib_protocol_unregister_int(kTable, isis_id, mctx_.client, &err);
}

TEST_F(RibSlaveTakeover, KeptHoldBehindTheFirstRouteGoesWithItsRoute)
{
    struct behind_case {
        const char *name;
        int resends;  // sends of the producer before the better route comes
    };
    const behind_case cases[] = {
        {"mirrored route behind a better one, purged", 0},
        {"re-sent once (no id taken), behind a better one, deleted", 1},
        {"re-sent twice, behind a better one, deleted", 2},
    };
    for (const behind_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name != cases[0].name) {
            TearDown();
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        rib_slave_redist_cb(kTable, labelled(24001), &mctx_);
        rib_slave_buffer_cb(&mctx_);
        const fib_encap_id_path_key_t k = key_now();
        ASSERT_EQ(rib_feid_mpls_set(&k, &k_given, 1), 0u);
        take_over();
        for (int i = 0; i < c.resends; i++)
            produce(labelled(24001));
        ASSERT_EQ(id_of(k), k_given);
        produce_better();
        if (c.resends)
            withdraw(k_producer);
        purge_mirrored();
        EXPECT_EQ(refs(k), 0u);
        EXPECT_EQ(rib_feid_kept_count(), 0u);
        EXPECT_EQ(fib_encap_id_mpls_count(rib_feid_handle_get()), 0u);
    }
}

// An NHID's encap id the standby set for the active stays the entry's id
// after the takeover, and every reference goes when the entry goes. A hold
// no entry takes over goes once the mirror client's stale data in the table
// is purged, or at the takeover when it left none there.
TEST_F(RibSlaveTakeover, NhidEncapIdStaysAndEveryReferenceGoesWithTheEntry)
{
    enum when { before, after, after_unasked, never };
    struct nhid_case {
        const char *name;
        when made;                 // when the entry is made, and whether asked
        bool released_before;      // the active released the id before the takeover
        bool stale = true;         // the mirror client leaves a route stale in the table
    };
    const nhid_case cases[] = {
        {"mirrored entry, asked after the takeover", before, false},
        {"mirrored entry, never asked", before, false},
        {"entry made after the takeover, asked", after, false},
        {"id released before the takeover, asked anew", before, true},
        {"entry made after the takeover, unasked at the purge", after_unasked, false},
        {"never made: the hold goes with the stale routes' purge", never, false},
        {"never made, nothing stale in the table: the hold goes at the takeover", never, false, false},
    };
    uint8_t gw[16] = {0xfe, 0x80};
    gw[15] = 9;
    constexpr uint32_t ifh = 0x40;
    fib_encap_id_nhid_key_t k{};
    k.table_id = kTable;
    k.ifh = ifh;
    k.af = 10;
    k.len = 16;
    memcpy(k.gateway, gw, 16);
    k.type = rib_nhid_feature_to_feid_type(0);
    // References the service holds for the key, given back while counted.
    auto drain = [&] {
        uint32_t n = 0;
        while (n < 8 && fib_encap_id_nhid_del(rib_feid_handle_get(), &k) == 0)
            n++;
        return n;
    };
    auto in_table = [&](const std::function<void(rib_db_t *)> &f) {
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        f(db);
        rib_db_release(db, "test");
    };
    auto recover = [&](rib_db_t *db) { return rib_nhid_lookup_and_recover(db, ifh, gw, 0x20031, 0, 0, 7); };
    for (const nhid_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name != cases[0].name) {
            TearDown();
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        if (c.stale) {
            rib_slave_redist_cb(kTable, labelled(24001), &mctx_);
            rib_slave_buffer_cb(&mctx_);
        }
        rib_server_nhid_entry_t *e = nullptr;
        if (c.made == before)
            in_table([&](rib_db_t *db) { ASSERT_NE(e = recover(db), nullptr); });
        rib_nhid_update_t u{};
        u.key.address.afi = 2;
        memcpy(u.key.address.addr, gw, 16);
        u.key.ifh_type = ifh;
        u.key.table_id = kTable;
        u.feid = k_given;
        u.operation = 2;
        rib_slave_grid_cb(&u, &mctx_, RIB_ITEM_NHID_UPDATE);
        if (c.released_before) {
            u.operation = 13;
            rib_slave_grid_cb(&u, &mctx_, RIB_ITEM_NHID_UPDATE);
        }
        EXPECT_EQ(rib_feid_nhid_given_count(), c.released_before ? 0u : 1u);

        take_over();
        const bool waits = !c.released_before && c.stale && c.made != before;
        EXPECT_EQ(rib_feid_nhid_given_count(), waits ? 1u : 0u) << "the hold waits for the stale period";
        if (c.made == after || c.made == after_unasked)
            in_table([&](rib_db_t *db) { ASSERT_NE(e = recover(db), nullptr); });
        if (c.made == after)
            in_table([&](rib_db_t *db) { EXPECT_EQ(rib_feid_nhid_get(db, e), 0u); });
        if (c.stale)
            purge_mirrored();
        EXPECT_EQ(rib_feid_nhid_given_count(), 0u);
        if (!e) {
            EXPECT_EQ(drain(), 0u) << "no hold is left for a key no entry took";
            continue;
        }
        in_table([&](rib_db_t *db) {
            // Asked after the takeover, or anew once its id was released.
            if ((c.made == before && c.name == cases[0].name) || c.released_before) {
                EXPECT_EQ(rib_feid_nhid_get(db, e), 0u);
            }
            EXPECT_EQ(e->feid == (int64_t)k_given, !c.released_before) << std::hex << e->feid;
            EXPECT_EQ(rib_nhid_entry_free_if_unused(db, e, 1), nullptr);
        });
        EXPECT_EQ(drain(), 0u);
    }
}

// After the takeover forwarding's end of data waits for the protocol the
// mirror left stale: until a producer of it has re-sent and completed, or
// the purge timer has swept what nobody sent again.
TEST_F(RibSlaveTakeover, ForwardingEndOfDataWaitsForTheStaleProtocol)
{
    struct hold_case {
        const char *name;
        bool producer_completes;
    };
    const hold_case cases[] = {{"the producer re-sends and completes", true}, {"nobody comes, the purge ends it", false}};
    int outsync = 0;
    for (const hold_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name != cases[0].name) {
            TearDown();
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        uint16_t pid = 0;
        mirror_into_converged_table(&pid);
        ASSERT_FALSE(HasFatalFailure());
        rib_db_t *db = nullptr;
        ASSERT_FALSE(held(&outsync));
        ASSERT_EQ(outsync, 0);
        // Nothing stale yet (a cold start has nothing either): no hold.
        rib_server_db_takeover_hold();
        EXPECT_FALSE(held(&outsync));
        take_over();
        rib_server_db_takeover_hold();
        rib_server_db_takeover_hold();  // a second pass counts nothing twice
        EXPECT_TRUE(held(&outsync));
        EXPECT_EQ(outsync, 1);
        if (c.producer_completes) {
            // No client is held while the collection grows.
            rib_client_release(client_, "test");
            client_ = nullptr;
            rib_client_t *pc = rib_client_create(0);
            rib_client_id_t pcid = RIB_CLIENT_ID_NONE;
            ASSERT_EQ(rib_client_create_element(&pcid, pc, 0), 0u);
            rib_client_count_inc(pc, 0);
            rib_client_release(pc, "test");
            ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
            ASSERT_EQ(rib_client_lookup(pcid, 1, &pc, "test"), 0u);
            int fwd = 0;
            zumet err = 0;
            ASSERT_EQ(rib_protocol_register_int(kTable, "bgp", "1", 20, 0xFFFFFFFE, 0, k_reg_flags, pc, &fwd, &err),
                      pid);
            EXPECT_TRUE(held(&outsync)) << "registered, not yet complete";
            EXPECT_EQ(outsync, 1) << "the newcomer takes the stale protocol's count over";
            ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
            EXPECT_EQ(rib_server_client_proto_converge(db, rib_slave_lookup_proto(db, k_master_proto),
                                                       rib_client_proto_find(pc, kTable, pid), 1, 0),
                      0u);
            rib_db_release(db, "test");
            EXPECT_FALSE(held(&outsync));
            EXPECT_EQ(rib_protocol_unregister_int(kTable, pid, pc, &err), 1);
            rib_client_release(pc, "test");
            rib_client_release(client_, "test");
            EXPECT_EQ(rib_server_close_client(pcid), 0u);
            ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
            // The old mirror client's purge finds nothing left to wait for.
            rib_server_client_proto_purge_timeout_handler((uint64_t)mid_ << 48 | (uint64_t)pid << 32 | kTable);
            EXPECT_FALSE(held(&outsync));
        } else {
            rib_server_client_proto_purge_timeout_handler((uint64_t)mid_ << 48 | (uint64_t)pid << 32 | kTable);
            EXPECT_FALSE(held(&outsync));
        }
        EXPECT_EQ(outsync, 0);
    }
}

// The mirror connection's loss handler closes the mirror client on the
// standby's thread; go-active destroys that connection before its hold
// pass. The destroy returns only once a running handler has ended, so even
// a close still under way when go-active starts is counted by the hold.
TEST_F(RibSlaveTakeover, HoldCountsTheMirrorClientTheLossHandlerIsStillClosing)
{
    uint16_t pid = 0;
    mirror_into_converged_table(&pid);
    ASSERT_FALSE(HasFatalFailure());
    int outsync = 0;
    ASSERT_FALSE(held(&outsync));
    struct loss {
        int fd = -1;
        rib_client_id_t mirror = RIB_CLIENT_ID_NONE;
        std::atomic<bool> in{false}, destroying{false}, held_pass_done{false};
        std::atomic<bool> closed_after_hold{false}, done{false};
        zumet close_rc = 1;
    } l;
    l.mirror = mid_;
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    l.fd = sp[0];
    rib_test::EventLoop standby;
    event_conn_t *ec = nullptr;
    ASSERT_EQ(event_conn_create(&ec, standby.evm, [](void *a) { return static_cast<loss *>(a)->fd; }, &l, 2), 0u);
    ASSERT_EQ(event_conn_notify(ec, EVENT_CONN_DOWN | EVENT_CONN_ERROR,
                                [](event_conn_t *, unsigned, void *a) {
                                    auto *s = static_cast<loss *>(a);
                                    s->in = true;
                                    // Go-active has begun; give its hold pass
                                    // every chance to overtake this close.
                                    tessa_test::wait_for([&] { return s->destroying.load(); });
                                    tessa_test::wait_for([&] { return s->held_pass_done.load(); },
                                                         std::chrono::milliseconds(500));
                                    s->closed_after_hold = s->held_pass_done.load();
                                    s->close_rc = rib_server_close_client(s->mirror);
                                    s->done = true;
                                }),
              0u);
    ASSERT_EQ(event_conn_open(ec), 0u);
    // No client is held while the handler closes one.
    rib_client_release(mctx_.client, "test");
    mctx_.client = nullptr;
    rib_client_release(client_, "test");
    client_ = nullptr;
    rib_client_slave_client_id_clear();
    rib_server_set_ha_role(ROLE_ACTIVE);
    close(sp[1]);  // the active is gone
    ASSERT_TRUE(tessa_test::wait_for([&] { return l.in.load(); }));
    // Go-active, in its order: the connection, then the hold pass.
    l.destroying = true;
    EXPECT_EQ(event_conn_destroy(ec), 0u);
    rib_server_db_takeover_hold();
    l.held_pass_done = true;
    ASSERT_TRUE(tessa_test::wait_for([&] { return l.done.load(); }));
    close(sp[0]);
    EXPECT_FALSE(l.closed_after_hold.load()) << "the hold pass ran before the mirror client was closed";
    EXPECT_EQ(l.close_rc, 0u);
    EXPECT_TRUE(held(&outsync));
    EXPECT_EQ(outsync, 1);
    ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
    rib_slave_keep_mirrored_feids(mid_);
    // The purge ends the stale routes and the hold with them.
    purge_mirrored();
    EXPECT_FALSE(held(&outsync));
}

// A convergence marker of a table this server does not have (deleted here)
// is skipped and holds nothing; one of a table it has ends the master's
// out-of-sync period there.
TEST_F(RibSlaveMirror, ConvergenceMarkerOfATableDeletedHereIsSkipped)
{
    const uint32_t gone = kTable + 7;
    ASSERT_EQ(rib_server_create_db(gone, 2, 1, 0, "gone", "gone", 0, 1, 1), 0u);
    // The deletion walks every client taking its lock: ours is let go.
    rib_client_release(client_, "test");
    ASSERT_EQ(rib_server_destroy_db(gone), 0u);
    ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
    ctx_.client = client_;
    const uint32_t sweeps = sidmgr_standin_srv6_get()->opcode_sweeps;
    rib_slave_table_converge_event(gone, &ctx_);
    EXPECT_EQ(ctx_.db, nullptr);
    EXPECT_EQ(sidmgr_standin_srv6_get()->opcode_sweeps, sweeps);
    replay(route(1));
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
    rib_client_proto_t *cp = rib_client_proto_find(client_, kTable, rib_slave_lookup_proto(db, k_master_proto)->protoid);
    rib_db_release(db, "test");
    ASSERT_NE(cp, nullptr);
    EXPECT_TRUE(cp->outsync);
    rib_slave_table_converge_event(kTable, &ctx_);
    EXPECT_FALSE(cp->outsync);
    EXPECT_EQ(ctx_.db, nullptr);
    // The default table's marker also sweeps the SID manager's opcodes.
    EXPECT_EQ(sidmgr_standin_srv6_get()->opcode_sweeps, sweeps + 1);
}

// A route's local label under a protocol not mirrored here is logged and
// skipped (the route comes without it); under a mirrored one it is set.
TEST_F(RibSlaveMirror, LabelOfAProtocolNotMirroredHereIsSkipped)
{
    auto label = [&](uint16_t master_proto) {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        uint32_t l = 0;
        rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64);
        rib_proto_t *proto = rib_slave_lookup_proto(db, master_proto);
        if (head && proto)
            if (rib_route_local_label_t *ll = rib_route_local_label_find(db, head, proto, id_))
                l = ll->label;
        bool routed = head && head->routes && head->routes->pl && head->routes->pl->count;
        rib_db_release(db, "test");
        return std::pair{routed, l};
    };
    coprin_route2 *r = route(1);
    r->local_label = 24000;
    r->local_label_protoid = 0x3333;
    replay(r);
    EXPECT_EQ(label(k_master_proto), (std::pair{true, 0u}));
    r = route(1);
    r->local_label = 24000;
    r->local_label_protoid = k_other_proto;
    replay(r);
    EXPECT_EQ(label(k_other_proto), (std::pair{true, 24000u}));
}

// The label's algorithm labels come with it and follow the active's set:
// replaced when it changes, gone when the active's route has none.
TEST_F(RibSlaveMirror, AlgorithmLabelsComeWithTheLabel)
{
    auto set = [&]() {
        std::vector<uint8_t> out;
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64);
        rib_proto_t *proto = rib_slave_lookup_proto(db, k_master_proto);
        rib_route_local_label_t *ll = head && proto ? rib_route_local_label_find(db, head, proto, id_) : nullptr;
        if (ll && ll->algo_labels) {
            uint16_t n;
            memcpy(&n, ll->algo_labels, 2);
            out.assign(ll->algo_labels, ll->algo_labels + 4 + 12u * n);
        }
        rib_db_release(db, "test");
        return out;
    };
    auto labelled = [&](std::initializer_list<coprin_algo_label> labels) {
        coprin_route2 *r = route(1);
        r->local_label = 16000;
        r->local_label_protoid = k_master_proto;
        for (const coprin_algo_label &l : labels)
            r->algo_label[r->num_algo_labels++] = l;
        return r;
    };
    auto expected = [](std::initializer_list<coprin_algo_label> labels) {
        std::vector<uint8_t> v(4 + 12 * labels.size(), 0);
        uint16_t n = (uint16_t)labels.size();
        memcpy(v.data(), &n, 2);
        size_t i = 0;
        for (const coprin_algo_label &l : labels) {
            v[4 + 12 * i + 3] = l.algo_id;
            memcpy(v.data() + 4 + 12 * i + 4, &l.label, 4);
            memcpy(v.data() + 4 + 12 * i + 8, &l.metric, 4);
            i++;
        }
        return v;
    };
    const coprin_algo_label a{{}, 128, 16128, 10}, b{{}, 129, 16129, 0xFFFFFFFFu}, c{{}, 130, 16130, 30};
    replay(labelled({a, b}));
    EXPECT_EQ(set(), expected({a, b}));
    replay(labelled({c}));
    EXPECT_EQ(set(), expected({c}));
    replay(labelled({}));
    EXPECT_TRUE(set().empty());
}

// The label's prefer-AIB and withhold-advertisement flags come with it in
// the route's extended flags (bits 4 and 10), and go when they do.
TEST_F(RibSlaveMirror, LabelFlagsComeWithTheLabel)
{
    auto flags = [&]() {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64);
        rib_proto_t *proto = rib_slave_lookup_proto(db, k_master_proto);
        rib_route_local_label_t *ll = head && proto ? rib_route_local_label_find(db, head, proto, id_) : nullptr;
        int f = ll ? (int)ll->flags : -1;
        rib_db_release(db, "test");
        return f;
    };
    for (auto [ext, want] : {std::pair{0x400ull, (int)RIB_LOCAL_LABEL_FLAG_WITHHOLD},
                             std::pair{0x10ull, (int)RIB_LOCAL_LABEL_FLAG_PREFER_AIB},
                             std::pair{0x8ull, 0}}) {
        SCOPED_TRACE(ext);
        coprin_route2 *r = route(1);
        r->local_label = 0x100000;
        r->local_label_protoid = k_master_proto;
        r->extended_flags = ext;
        replay(r);
        EXPECT_EQ(flags(), want);
    }
}

// A mirrored route giving way to the active's route of another protocol
// takes its protocol's label along, unless the new route carries that very
// label; once the last route goes the head goes and the table counts no
// prefix.
TEST_F(RibSlaveMirror, RouteGivingWayTakesItsLabelAlong)
{
    auto labels = [&]() {
        std::vector<std::pair<uint32_t, uint16_t>> out;
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        rib_route_head_t *head = rib_server_db_lookup_exact_head(db, p, 64);
        for (auto *l = head && head->rw_lists ? head->rw_lists->labels : nullptr; l; l = l->next)
            out.emplace_back(l->label, l->protoid);
        rib_db_release(db, "test");
        return out;
    };
    auto head_left = [&]() {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        bool left = rib_server_db_lookup_exact_head(db, p, 64) != nullptr;
        rib_db_release(db, "test");
        return left;
    };
    auto prefixes = [&]() {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        uint32_t n = db->current_prefix_count;
        rib_db_release(db, "test");
        return n;
    };
    auto collect = [&](std::initializer_list<uint16_t> protos) {
        rib_db_t *db = nullptr;
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        for (uint16_t id : protos) {
            rib_proto_t *p = nullptr;
            if (rib_proto_lookup(&db->protos, id, &p) == 0)
                rib_gc_proto(db, p);
        }
        rib_gc_db(db);
        rib_db_release(db, "test");
    };
    auto local = [&](uint16_t master_proto) {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        rib_proto_t *p = rib_slave_lookup_proto(db, master_proto);
        uint16_t id = p ? p->protoid : 0xFFFF;
        rib_db_release(db, "test");
        return id;
    };
    auto labelled = [&](uint16_t source, uint32_t label, uint16_t label_proto) {
        coprin_route2 *r = route(1);
        r->source = source;
        r->local_label = label;
        r->local_label_protoid = label_proto;
        return r;
    };
    const uint16_t isis = local(k_other_proto), bgp = local(k_master_proto);
    replay(labelled(k_other_proto, 111111, k_other_proto));
    replay(labelled(k_master_proto, 123456, k_master_proto));
    EXPECT_EQ(labels(), (std::vector<std::pair<uint32_t, uint16_t>>{{123456, bgp}}));
    replay(route(0));
    EXPECT_TRUE(labels().empty());
    // The deleted routes wait on their head for collection, then it goes.
    EXPECT_TRUE(head_left());
    collect({isis, bgp});
    EXPECT_FALSE(head_left());
    EXPECT_EQ(prefixes(), 0u);

    // The new route carries the label of the route it replaces: it stays.
    replay(labelled(k_master_proto, 123456, k_master_proto));
    replay(labelled(k_other_proto, 123456, k_master_proto));
    EXPECT_EQ(labels(), (std::vector<std::pair<uint32_t, uint16_t>>{{123456, bgp}}));
    EXPECT_NE(isis, bgp);
}

// SRv6 updates of the default table reach the SID manager with the values
// of the active's record; another table's, or any after the switchover,
// reach nothing.
TEST_F(RibSlaveMirror, Srv6UpdatesOfTheDefaultTableReachTheSidManager)
{
    sidmgr_standin_srv6_reset();
    auto cfg = std::make_unique<coprin_srv6_config>();
    coprin_srv6_glb_record &g = cfg->glb;
    g.state = 1;
    g.locator_glb = 12;
    g.encap_sa.addr[0] = 0xfc;
    g.hop_limit = 64;
    g.hop_limit_propagate = 1;
    g.tc_use_default = 1;
    g.evpn_nexthdr = 143;
    g.oumerge_mode = 2;
    g.lib_start = 0xE000;
    g.elib_start = 0xFE00;
    g.ewlib_start = 0xFFF7;
    coprin_srv6_opcode_entry op{};
    coprin_srv6_static_endpoint_entry ep{};
    const sidmgr_standin_srv6 *m = sidmgr_standin_srv6_get();
    const uint32_t other = kTable + 5;
    rib_slave_srv6_cfg_cb(other, cfg.get(), &ctx_);
    rib_slave_srv6_opcode_cb(other, &op, 1, &ctx_);
    rib_slave_srv6_static_endpoint_cb(other, &ep, 1, &ctx_);
    EXPECT_FALSE(m->configured);
    EXPECT_EQ(m->locator_updates + m->opcode_updates + m->endpoint_updates, 0u);
    EXPECT_EQ(ctx_.db, nullptr);

    rib_slave_srv6_cfg_cb(kTable, cfg.get(), &ctx_);
    EXPECT_TRUE(m->configured);
    EXPECT_EQ(m->encap_sa[0], 0xfc);
    EXPECT_TRUE(m->hoplimit_set);
    EXPECT_EQ(m->hoplimit_mode, 1u);
    EXPECT_EQ(m->hoplimit, 64u);
    EXPECT_FALSE(m->tc_set);
    EXPECT_EQ(m->evpn_nexthdr, 143u);
    EXPECT_EQ(m->oumerge_mode, 2u);
    EXPECT_EQ(m->lib_start, 0xE000u);
    EXPECT_EQ(m->lib_end, 0xFE00u);
    EXPECT_EQ(m->wlib_start, 0xFFF7u);
    EXPECT_EQ(m->locator_table, 12u);
    EXPECT_EQ(m->locator_updates, 1u);
    ASSERT_NE(ctx_.db, nullptr);
    EXPECT_EQ(ctx_.db->tableid, kTable);
    // A hop limit the active removed goes here too.
    g.hop_limit_use_default = 1;
    rib_slave_srv6_cfg_cb(kTable, cfg.get(), &ctx_);
    EXPECT_FALSE(m->hoplimit_set);
    rib_slave_srv6_opcode_cb(kTable, &op, 1, &ctx_);
    rib_slave_srv6_static_endpoint_cb(kTable, &ep, 1, &ctx_);
    EXPECT_EQ(m->opcode_updates, 1u);
    EXPECT_EQ(m->last_opcode_table, kTable);
    EXPECT_EQ(m->last_opcode_flag, 1u);
    EXPECT_EQ(m->endpoint_updates, 1u);
    EXPECT_EQ(m->last_endpoint_flag, 1u);
    rib_slave_buffer_cb(&ctx_);

    rib_server_set_ha_role(1);
    rib_slave_srv6_opcode_cb(kTable, &op, 0, &ctx_);
    rib_slave_srv6_static_endpoint_cb(kTable, &ep, 0, &ctx_);
    rib_server_set_ha_role(2);
    EXPECT_EQ(m->opcode_updates, 1u);
    EXPECT_EQ(m->endpoint_updates, 1u);
    EXPECT_EQ(ctx_.db, nullptr);
    sidmgr_standin_srv6_reset();
    sidmgr_server_reset();
}

// The active's locators and SIDs go into the standby's own SID manager:
// a record replaces the locator set; an opcode adds or frees one SID.
// Records this manager could not have made change nothing.
TEST_F(RibSlaveMirror, MirroredLocatorsAndSidsReachTheSidManager)
{
    sidmgr_server_reset();
    // The SIDs' owners are looked up: not with the master client held, as
    // a fetch holds it.
    auto sids_now = [&] {
        rib_slave_buffer_cb(&ctx_);
        rib_client_release(client_, "test");
        std::vector<sidmgr_sid_state> v = sidmgr_sids();
        EXPECT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
        ctx_.client = client_;
        return v;
    };
    auto cfg = std::make_unique<coprin_srv6_config>();
    cfg->glb.state = 1;
    cfg->glb.locator_glb = 3;
    auto set_loc = [](coprin_srv6_locator_record &r, const char *name, uint32_t id, uint8_t len, uint32_t fmt) {
        r = coprin_srv6_locator_record{};
        snprintf(r.name, sizeof r.name, "%s", name);
        r.id = id;
        const uint8_t p[16] = {0xfc, 0xcc, 0xcc, 0x00, 0x00, (uint8_t)id};
        memcpy(r.prefix.addr, p, 16);
        r.prefix.len = len;
        r.fmt = fmt;
        r.fsm_state = 1;
    };
    set_loc(cfg->locators[0], "usid", 3, 48, SIDMGR_FMT_USID);
    set_loc(cfg->locators[1], "bad name!", 4, 48, SIDMGR_FMT_USID);
    set_loc(cfg->locators[2], "nofmt", 5, 48, 9);
    set_loc(cfg->locators[3], "nolen", 6, 0, SIDMGR_FMT_USID);
    set_loc(cfg->locators[4], "noid", 0, 48, SIDMGR_FMT_USID);
    memset(cfg->locators[5].name, 'a', sizeof cfg->locators[5].name);  // no end
    cfg->locators[5].id = 7;
    cfg->locators[5].prefix.len = 48;
    // Shapes the active refuses: no room for a function, a micro-SID
    // locator that is not /48, an algorithm past 255, the last ids.
    set_loc(cfg->locators[6], "base120", 8, 120, SIDMGR_FMT_BASE);
    set_loc(cfg->locators[7], "usid64", 9, 64, SIDMGR_FMT_USID);
    set_loc(cfg->locators[8], "algo", 10, 48, SIDMGR_FMT_USID);
    cfg->locators[8].algo_id = 256;
    set_loc(cfg->locators[9], "lastid", 0xfffffffeu, 48, SIDMGR_FMT_USID);
    rib_slave_srv6_cfg_cb(kTable, cfg.get(), &ctx_);
    EXPECT_EQ(sidmgr_locator_names(), std::vector<std::string>{"usid"});
    sidmgr_locator_state st{};
    ASSERT_TRUE(sidmgr_locator_get("usid", &st));
    EXPECT_EQ(st.id, 3u);
    EXPECT_EQ(st.prefix_len, 48u);
    EXPECT_EQ(st.prefix[5], 3u);
    EXPECT_TRUE(st.operational);  // as on the active

    coprin_srv6_opcode_entry good{};
    good.opcode = 0xE005;
    good.behavior = SIDMGR_BEH_UA;
    good.locator_id = 3;
    snprintf(good.ctx.name2, sizeof good.ctx.name2, "Hu0/0/0/0");
    good.ctx.addr[15] = 2;
    struct {
        const char *what;
        void (*edit)(coprin_srv6_opcode_entry &);
    } refused[] = {
        {"below the local-ID block", [](coprin_srv6_opcode_entry &e) { e.opcode = 0xDFFF; }},
        {"past the local-ID block", [](coprin_srv6_opcode_entry &e) { e.opcode = SIDMGR_LIB_END; }},
        {"unknown locator", [](coprin_srv6_opcode_entry &e) { e.locator_id = 9; }},
        {"interface name without end", [](coprin_srv6_opcode_entry &e) { memset(e.ctx.name2, 'x', sizeof e.ctx.name2); }},
    };
    for (const auto &x : refused) {
        coprin_srv6_opcode_entry e = good;
        x.edit(e);
        rib_slave_srv6_opcode_cb(kTable, &e, 0, &ctx_);
        EXPECT_TRUE(sids_now().empty()) << x.what;
    }
    rib_slave_srv6_opcode_cb(kTable, &good, 0, &ctx_);
    std::vector<sidmgr_sid_state> sids = sids_now();
    ASSERT_EQ(sids.size(), 1u);
    EXPECT_EQ(sids[0].function, 0xE005u);
    EXPECT_EQ(sids[0].locator, "usid");
    EXPECT_EQ(sids[0].ifname, "Hu0/0/0/0");
    EXPECT_EQ(sids[0].sid[4], 0xE0);
    EXPECT_EQ(sids[0].sid[5], 0x05);
    EXPECT_EQ(sids[0].owners, std::vector<uint16_t>{id_});
    // A free of another SID under the value leaves it; its own free takes it.
    coprin_srv6_opcode_entry other = good;
    other.ctx.addr[15] = 9;
    rib_slave_srv6_opcode_cb(kTable, &other, 1, &ctx_);
    EXPECT_EQ(sids_now().size(), 1u);
    rib_slave_srv6_opcode_cb(kTable, &good, 1, &ctx_);
    EXPECT_TRUE(sids_now().empty());

    // A record without the locator removes it.
    cfg->locators[0] = coprin_srv6_locator_record{};
    rib_slave_srv6_cfg_cb(kTable, cfg.get(), &ctx_);
    EXPECT_TRUE(sidmgr_locator_names().empty());
    rib_slave_buffer_cb(&ctx_);
    sidmgr_server_reset();
    sidmgr_standin_srv6_reset();
}

// SRv6 on, with one micro-SID locator "usid" (id 3, fccc:cc00:3::/48) up.
std::unique_ptr<coprin_srv6_config> usid_locator_cfg()
{
    auto cfg = std::make_unique<coprin_srv6_config>();
    cfg->glb.state = 1;
    cfg->glb.locator_glb = 3;
    coprin_srv6_locator_record &l = cfg->locators[0];
    snprintf(l.name, sizeof l.name, "usid");
    l.id = 3;
    const uint8_t lp[16] = {0xfc, 0xcc, 0xcc, 0x00, 0x00, 3};
    memcpy(l.prefix.addr, lp, 16);
    l.prefix.len = 48;
    l.fmt = SIDMGR_FMT_USID;
    l.fsm_state = 1;
    return cfg;
}

// A mirrored SID's route lists the SID as its SRv6 rewrite opcode, with
// its locator, function, behaviour and format; a route of another prefix
// has none, and the free takes it off.
TEST_F(RibSlaveMirror, SidRouteShowsItsSrv6RewriteOpcode)
{
    sidmgr_server_reset();
    auto cfg = usid_locator_cfg();
    rib_slave_srv6_cfg_cb(kTable, cfg.get(), &ctx_);
    coprin_srv6_opcode_entry op{};
    op.opcode = 0xE005;
    op.behavior = SIDMGR_BEH_UA;
    op.locator_id = 3;
    snprintf(op.ctx.name2, sizeof op.ctx.name2, "Hu0/0/0/0");
    rib_slave_srv6_opcode_cb(kTable, &op, 0, &ctx_);
    rib_slave_buffer_cb(&ctx_);
    rib_client_release(client_, "test");
    const std::vector<sidmgr_sid_state> sids = sidmgr_sids();
    ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
    ctx_.client = client_;
    ASSERT_EQ(sids.size(), 1u);
    // The SID's route, and one of another prefix.
    coprin_route2 *r = route(1);
    memcpy(r->prefix, sids[0].sid, 16);
    r->prefix_len = (uint8_t)sids[0].sid_len;
    replay(r);
    replay(route(1));
    auto opcodes = [&](const uint8_t *pfx, uint8_t len, bool *has) {
        coprin6_edm_route_t rec{};
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        rib_route_head_t *head = rib_server_db_lookup_exact_head(db, pfx, len);
        EXPECT_NE(head, nullptr);
        *has = rib_route_head_has_srv6_rw_opcode(db, head);
        EXPECT_EQ(rib_edm_route_srv6_info_fill(db, head, &rec), 0u);
        rib_db_release(db, "test");
        std::vector<rib_edm_srv6_rw_opcode_t> v(rec.srv6_opcode_list.data,
                                                rec.srv6_opcode_list.data + rec.srv6_opcode_list.count);
        std::vector<std::string> behaviours;
        for (const auto &o : v)
            behaviours.emplace_back(o.SRv6EndpointBehavior.Description ? o.SRv6EndpointBehavior.Description : "");
        rib_edm_route_bag_free(&rec);
        for (auto &o : v)
            o.SRv6EndpointBehavior.Description = o.SRv6Format.Description = o.SRv6Format.DetailedDesc =
                o.ProtocolName = nullptr;
        return std::pair{v, behaviours};
    };
    bool has = false;
    auto [ops, behaviours] = opcodes(sids[0].sid, (uint8_t)sids[0].sid_len, &has);
    EXPECT_TRUE(has);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].ClientID, id_);
    EXPECT_EQ(ops[0].ProtocolID, 0xFFFFu) << "a mirrored hold names no protocol";
    EXPECT_EQ(ops[0].LocatorID, 3u);
    EXPECT_EQ(ops[0].SIDOpcode, 0xE005u);
    EXPECT_TRUE(ops[0].Mirrored);
    EXPECT_FALSE(ops[0].Stale);
    EXPECT_NE(ops[0].SRv6EndpointBehavior.Type, 0u);
    EXPECT_FALSE(behaviours[0].empty());
    uint8_t other[16];
    inet_pton(AF_INET6, "2001:db8:1::", other);
    EXPECT_TRUE(opcodes(other, 64, &has).first.empty());
    EXPECT_FALSE(has);
    // Another table holds no SID of the manager, whatever its prefix.
    EXPECT_TRUE(sidmgr_rw_opcodes(kTable + 5, sids[0].sid, sids[0].sid_len).empty());
    rib_slave_srv6_opcode_cb(kTable, &op, 1, &ctx_);
    rib_slave_buffer_cb(&ctx_);
    EXPECT_TRUE(opcodes(sids[0].sid, (uint8_t)sids[0].sid_len, &has).first.empty());
    EXPECT_FALSE(has);
    replay(route(0));
    coprin_route2 *gone = route(0);
    memcpy(gone->prefix, sids[0].sid, 16);
    gone->prefix_len = (uint8_t)sids[0].sid_len;
    replay(gone);
    // The locator goes as the active's record without it takes it.
    cfg->locators[0] = coprin_srv6_locator_record{};
    rib_slave_srv6_cfg_cb(kTable, cfg.get(), &ctx_);
    rib_slave_buffer_cb(&ctx_);
    sidmgr_server_reset();
    sidmgr_standin_srv6_reset();
}

// The rewrite lists of a SID's head are not empty while the SID manager
// holds the SID's opcode, though the head has no routes and no record.
TEST_F(RibSlaveMirror, SidOpcodeKeepsTheHeadsRewriteListsNonEmpty)
{
    sidmgr_server_reset();
    auto cfg = usid_locator_cfg();
    rib_slave_srv6_cfg_cb(kTable, cfg.get(), &ctx_);
    coprin_srv6_opcode_entry op{};
    op.opcode = 0xE005;
    op.behavior = SIDMGR_BEH_UA;
    op.locator_id = 3;
    snprintf(op.ctx.name2, sizeof op.ctx.name2, "Hu0/0/0/0");
    rib_slave_srv6_opcode_cb(kTable, &op, 0, &ctx_);
    rib_slave_buffer_cb(&ctx_);
    rib_client_release(client_, "test");
    const std::vector<sidmgr_sid_state> sids = sidmgr_sids();
    ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
    ctx_.client = client_;
    ASSERT_EQ(sids.size(), 1u);
    auto sid_route = [&](uint16_t n) {
        coprin_route2 *r = route(n);
        memcpy(r->prefix, sids[0].sid, 16);
        r->prefix_len = (uint8_t)sids[0].sid_len;
        replay(r);
    };
    // 1 empty, 0 not, -1 no head.
    auto empty = [&] {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
        const rib_route_head_t *h = rib_server_db_lookup_exact_head(db, sids[0].sid, (uint8_t)sids[0].sid_len);
        int r = !h ? -1 : rib_route_head_rw_lists_empty(db, h) ? 1 : 0;
        EXPECT_TRUE(!h || ((!h->routes || !rib_route_proto_has_paths(h->routes)) && !h->rw_lists));
        rib_db_release(db, "test");
        return r;
    };
    sid_route(1);
    sid_route(0);
    EXPECT_EQ(empty(), 0);
    rib_slave_srv6_opcode_cb(kTable, &op, 1, &ctx_);
    rib_slave_buffer_cb(&ctx_);
    EXPECT_NE(empty(), 0);
    cfg->locators[0] = coprin_srv6_locator_record{};
    rib_slave_srv6_cfg_cb(kTable, cfg.get(), &ctx_);
    rib_slave_buffer_cb(&ctx_);
    sidmgr_server_reset();
    sidmgr_standin_srv6_reset();
}

class RibSlaveGrid : public rib_test::RibDbTest {
protected:
    void SetUp() override
    {
        plat_mkdirs((root_.path() + "/etc").c_str(), 0755);
        std::ofstream(root_.path() + "/etc/platform.conf") << "fib_encap_id_v2=1\n";
        plat_fact_reload();
        RibDbTest::SetUp();
        rib_server_set_ha_role(ROLE_STANDBY);
        ASSERT_EQ(rib_feid_mgr_init(loop_.evm, nullptr, nullptr), 0u);
        ASSERT_TRUE(tessa_test::wait_for([] { return rib_feid_is_init_ready(); }));
        rib_db_release(db_, "test");
        db_ = nullptr;
    }
    void TearDown() override
    {
        rib_feid_mgr_close_for_test();
        rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
        rib_server_set_ha_role(ROLE_ACTIVE);
        RibDbTest::TearDown();
        plat_fact_reload();
    }
    static fib_encap_id_path_key_t key(uint32_t type, uint8_t last)
    {
        fib_encap_id_path_key_t k{};
        k.version = 2;
        k.table_id = kTable;
        k.prefix.af = 10;
        k.prefix.len = 16;
        k.prefix.addr[0] = 0x20;
        k.prefix.addr[15] = last;
        k.prefix_len = 128;
        k.local_label = 0x100001;
        k.key_type = type;
        if (type == FIB_ENCAP_ID_KEY_PREFIX)
            return k;
        k.ifh = 0x40;
        k.nexthop.af = 10;
        k.nexthop.len = 16;
        k.nexthop.addr[15] = 1;
        k.binding_label = 0x100001;
        if (type == FIB_ENCAP_ID_KEY_LABEL) {
            k.label_kind = 2;
            k.num_labels = 2;
            k.labels[0] = 24000;
            k.labels[1] = 24001 + last;
        } else {
            k.num_carriers = 1;
            k.carriers[0].format = 1;
            k.carriers[0].usid_slots = 6;
            k.carriers[0].sid[0] = 0xfc;
            k.encap_func = 3;
        }
        return k;
    }
    // The keys as the active sends them, decoded as the fetch hands them on.
    struct wire_list {
        std::vector<fib_encap_id_t> ids = std::vector<fib_encap_id_t>(RIB_GRID_MAX_KEYS);
        std::vector<rib_encap_id_path_key_t> keys = std::vector<rib_encap_id_path_key_t>(RIB_GRID_MAX_KEYS);
        grid_sync_list list{ids.data(), keys.data(), 0, 0};
    };
    static void to_wire(wire_list &w, std::vector<fib_encap_id_path_key_t> keys, std::vector<fib_encap_id_t> ids)
    {
        std::vector<rib_grid_key_t> rk(keys.size());
        for (size_t i = 0; i < keys.size(); i++)
            ASSERT_EQ(rib_grid_copy_path_key_to_feid_key(&rk[i], &keys[i]), 0u);
        rib_grid_list_t l{};
        l.keys = rk.data();
        l.ids = ids.empty() ? nullptr : ids.data();
        l.num_keys = (uint32_t)keys.size();
        l.add = !ids.empty();
        std::vector<uint8_t> b(1 << 16);
        uint32_t len = 0;
        ASSERT_EQ(rib_server_encode_grid_list_update(b.data(), (uint32_t)b.size(), &l, &len), 0u);
        ASSERT_EQ(rib_server_decode_grid_list_update(b.data(), len, &w.list), 0);
    }
    static fib_encap_id_t id_of(const fib_encap_id_path_key_t &k)
    {
        fib_encap_id_t id = FIB_ENCAP_ID_NONE;
        fib_encap_id_mpls_lookup(rib_feid_handle_get(), &k, 1, &id);
        return id;
    }
    tessa_test::TempRoot root_;
    rib_test::EventLoop loop_;
    rib_slave_redist_context_t ctx_{};
};

// A list of the active sets its ids here; its delete takes them away; a
// list that does not convert, or one reaching a server that is not the HA
// standby, changes nothing.
TEST_F(RibSlaveGrid, ListsSetAndDeleteTheActivesIds)
{
    const std::vector<fib_encap_id_path_key_t> keys = {key(FIB_ENCAP_ID_KEY_PREFIX, 1), key(FIB_ENCAP_ID_KEY_LABEL, 1),
                                                       key(FIB_ENCAP_ID_KEY_SRV6, 1)};
    wire_list set;
    to_wire(set, keys, {0x5001, 0x5002, 0x5003});
    rib_slave_grid_cb(&set.list, &ctx_, RIB_ITEM_GRID_LIST);
    EXPECT_EQ(id_of(keys[0]), 0x5001u);
    EXPECT_EQ(id_of(keys[1]), 0x5002u);
    EXPECT_EQ(id_of(keys[2]), 0x5003u);

    wire_list del;
    to_wire(del, {keys[1]}, {});
    rib_slave_grid_cb(&del.list, &ctx_, RIB_ITEM_GRID_LIST);
    EXPECT_NE(id_of(keys[1]), 0x5002u);
    EXPECT_EQ(id_of(keys[2]), 0x5003u);

    const fib_encap_id_path_key_t other = key(FIB_ENCAP_ID_KEY_LABEL, 2);
    struct bad {
        const char *name;
        std::function<void(wire_list &)> spoil;
        uint32_t ha, issu, type;
    };
    const bad cases[] = {
        {"a key of an unknown type", [](wire_list &w) { w.keys[0].key_type = 9; }, ROLE_STANDBY, RIB_ISSU_ROLE_UNKNOWN,
         RIB_ITEM_GRID_LIST},
        {"more labels than a key holds", [](wire_list &w) { w.keys[0].u.label.key_num_labels = 200; }, ROLE_STANDBY,
         RIB_ISSU_ROLE_UNKNOWN, RIB_ITEM_GRID_LIST},
        {"no keys", [](wire_list &w) { w.list.num_keys = 0; }, ROLE_STANDBY, RIB_ISSU_ROLE_UNKNOWN, RIB_ITEM_GRID_LIST},
        {"an unknown record type", [](wire_list &) {}, ROLE_STANDBY, RIB_ISSU_ROLE_UNKNOWN, 47},
        {"on the active", [](wire_list &) {}, ROLE_ACTIVE, RIB_ISSU_ROLE_UNKNOWN, RIB_ITEM_GRID_LIST},
        {"on an upgrade's secondary", [](wire_list &) {}, ROLE_STANDBY, RIB_ISSU_ROLE_SECONDARY, RIB_ITEM_GRID_LIST},
    };
    for (const bad &c : cases) {
        SCOPED_TRACE(c.name);
        wire_list w;
        to_wire(w, {other}, {0x6001});
        c.spoil(w);
        rib_server_set_ha_role(c.ha);
        rib_server_set_issu_role(c.issu);
        rib_slave_grid_cb(&w.list, &ctx_, c.type);
        rib_server_set_ha_role(ROLE_STANDBY);
        rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
        EXPECT_NE(id_of(other), 0x6001u);
    }
}

// An NHID's encap id from the active is set (operation 2) and released
// (13); other operations and sets without an id are skipped.
TEST_F(RibSlaveGrid, NhidEncapIdsSetAndRelease)
{
    rib_nhid_update_t u{};
    u.key.address.afi = 2;
    u.key.address.addr[0] = 0xfe;
    u.key.address.addr[15] = 7;
    u.key.ifh_type = 0x40;
    u.key.table_id = kTable;
    u.feid = 0x7001;
    fib_encap_id_nhid_key_t k{};
    k.table_id = kTable;
    k.ifh = 0x40;
    k.af = 10;
    k.len = 16;
    memcpy(k.gateway, u.key.address.addr, 16);
    k.type = rib_nhid_feature_to_feid_type(0);
    // A reference taken and given back: the id the service holds, if any.
    auto held = [&] {
        fib_encap_id_t id = FIB_ENCAP_ID_NONE;
        fib_encap_id_nhid_get(rib_feid_handle_get(), &k, &id);
        fib_encap_id_nhid_del(rib_feid_handle_get(), &k);
        return id;
    };
    for (uint32_t op : {3u, 15u}) {
        u.operation = op;
        rib_slave_grid_cb(&u, &ctx_, RIB_ITEM_NHID_UPDATE);
    }
    u.operation = 2;
    u.feid = RIB_FEID_UNSPECIFIED;
    rib_slave_grid_cb(&u, &ctx_, RIB_ITEM_NHID_UPDATE);
    EXPECT_NE(held(), 0x7001u);
    u.feid = 0x7001;
    u.key.table_id = 0xE0801234u;  // a table this server does not have
    rib_slave_grid_cb(&u, &ctx_, RIB_ITEM_NHID_UPDATE);
    u.key.table_id = kTable;
    EXPECT_NE(held(), 0x7001u);
    rib_slave_grid_cb(&u, &ctx_, RIB_ITEM_NHID_UPDATE);
    EXPECT_EQ(held(), 0x7001u);
    u.operation = 13;
    rib_slave_grid_cb(&u, &ctx_, RIB_ITEM_NHID_UPDATE);
    EXPECT_NE(held(), 0x7001u);
    EXPECT_EQ(ctx_.db, nullptr);
}
// The SID manager's records on the default table's change queue leave it
// when the table is freed, though a reader still lags behind them there;
// the table made again gets them anew.
class RibSidMgrQueue : public rib_test::RibDbTest {};

TEST_F(RibSidMgrQueue, RecordsLeaveAFreedTableBehindALaggingReader)
{
    rib_db_release(db_, "test");
    db_ = nullptr;
    sidmgr_server_reset();
    ASSERT_EQ(sidmgr_srv6_cfg_set(true), 0u);
    rib_dtl_link_t reader{};
    rib_dtl_set_kind(&reader, RIB_DTL_ROUTE_MARKER);
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
    rib_dtl_queue_t *q = &db->changeq[2];
    const uint32_t queued = q->count;
    rib_dtl_link_t *record = q->head;
    if (queued == 1)
        rib_server_dtl_insert_head(q, &reader);
    // Released before any check: a table left held stops the teardown.
    rib_db_release(db, "test");
    ASSERT_EQ(queued, 1u);

    ASSERT_EQ(rib_server_destroy_db(kTable), 0u);
    rib_db_delete_element(kTable);
    ASSERT_NE(rib_db_lookup(kTable, &db, 0, "test"), 0u);
    EXPECT_EQ(reader.next, nullptr);
    EXPECT_FALSE(rib_dtl_is_queued(record));

    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(rib_server_create_db(kTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(sidmgr_srv6_cfg_set(round == 0), 0u);
        ASSERT_EQ(rib_db_lookup(kTable, &db, 1, "test"), 0u);
        q = &db->changeq[2];
        EXPECT_EQ(q->count, 1u);
        EXPECT_EQ(q->head, record);
        EXPECT_EQ(q->tail, record);
        EXPECT_EQ(record->prev, nullptr);
        EXPECT_EQ(record->next, nullptr);
        rib_db_release(db, "test");
        ASSERT_EQ(rib_server_destroy_db(kTable), 0u);
        rib_db_delete_element(kTable);
        EXPECT_FALSE(rib_dtl_is_queued(record));
    }
    sidmgr_server_reset();
}

// A locator mirrored and left configured when the manager goes back to its
// start state: the next readers get the global record alone, neither the
// old locator nor a delete of it.
TEST_F(RibSidMgrQueue, ResetLeavesNothingOfTheLocatorsQueued)
{
    sidmgr_server_reset();
    auto cfg = usid_locator_cfg();
    EXPECT_EQ(rib_db_sidmgr_slave_locator_update(db_, nullptr, cfg.get()), 0u);
    EXPECT_EQ(db_->changeq[2].count, 2u);
    rib_db_release(db_, "test");
    db_ = nullptr;
    sidmgr_server_reset();
    ASSERT_EQ(sidmgr_srv6_cfg_set(true), 0u);
    std::vector<uint16_t> kinds;
    rib_db_t *db = nullptr;
    ASSERT_EQ(rib_db_lookup(kTable, &db, 0, "test"), 0u);
    for (rib_dtl_link_t *k = db->changeq[2].head; k; k = k->next)
        kinds.push_back(rib_dtl_kind(k));
    rib_db_release(db, "test");
    EXPECT_EQ(kinds, std::vector<uint16_t>{RIB_DTL_SRV6_LOCATOR});
    EXPECT_TRUE(sidmgr_locator_names().empty());
    sidmgr_server_reset();
}

}  // namespace

// The IID manager's lock makes a missing IID table as a forward reference;
// the mirror keeps the active's routes out of it until the registry makes
// the table for real, and takes them from then on.
TEST_F(RibSlaveMirror, IidTableMadeByTheIidLockTakesRoutesOnceTheRegistryMakesIt)
{
    rib_db_t *iid = nullptr;
    ASSERT_EQ(rib_db_lookup(RIB_IID_TABLEID, &iid, 0, "test"), RIB_ERR_TABLE_NOT_FOUND);
    rib_server_iid_tables_get();
    iid = iidmgr_get_locked_db(RIB_IID_TABLEID);
    ASSERT_NE(iid, nullptr);
    EXPECT_TRUE(iid->flags & RIB_DB_FLAG_FWD_REFERENCED);
    rib_server_iid_tables_release();

    rib_protoid_map_t m{};
    m.proto_id = k_master_proto;
    m.proto_flag = 1;
    m.proto_value = k_reg_flags;
    snprintf(m.proto_name, sizeof m.proto_name, "bgp");
    snprintf(m.instance_name, sizeof m.instance_name, "1");
    rib_slave_protoid_cb(RIB_IID_TABLEID, &m, &ctx_);
    rib_slave_rib_db_release(&ctx_);
    coprin_route2 *r = route(1);
    r->table_id = RIB_IID_TABLEID;
    auto paths = [&] {
        rib_db_t *db = nullptr;
        EXPECT_EQ(rib_db_lookup(RIB_IID_TABLEID, &db, 0, "test"), 0u);
        uint8_t p[16];
        inet_pton(AF_INET6, "2001:db8:1::", p);
        rib_route_head_t *head = db ? rib_server_db_lookup_exact_head(db, p, 64) : nullptr;
        size_t n = head && head->routes && head->routes->pl ? head->routes->pl->count : 0;
        if (db)
            rib_db_release(db, "test");
        return n;
    };
    rib_slave_redist_cb(RIB_IID_TABLEID, r, &ctx_);
    rib_slave_buffer_cb(&ctx_);
    EXPECT_EQ(paths(), 0u);

    // The registry's thread holds no client: the table's users hear of it.
    rib_client_release(client_, "test");
    ASSERT_EQ(rib_server_create_db(RIB_IID_TABLEID, 2, 1, 0, "**iid", "default", 0, 1, 1), 0u);
    ASSERT_EQ(rib_client_lookup(id_, 1, &client_, "test"), 0u);
    ctx_.client = client_;
    rib_slave_protoid_cb(RIB_IID_TABLEID, &m, &ctx_);
    rib_slave_redist_cb(RIB_IID_TABLEID, r, &ctx_);
    rib_slave_buffer_cb(&ctx_);
    EXPECT_EQ(paths(), 1u);

    ASSERT_EQ(rib_db_lookup(RIB_IID_TABLEID, &iid, 1, "test"), 0u);
    EXPECT_FALSE(iid->flags & RIB_DB_FLAG_FWD_REFERENCED);
    rib_server_delete_client_proto_routes(iid, k_master_proto, id_);
    rib_pathlist_shared_db_sweep_del_list(iid);
    rib_db_release(iid, "test");
    zumet err = 0;
    rib_protocol_unregister_int(RIB_IID_TABLEID, k_master_proto, client_, &err);
}

// An update dropped once the process no longer mirrors names the process's
// upgrade role.
TEST_F(RibSlaveMirror, DroppedUpdateNamesTheUpgradeRole)
{
    static std::string lines;
    rib_debug_sink_set([](int, const void *, uintptr_t, const char *l) { lines += l; });
    rib_debug_set(RIB_DEBUG_SLAVE, true);
    for (auto [role, name] : {std::pair{RIB_ISSU_ROLE_PRIMARY, "ISSU_PRIMARY"},
                              std::pair{RIB_ISSU_ROLE_SECONDARY, "ISSU_SECONDARY"},
                              std::pair{RIB_ISSU_ROLE_UNKNOWN, "ISSU_UNKNOWN"}}) {
        lines.clear();
        rib_server_set_issu_role(role);
        rib_server_set_ha_role(1);
        replay(route(1));
        rib_server_set_ha_role(2);
        EXPECT_NE(lines.find(std::string("rib issu role is ") + name + ", dropping update."), std::string::npos)
            << name;
    }
    rib_server_set_issu_role(RIB_ISSU_ROLE_UNKNOWN);
    rib_debug_set(RIB_DEBUG_SLAVE, false);
    rib_debug_sink_set(nullptr);
    EXPECT_EQ(mirrored().attrs.size(), 0u);
}

// The active's path IID attribute comes with the mirrored path as its own
// entry; an unset one, or one that names no IID, adds none.
TEST_F(RibSlaveMirror, PathIidAttributeComesWithThePath)
{
    struct Case {
        uint32_t first;
        bool kept;
    } const cases[] = {{0x0A000005u, true}, {0, false}, {0xFFFFFFFFu, false}, {0x0A0000E3u, false}};
    for (const Case &c : cases) {
        coprin_route2 *r = route(1);
        uint8_t *attr = path(r, 0)->iid_attr;
        memcpy(attr, &c.first, 4);
        attr[39] = 0x5A;
        replay(r);
        held h = mirrored();
        ASSERT_EQ(h.attrs.size(), 1u) << std::hex << c.first;
        const std::vector<uint8_t> &set = h.attrs[0];
        std::vector<uint8_t> found;
        for (size_t off = 0; off + 4 <= set.size();) {
            uint16_t len;
            memcpy(&len, set.data() + off + 2, 2);
            if (set[off] == 5)
                found.assign(set.begin() + (long)off + 4, set.begin() + (long)off + 4 + len);
            off += 4u + len;
        }
        EXPECT_EQ(!found.empty(), c.kept) << std::hex << c.first;
        if (c.kept) {
            EXPECT_EQ(found, std::vector<uint8_t>(attr, attr + 40));
        }
    }
}
