// Shared path lists through route add and delete: one list for equal path
// sets, the users queue, the counters and their show record, the clone of
// one user, the sweep; path identity, building and backup association.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bag.h"
#include "kelvo.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_test_db.h"
#include "rib_path_build.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_route_ops.h"
#include "rib_server_nh_reg.h"
#include "rib_shared_path.h"
#include "rib_shared_path_show.h"
#include "tessa_test.h"

namespace {
using namespace rib_test;

struct hop {
    const char *nh;
    uint32_t metric = 0;
    uint16_t path_id = 0;
    uint64_t protects = 0;
    uint32_t intf_index = 0;
    uint32_t grouping = 0;
};

class RibPathList : public RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        if (HasFatalFailure())
            return;
        rib_protoid_td id = rib_proto_create(&db_->protos, "static", "", kTable);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &proto_), 0u);
    }
    static std::vector<uint8_t> entries(const hop &h)
    {
        std::vector<uint8_t> e;
        auto put = [&](uint8_t type, uint32_t v) {
            size_t o = e.size();
            e.resize(o + 8);
            e[o] = type;
            uint16_t l = 4;
            memcpy(&e[o + 2], &l, 2);
            memcpy(&e[o + 4], &v, 4);
        };
        if (h.intf_index)
            put(RIB_PATH_ENTRY_INTF_INDEX, h.intf_index);
        if (h.grouping)
            put(RIB_PATH_ENTRY_GROUPING_ID, h.grouping);
        return e;
    }
    static void fill(rib_path_args *a, const hop &h, std::vector<uint8_t> *attr)
    {
        inet_pton(AF_INET6, h.nh, a->path.nh);
        a->path.metric = h.metric;
        a->path.path_id = h.path_id;
        a->path.binding_label = RIB_LABEL_NONE;
        a->protected_bm.words[0] = h.protects;
        a->has_protected = h.protects != 0;
        *attr = entries(h);
        a->path.attr = attr->empty() ? nullptr : attr->data();
        a->path.attr_len = (uint16_t)attr->size();
    }
    // One route item with the paths (the first replaces the route's paths).
    int add(const pfx &x, const std::vector<hop> &hops, rib_proto_t *proto = nullptr, uint8_t distance = 1)
    {
        int res = 0;
        for (size_t i = 0; i < hops.size(); i++) {
            rib_server_route_mod_args a;
            rib_server_route_mod_args_init(&a, x.b, x.len);
            a.route.present = true;
            a.route.distance = distance;
            a.replace_all_paths = i == 0;
            std::vector<uint8_t> attr;
            fill(&a.path, hops[i], &attr);
            rib_client_proto_t cp{};
            cp.distance = 7;
            cp.reg_flags = 0x100;
            rib_server_route_history h{};
            zumet err = 0;
            int r = rib_server_route_add(db_, proto ? proto : proto_, 1, &cp, &a, &h, nullptr, nullptr, &err);
            if (r < 0)
                return r;
            res = res ? res : r;
        }
        return res;
    }
    int add_path(const pfx &x, const hop &h)
    {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, x.b, x.len);
        a.route.present = true;
        a.route.distance = 1;
        std::vector<uint8_t> attr;
        fill(&a.path, h, &attr);
        rib_client_proto_t cp{};
        cp.distance = 7;
        cp.reg_flags = 0x100;
        rib_server_route_history hist{};
        zumet err = 0;
        return rib_server_route_add(db_, proto_, 1, &cp, &a, &hist, nullptr, nullptr, &err);
    }
    rib_route_proto_t *route(const pfx &x)
    {
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db_, x.b, x.len);
        return h ? h->routes : nullptr;
    }
    const rib_pathlist_shared_db_counters &st() { return db_->pathlist_db->stats; }
    rib_proto_t *proto_ = nullptr;
};
}  // namespace

// Two routes given the same paths in either order share one list with two
// users; the counters, the per-size node and the show record say so.
TEST_F(RibPathList, EqualPathSetsShareOneListAndCount)
{
    pfx x = v6("2001:db8:a::", 48), y = v6("2001:db8:b::", 48);
    ASSERT_EQ(add(x, {{"fe80::1"}, {"fe80::2"}}), 2);
    ASSERT_EQ(add(y, {{"fe80::2"}, {"fe80::1"}}), 2);
    rib_pathlist_t *pl = route(x)->pl;
    ASSERT_EQ(route(y)->pl, pl);
    EXPECT_EQ(rib_pathlist_shared_users(pl), 2u);
    EXPECT_EQ(rib_pathlist_shared_db_count(db_), 1u);
    EXPECT_EQ(st().num_immutable_pathlists, 1u);
    EXPECT_EQ(st().avg_pathlist_shares, 2u);
    EXPECT_EQ(st().max_share_refcnt, 2u);
    EXPECT_GE(st().num_shared_pathlist_search_hit, 1u);
    // The users queue holds both routes; one of them is its head's route.
    rib_route_proto_t *u1 = rib_pathlist_shared_proute_users_get_first(pl);
    rib_route_proto_t *u2 = rib_pathlist_shared_proute_users_get_next(pl, u1);
    ASSERT_TRUE(u1 && u2);
    EXPECT_NE(u1, u2);
    EXPECT_EQ(rib_pathlist_shared_proute_users_get_next(pl, u2), nullptr);
    EXPECT_FALSE(rib_pathlist_shared_no_active_user(pl));
    EXPECT_EQ(rib_server_immutable_path_to_pathlist_shared(&pl->paths[1]), pl);

    rib_pathlist_shared_db_stats s;
    rib_pathlist_shared_db_stats_get(db_, &s);
    // Sizes 1 (each route had one path first) and 2, in ascending order.
    ASSERT_EQ(s.num_sizes, 2u);
    EXPECT_EQ(s.sizes[0].PathListCount, 1u);
    EXPECT_EQ(s.sizes[0].ImmutablePathListCount, 0u);
    EXPECT_EQ(s.sizes[0].CumulativePathListCreateCount, 2u);  // one on the way to each route
    EXPECT_EQ(s.sizes[1].PathListCount, 2u);
    EXPECT_EQ(s.sizes[1].ImmutablePathListCount, 1u);
    EXPECT_EQ(s.sizes[1].PathlistReferenceCountSum, 2u);
    EXPECT_EQ(s.sizes[1].PathlistReferenceCountAverage, 2u);
    EXPECT_EQ(s.sizes[1].HighWaterPathSharingCount, 2u);
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(rib_pathlist_shared_db_stats_encode(&s, &buf, &len), 0u);
    rib_pathlist_shared_db_stats_rec back;
    ASSERT_EQ(bag_decode(buf, len, &back, rib_pathlist_shared_db_stats_desc()), 0u);
    EXPECT_EQ(back.counters.num_immutable_pathlists, 1u);
    EXPECT_EQ(back.PerSize.count, 2u);
    if (back.PerSize.count == 2) {
        EXPECT_EQ(back.PerSize.items[1].PathlistReferenceCountSum, 2u);
    }
    bag_free_indirections(&back, rib_pathlist_shared_db_stats_desc());
    free(buf);
    rib_pathlist_shared_db_stats_free(&s);
    rib_edm_obj_mem_t paths, lists;
    rib_shared_path_mem_get(db_, &paths, &lists);
    EXPECT_EQ(paths.NumberOfObjectsPresent, 2u);  // fe80::1 and fe80::2
    EXPECT_EQ(lists.NumberOfObjectsPresent, 1u);
    EXPECT_GT(lists.TotalMemoryInBytes, 0u);

    // Show walks (they take the table themselves): the tree, and the lists
    // of one prefix.
    rib_db_release(db_, "test");
    uint32_t n = 0;
    int more = 0;
    rib_pathlist_shared_entry *e = rib_pathlist_shared_db_lookup(kTable, 0, 4, 0, nullptr, 0, &n, &more);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(e[0].list, pl);
    EXPECT_EQ(more, 0);
    free(e);
    e = rib_pathlist_shared_db_lookup(kTable, 1, 4, 0, nullptr, 0, &n, &more);
    EXPECT_EQ(n, 0u);
    free(e);
    e = rib_pathlist_shared_db_lookup(kTable, 0, 4, 1, x.b, x.len, &n, &more);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(e[0].list, pl);
    free(e);
    ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
}

// Changing one route's paths clones the list for that route only; the
// clone of the last user retires the list, and the sweep frees it and the
// path values it held.
TEST_F(RibPathList, CloneOfOneUserAndSweep)
{
    pfx x = v6("2001:db8:a::", 48), y = v6("2001:db8:b::", 48);
    ASSERT_EQ(add(x, {{"fe80::1"}}), 2);
    ASSERT_EQ(add(y, {{"fe80::1"}}), 2);
    rib_pathlist_shared_db_sweep_del_list(db_);
    rib_pathlist_t *pl = route(x)->pl;
    uint32_t hits = st().num_shared_pathlist_search_hit;
    ASSERT_EQ(add_path(x, {"fe80::9"}), 2);
    EXPECT_NE(route(x)->pl, pl);
    EXPECT_EQ(route(y)->pl, pl);
    EXPECT_EQ(rib_pathlist_shared_users(pl), 1u);
    EXPECT_EQ(st().num_immutable_pathlists, 2u);
    EXPECT_EQ(st().num_shared_pathlist_search_hit, hits);
    // Giving x its old paths back finds the existing list: a hit, no new list.
    ASSERT_EQ(add(x, {{"fe80::1"}}), 2);
    EXPECT_EQ(route(x)->pl, pl);
    EXPECT_EQ(st().num_shared_pathlist_search_hit, hits + 1);
    EXPECT_EQ(rib_pathlist_shared_db_count(db_), 1u);
    EXPECT_EQ(st().num_immutable_pathlists, 1u);
    rib_pathlist_stats_node *node = rib_pathlist_stats_find(db_->pathlist_db, 2);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->immutable_count, 0u);
    EXPECT_EQ(node->cumulative_creates, 1u);
    rib_pathlist_shared_db_sweep_del_list(db_);
    EXPECT_EQ(st().num_mutable_pathlists, 0u);
    EXPECT_TRUE(db_->pathlist_db->del_list.empty());
    // Only fe80::1's value is left once the two-path list is gone.
    EXPECT_EQ(db_->shared_path_db.stats.num_current_shared_paths, 1u);
}

// Paths with an interface index come first; a second add with the same
// identity updates the path; a grouping id makes another path; a lookup for
// a delete ignores the interface index.
TEST_F(RibPathList, PathIdentityAndOrder)
{
    pfx x = v6("2001:db8:a::", 48);
    ASSERT_EQ(add(x, {{"fe80::1"}, {"fe80::2", 0, 0, 0, 7}}), 2);
    rib_route_proto_t *r = route(x);
    ASSERT_EQ(r->pl->count, 2u);
    EXPECT_EQ(r->pl->paths[0].inst.priv_flags & RIB_PATH_PRIV_INTF_INDEX, RIB_PATH_PRIV_INTF_INDEX);
    EXPECT_EQ(add_path(x, {"fe80::1", 5}), 2);  // metric change: the same path
    EXPECT_EQ(add_path(x, {"fe80::1", 5}), 4);
    EXPECT_EQ(route(x)->pl->count, 2u);
    EXPECT_EQ(add_path(x, {"fe80::1", 5, 0, 0, 0, 3}), 2);  // grouping id: another path
    EXPECT_EQ(route(x)->pl->count, 3u);

    r = route(x);
    rib_server_pathlist_clone_to_mutable(db_, r, 0, __func__);
    rib_server_path_get_args g{};
    uint8_t nh[16];
    inet_pton(AF_INET6, "fe80::2", nh);
    g.nh = nh;
    g.intf_index = 9;
    EXPECT_EQ(rib_server_pathlist_instance_path_get(db_, r, &g, false), nullptr);
    rib_path_instance_t *found = rib_server_pathlist_instance_path_get(db_, r, &g, true);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(rib_path_inst_intf_index_get(found), 7u);
    EXPECT_TRUE(rib_server_pathlist_instance_remove_path_from_args(db_, r, &g, true));
    EXPECT_EQ(r->pl->count, 2u);
    // A duplicate identity is refused.
    rib_path_t dup = r->pl->paths[0];
    dup.attr = nullptr;
    dup.attr_len = 0;
    dup.inst.priv_flags = RIB_PATH_PRIV_MUTABLE;
    dup.inst.attr_chain = nullptr;
    dup.inst.backup_info = nullptr;
    EXPECT_EQ(rib_server_pathlist_instance_insert_path(db_, r, &dup.inst), nullptr);
    rib_server_pathlist_save_mutable_to_share_db(db_, r, __func__);
    EXPECT_EQ(r->pl_mutable, 0u);
}

// Backup ids: pure backups get 65 upward and the 65th has none; a primary
// cannot change its id to another primary id; a backup may become primary.
TEST_F(RibPathList, BackupAssociation)
{
    pfx x = v6("2001:db8:a::", 48);
    ASSERT_EQ(add(x, {{"fe80::1", 0, 3}}), 2);
    rib_route_proto_t *r = route(x);
    rib_server_pathlist_clone_to_mutable(db_, r, 0, __func__);
    rt_add_bpa_t pure{};
    pure.protected_bm.words[0] = 1u << 2;  // protects id 3
    for (int i = 0; i < 65; i++) {
        rib_path_t b;
        rib_path_mutable_create(db_, &b);
        b.nh[0] = 0xfe;
        b.nh[15] = (uint8_t)(i + 10);
        int ok = rib_path_inst_add_backup_assoc(db_, r, &b, &pure);
        if (i == 64) {
            EXPECT_EQ(ok, 0);
            rib_path_mutable_free(db_, &b);
            break;
        }
        ASSERT_EQ(ok, 1) << i;
        EXPECT_EQ(b.path_id, 65 + i);
        EXPECT_TRUE(b.pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID);
        ASSERT_NE(rib_server_pathlist_instance_insert_path(db_, r, &b.inst), nullptr);
    }
    auto by_id = [&](rib_pathid_td id) -> rib_path_t * {
        for (uint16_t i = 0; i < r->pl->count; i++)
            if (r->pl->paths[i].path_id == id)
                return &r->pl->paths[i];
        return nullptr;
    };
    // The primary is protected by the last backup that named it; the one
    // before it lost its count.
    rib_path_t *primary = by_id(3);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->backup_id, 128);
    EXPECT_EQ(by_id(127)->num_protected, 0u);
    EXPECT_EQ(by_id(128)->num_protected, 1u);
    // A backup that protects a path says so; one whose count fell to 0 no
    // longer does.
    EXPECT_FALSE(by_id(127)->pub_flags & RIB_PATH_PUB_PROTECTING);
    EXPECT_TRUE(by_id(128)->pub_flags & RIB_PATH_PUB_PROTECTING);
    rib_path_inst_backup_reset(primary, by_id(128), r);
    EXPECT_EQ(primary->backup_id, 0);
    EXPECT_EQ(by_id(128)->num_protected, 0u);
    EXPECT_FALSE(by_id(128)->pub_flags & RIB_PATH_PUB_PROTECTING);
    EXPECT_FALSE(primary->pub_flags & RIB_PATH_PUB_PROTECTED);

    rt_add_bpa_t to4{};
    to4.path_id = 4;
    EXPECT_EQ(rib_path_inst_add_backup_assoc(db_, r, primary, &to4), 0);
    EXPECT_EQ(primary->path_id, 3);
    rt_add_bpa_t to2{};
    to2.path_id = 2;
    rib_path_t *b70 = by_id(70);
    EXPECT_EQ(rib_path_inst_add_backup_assoc(db_, r, b70, &to2), 1);
    EXPECT_EQ(b70->path_id, 2);
    EXPECT_FALSE(b70->pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID);
    EXPECT_EQ(rib_server_get_next_available_path_id(r), 6u);  // id 70 is free again
    rib_server_pathlist_save_mutable_to_share_db(db_, r, __func__);
}

// The path checks and small helpers, as tables.
TEST_F(RibPathList, PathChecks)
{
    struct {
        const char *name;
        uint32_t tunnel, binding;
        uint8_t n;
        uint32_t first;
        bool needed;
    } vpn[] = {
        {"nothing", 0, RIB_LABEL_NONE, 0, RIB_LABEL_NONE, false},
        {"one empty label", 0, RIB_LABEL_NONE, 1, RIB_LABEL_NONE, false},
        {"tunnel", 5, RIB_LABEL_NONE, 0, RIB_LABEL_NONE, true},
        {"binding", 0, 16, 0, RIB_LABEL_NONE, true},
        {"label", 0, RIB_LABEL_NONE, 1, 16, true},
    };
    for (auto &c : vpn) {
        rib_vpnpath_info_t v{c.tunnel, c.binding, c.n, {c.first}};
        EXPECT_EQ(rib_path_inst_vpnpath_info_needed(&v), c.needed) << c.name;
    }
    rib_path_t p;
    rib_path_mutable_create(db_, &p);
    rib_vpnpath_info_t three{0, 16, 3, {}}, four{0, 16, 4, {}};
    rib_path_inst_process_vpnpath_info_flags(&p.inst, &three);
    EXPECT_EQ(p.inst.priv_flags & 0x010A, RIB_PATH_PRIV_VPNPATH_INFO | RIB_PATH_PRIV_FEW_REMOTE_LABELS);
    rib_path_inst_clr_priv_flags(&p.inst, 0x010A);
    rib_path_inst_process_vpnpath_info_flags(&p.inst, &four);
    EXPECT_EQ(p.inst.priv_flags & 0x010A, RIB_PATH_PRIV_VPNPATH_INFO | RIB_PATH_PRIV_MANY_REMOTE_LABELS);
    EXPECT_TRUE(rib_path_inst_handle_resolv_len_update(&p.inst, 128));
    EXPECT_TRUE(p.pub_flags & RIB_PATH_INST_FLAG_RECURSE_HOST);
    EXPECT_FALSE(rib_path_inst_handle_resolv_len_update(&p.inst, 128));
    EXPECT_TRUE(rib_path_inst_handle_resolv_len_update(&p.inst, 64));
    EXPECT_FALSE(p.pub_flags & RIB_PATH_INST_FLAG_RECURSE_HOST);
    // The IPv4 server's host length is 32.
    rib_db_set_afi(1);
    EXPECT_TRUE(rib_path_inst_handle_resolv_len_update(&p.inst, 32));
    EXPECT_TRUE(p.pub_flags & RIB_PATH_INST_FLAG_RECURSE_HOST);
    rib_db_set_afi(2);

    struct {
        const char *name;
        void (*spoil)(rib_path_t *);
        bool ok;
    } integrity[] = {
        {"clean", [](rib_path_t *) {}, true},
        {"path id 129", [](rib_path_t *q) { q->path_id = 129; }, false},
        {"backup id 200", [](rib_path_t *q) { q->backup_id = 200; }, false},
        {"information source family 7", [](rib_path_t *q) { q->infosrc[0] = 1, q->infosrc_af = 7; }, false},
        {"11 labels", [](rib_path_t *q) { q->num_labels = 11; }, false},
        {"3 remote backups", [](rib_path_t *q) { q->num_remote_backups = 3; }, false},
        {"public flag bit 28", [](rib_path_t *q) { q->inst.flags = 1u << 28; }, false},
    };
    for (auto &c : integrity) {
        rib_path_t q;
        rib_path_mutable_create(db_, &q);
        c.spoil(&q);
        EXPECT_EQ(rib_path_inst_integrity_check(&q.inst), c.ok) << c.name;
        rib_path_mutable_free(db_, &q);
    }
    rib_path_mutable_free(db_, &p);
}

// A path item that would fail the path checks is refused with -3 and
// leaves the route as it was.
TEST_F(RibPathList, BadPathRefused)
{
    pfx x = v6("2001:db8:a::", 48);
    ASSERT_EQ(add(x, {{"fe80::1"}}), 2);
    rib_pathlist_t *pl = route(x)->pl;
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, x.b, x.len);
    a.route.present = true;
    a.route.distance = 1;
    inet_pton(AF_INET6, "fe80::2", a.path.path.nh);
    a.path.path.num_labels = 11;
    rib_client_proto_t cp{};
    cp.distance = 7;
    cp.reg_flags = 0x100;
    rib_server_route_history h{};
    zumet err = 0;
    EXPECT_EQ(rib_server_route_add(db_, proto_, 1, &cp, &a, &h, nullptr, nullptr, &err), -3);
    rib_pathlist_shared_db_sweep_del_list(db_);
    // The route keeps its one path (in a list saved anew: the clone of its
    // only user retired the old one).
    ASSERT_NE(route(x)->pl, nullptr);
    EXPECT_EQ(route(x)->pl->count, 1u);
    EXPECT_EQ(route(x)->pl->paths[0].nh[15], 1u);
    EXPECT_EQ(st().num_immutable_pathlists, 1u);
    (void)pl;
}

// Paths given in any order end in one order (a path with an interface index
// first), so every route shares one list; a copy of any path of a list,
// first, middle or last, is refused as a duplicate.
TEST_F(RibPathList, AnyArrivalOrderGivesOneListAndDuplicatesAreRefused)
{
    const hop a{"fe80::1"}, b{"fe80::2"}, c{"fe80::3"}, d{"fe80::9", 0, 0, 0, 4};
    const std::vector<std::vector<hop>> orders = {
        {a, b, c, d}, {d, c, b, a}, {b, d, a, c}, {c, a, d, b}, {a, c, b, d}, {d, a, b, c},
    };
    rib_pathlist_t *shared = nullptr;
    for (size_t i = 0; i < orders.size(); i++) {
        SCOPED_TRACE(i);
        pfx x = v6(("2001:db8:" + std::to_string(i + 1) + "::").c_str(), 48);
        ASSERT_EQ(add(x, orders[i]), 2);
        rib_pathlist_t *pl = route(x)->pl;
        ASSERT_EQ(pl->count, 4u);
        EXPECT_EQ(pl->paths[0].nh[15], 9u);
        EXPECT_EQ(pl->paths[1].nh[15], 1u);
        EXPECT_EQ(pl->paths[2].nh[15], 2u);
        EXPECT_EQ(pl->paths[3].nh[15], 3u);
        if (!shared)
            shared = pl;
        EXPECT_EQ(pl, shared);
    }
    EXPECT_EQ(rib_pathlist_shared_users(shared), orders.size());

    rib_route_proto_t *r = route(v6("2001:db8:1::", 48));
    rib_server_pathlist_clone_to_mutable(db_, r, 0, __func__);
    for (uint16_t at : {0, 1, 2, 3}) {
        SCOPED_TRACE(at);
        rib_path_t dup = r->pl->paths[at];
        dup.attr = nullptr;
        dup.attr_len = 0;
        std::vector<uint8_t> attr = entries(at == 0 ? d : hop{"::"});
        if (!attr.empty()) {
            dup.attr = attr.data();
            dup.attr_len = (uint16_t)attr.size();
        }
        dup.inst.attr_chain = nullptr;
        dup.inst.backup_info = nullptr;
        EXPECT_EQ(rib_server_pathlist_instance_insert_path(db_, r, &dup.inst), nullptr);
    }
    EXPECT_EQ(r->pl->count, 4u);
    rib_server_pathlist_save_mutable_to_share_db(db_, r, __func__);
    EXPECT_EQ(r->pl, shared);
}

// A list that lost its last user and was freed is never bound again, even
// right after it was the last list bound: the same paths make a new list.
TEST_F(RibPathList, FreedListIsNotBoundAgain)
{
    pfx x = v6("2001:db8:a::", 48), y = v6("2001:db8:b::", 48);
    ASSERT_EQ(add(x, {{"fe80::1"}, {"fe80::2"}}), 2);
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, x.b, x.len);
    uint32_t n = 0;
    zumet err = 0;
    rib_server_route_delete(db_, proto_, 1, &a, nullptr, &n, &err);
    // The route stays, deleted, until collection; its list has no user.
    ASSERT_NE(route(x), nullptr);
    EXPECT_FALSE(rib_route_proto_has_paths(route(x)));
    rib_pathlist_shared_db_sweep_del_list(db_);
    EXPECT_EQ(rib_pathlist_shared_db_count(db_), 0u);
    uint32_t misses = st().num_shared_pathlist_search_miss;
    ASSERT_EQ(add(y, {{"fe80::1"}, {"fe80::2"}}), 2);
    EXPECT_EQ(st().num_shared_pathlist_search_miss, misses + 2);  // sizes 1 and 2
    ASSERT_NE(route(y), nullptr);
    EXPECT_EQ(route(y)->pl->count, 2u);
    EXPECT_EQ(rib_pathlist_shared_db_count(db_), 1u);
}

// A save that finds no equal list builds the shared list in an allocation of
// its own, of exactly its paths; the saved mutable list and its paths wait
// on the deletion list until the sweep; an equal save reuses the list.
TEST_F(RibPathList, SaveBuildsTheSharedListAndRetiresTheMutableOne)
{
    pfx x = v6("2001:db8:a::", 48), y = v6("2001:db8:b::", 48);
    rib_pathlist_shared_db_sweep_del_list(db_);
    const rib_path_shared_db_stats &ps = db_->shared_path_db.stats;
    const uint32_t cleanups = ps.num_total_mutable_cleanup;
    ASSERT_EQ(add(x, {{"fe80::1", 5}}), 2);
    rib_pathlist_t *pl = route(x)->pl;
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(route(x)->pl_mutable, 0u);
    ASSERT_EQ(pl->count, 1u);
    const rib_path_t &p = pl->paths[0];
    EXPECT_FALSE(p.inst.priv_flags & RIB_PATH_PRIV_MUTABLE);
    EXPECT_EQ(p.inst.pathlist_index, 0u);
    ASSERT_NE(p.inst.base_shared_path, nullptr);
    EXPECT_EQ(rib_path_inst_metric_get(&p.inst), 5u);
    char text[64];
    EXPECT_STREQ(rib_path_inst_address_str_get(&p.inst, text, sizeof text), "fe80::1");
    rib_edm_obj_mem_t paths, lists;
    rib_shared_path_mem_get(db_, &paths, &lists);
    EXPECT_EQ(lists.NumberOfObjectsPresent, 1u);
    EXPECT_EQ(lists.TotalMemoryInBytes, sizeof(rib_pathlist_t) + sizeof(rib_path_t));
    // The saved mutable list is another record, still held with its path.
    EXPECT_EQ(st().num_mutable_pathlists, 1u);
    EXPECT_EQ(ps.num_mutable_paths, 1u);
    ASSERT_EQ(db_->pathlist_db->del_list.size(), 1u);
    EXPECT_NE(db_->pathlist_db->del_list[0], pl);
    EXPECT_FALSE(db_->pathlist_db->del_list[0]->shared);

    // The same path for another route: the list is reused, nothing is added
    // to the database, and that route's mutable list waits too.
    const uint32_t hits = st().num_shared_pathlist_search_hit;
    ASSERT_EQ(add(y, {{"fe80::1", 5}}), 2);
    EXPECT_EQ(route(y)->pl, pl);
    EXPECT_EQ(rib_pathlist_shared_users(pl), 2u);
    EXPECT_EQ(st().num_shared_pathlist_search_hit, hits + 1);
    EXPECT_EQ(st().num_immutable_pathlists, 1u);
    rib_shared_path_mem_get(db_, &paths, &lists);
    EXPECT_EQ(lists.NumberOfObjectsPresent, 1u);
    EXPECT_EQ(st().num_mutable_pathlists, 2u);
    EXPECT_EQ(db_->pathlist_db->del_list.size(), 2u);

    // The sweep frees both mutable lists and their paths; the shared list
    // and its path value stay.
    rib_pathlist_shared_db_sweep_del_list(db_);
    EXPECT_EQ(st().num_mutable_pathlists, 0u);
    EXPECT_EQ(ps.num_mutable_paths, 0u);
    EXPECT_EQ(ps.num_total_mutable_cleanup, cleanups + 2);
    EXPECT_EQ(route(x)->pl, pl);
    EXPECT_EQ(ps.num_current_shared_paths, 1u);
    EXPECT_EQ(rib_path_inst_metric_get(&pl->paths[0].inst), 5u);
}

// A path given a backup association gets backup information from the
// table's pool, and its shared copy holds the association; with the pool
// empty the association fails, so does the add, and the log says why. A
// lookup with remote backups gives its temporary path backup information
// too, and finds nothing when the pool is empty.
TEST_F(RibPathList, BackupAssociationTakesBackupInformation)
{
    pfx x = v6("2001:db8:a::", 48), y = v6("2001:db8:b::", 48);
    ASSERT_EQ(add(x, {{"fe80::1", 0, 1}, {"fe80::2", 0, 0, 1}}), 2);
    rib_pathlist_t *pl = route(x)->pl;
    ASSERT_TRUE(pl && pl->count == 2);
    const rib_path_t *primary = pl->paths[0].path_id == 1 ? &pl->paths[0] : &pl->paths[1];
    const rib_path_t *backup = primary == &pl->paths[0] ? &pl->paths[1] : &pl->paths[0];
    ASSERT_NE(primary->inst.backup_info, nullptr);
    EXPECT_EQ(primary->inst.backup_info->path_id, 1u);
    ASSERT_NE(backup->inst.backup_info, nullptr);
    EXPECT_EQ(backup->inst.backup_info->path_id, 65u);
    EXPECT_EQ(backup->inst.backup_info->protected_count, 1u);
    EXPECT_TRUE(backup->pub_flags & RIB_PATH_PUB_PROTECTING);
    EXPECT_FALSE(primary->pub_flags & RIB_PATH_PUB_PROTECTING);
    EXPECT_EQ(rib_path_inst_backup_refcnt_get(&backup->inst), 1u);
    EXPECT_EQ(primary->inst.backup_info->backup_path, &backup->inst);
    EXPECT_EQ(backup->inst.backup_info->backup_path, nullptr);

    // Remote backups go into the record with the association.
    rib_server_pathlist_clone_to_mutable(db_, route(x), 0, __func__);
    rib_route_proto_t *r = route(x);
    uint8_t remote[2][16] = {};
    inet_pton(AF_INET6, "2001:db8::71", remote[0]);
    inet_pton(AF_INET6, "2001:db8::72", remote[1]);
    rt_add_bpa_t with_remote{};
    with_remote.path_id = 3;
    with_remote.num_remote_backups = 2;
    with_remote.remote_backup = remote;
    rib_path_t p;
    rib_path_mutable_create(db_, &p);
    inet_pton(AF_INET6, "fe80::3", p.nh);
    ASSERT_EQ(rib_path_inst_add_backup_assoc(db_, r, &p, &with_remote), 1);
    ASSERT_NE(p.inst.backup_info, nullptr);
    EXPECT_EQ(p.inst.backup_info->path_id, 3u);
    EXPECT_EQ(p.inst.backup_info->remote_backup_count, 2u);
    EXPECT_EQ(memcmp(p.inst.backup_info->remote_backup, remote, sizeof remote), 0);
    EXPECT_TRUE(rib_path_inst_has_remote_backup(&p.inst));
    rib_path_mutable_free(db_, &p);

    // The pool empty: the association fails and says why.
    rib_path_mutable_create(db_, &p);
    inet_pton(AF_INET6, "fe80::4", p.nh);
    rib_path_inst_backup_info_fail_next();
    EXPECT_EQ(rib_path_inst_add_backup_assoc(db_, r, &p, &with_remote), 0);
    EXPECT_EQ(p.inst.backup_info, nullptr);
    EXPECT_EQ(p.path_id, 0u);
    rib_path_mutable_free(db_, &p);
    EXPECT_NE(tessa_test::read_file(kelvo_syslog_path())
                  .find("Failure in allocating memory for backup info: rib_path_inst_add_backup_assoc"),
              std::string::npos);

    // A lookup with remote backups: found with the record, not found when
    // the pool is empty; the lookup buffer is free again either way.
    rib_server_path_get_args g{};
    uint8_t nh[16];
    inet_pton(AF_INET6, "fe80::1", nh);
    g.nh = nh;
    g.num_remote_backups = 1;
    g.remote_backup = remote;
    rib_path_t tmp;
    ASSERT_NE(rib_path_create_tmp_mutable_path(db_, r, &g, &tmp), nullptr);
    ASSERT_NE(tmp.inst.backup_info, nullptr);
    EXPECT_EQ(tmp.inst.backup_info->remote_backup_count, 1u);
    rib_path_mutable_free(db_, &tmp);
    const uint32_t cleanups = db_->shared_path_db.stats.num_total_mutable_cleanup;
    rib_path_inst_backup_info_fail_next();
    EXPECT_EQ(rib_path_create_tmp_mutable_path(db_, r, &g, &tmp), nullptr);
    EXPECT_EQ(db_->shared_path_db.stats.num_total_mutable_cleanup, cleanups + 1);  // the path was destroyed
    EXPECT_NE(tessa_test::read_file(kelvo_syslog_path())
                  .find("Failure in allocating memory for backup info: rib_path_create_tmp_mutable_path"),
              std::string::npos);
    ASSERT_NE(rib_path_create_tmp_mutable_path(db_, r, &g, &tmp), nullptr);
    rib_path_mutable_free(db_, &tmp);
    rib_server_pathlist_save_mutable_to_share_db(db_, r, __func__);

    // Through a route add: the path is refused and the route not made.
    rib_path_inst_backup_info_fail_next();
    EXPECT_LT(add(y, {{"fe80::5", 0, 2}}), 0);
    EXPECT_EQ(route(y), nullptr);
    ASSERT_EQ(add(y, {{"fe80::5", 0, 2}}), 2);
}

namespace {
bool holds_shared_list(const std::vector<rib_pathlist_t *> &del_list)
{
    for (const rib_pathlist_t *pl : del_list)
        if (pl->shared)
            return true;
    return false;
}
}  // namespace

// A route that leaves a shared list takes the list's next-hop registrations
// with it when no route left on the list is its head's route.
TEST_F(RibPathList, CloneDropsRegistrationsWithoutAnActiveUser)
{
    rib_protoid_td id = rib_proto_create(&db_->protos, "bgp", "1", kTable);
    rib_proto_t *better = nullptr;
    ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &better), 0u);
    for (bool other_active : {true, false}) {
        SCOPED_TRACE(other_active ? "the other user is active" : "the other user is not active");
        pfx x = v6(other_active ? "2001:db8:a::" : "2001:db8:c::", 48);
        pfx y = v6(other_active ? "2001:db8:b::" : "2001:db8:d::", 48);
        const char *shared_nh = other_active ? "2001:db8:f::1" : "2001:db8:f::3";
        uint8_t nh[16];
        inet_pton(AF_INET6, shared_nh, nh);
        ASSERT_EQ(add(x, {{shared_nh}}, nullptr, 5), 2);
        ASSERT_EQ(add(y, {{shared_nh}}, nullptr, 5), 2);
        if (!other_active) {
            ASSERT_EQ(add(y, {{"2001:db8:e::1"}}, better, 1), 2);
        }
        rib_route_head_t *hx = rib_server_db_lookup_exact_head(db_, x.b, x.len);
        rib_route_head_t *hy = rib_server_db_lookup_exact_head(db_, y.b, y.len);
        ASSERT_TRUE(hx && hy && hx->routes && hy->routes);
        rib_route_proto_t *rx = hx->routes;
        rib_route_proto_t *ry = rib_route_head_find_proto(hy, proto_->protoid, 1);
        ASSERT_NE(ry, nullptr);
        ASSERT_EQ(ry == hy->routes, other_active);
        rib_pathlist_t *pl = rx->pl;
        ASSERT_EQ(ry->pl, pl);
        // The tracking of the active route x registers the list's path.
        bool loop = true;
        ASSERT_EQ(rib_server_add_path_to_nh_db(db_, hx, &pl->paths[0], &loop), 0u);
        ASSERT_EQ(rib_nh_reg_count(db_, nh, 128, 6), 1u);
        ASSERT_EQ(add(x, {{"2001:db8:f::2"}}, nullptr, 5), 2);
        ASSERT_EQ(ry->pl, pl);
        EXPECT_EQ(rib_dtl_is_queued(&pl->paths[0].dep_link), other_active);
        EXPECT_EQ(rib_nh_reg_count(db_, nh, 128, 6), other_active ? 1u : 0u);
        if (rib_dtl_is_queued(&pl->paths[0].dep_link))
            rib_path_inst_delete_from_nh_db(db_, &pl->paths[0], 1);
    }
}

// The clone of a list's last user frees the list and drops its paths'
// values at once; a save that finds an equal list counts its candidate's
// saves and drops on the shared path values.
TEST_F(RibPathList, LastUsersCloneFreesTheListAndHitsCountTheCandidate)
{
    pfx x = v6("2001:db8:a::", 48), y = v6("2001:db8:b::", 48);
    ASSERT_EQ(add(x, {{"fe80::1"}, {"fe80::2"}}), 2);
    ASSERT_EQ(add(y, {{"fe80::1"}, {"fe80::2"}}), 2);
    rib_pathlist_shared_db_sweep_del_list(db_);
    rib_pathlist_t *pl = route(x)->pl;
    ASSERT_EQ(route(y)->pl, pl);
    rib_path_shared_t *v1 = pl->paths[0].inst.base_shared_path;
    ASSERT_EQ(v1->refcount, 1u);
    const uint32_t max_refs = db_->shared_path_db.stats.max_share_refcnt;
    const rib_path_shared_db_stats before = db_->shared_path_db.stats;
    const uint32_t hits = st().num_shared_pathlist_search_hit;
    // x leaves for a list equal to none: the list keeps y.
    ASSERT_EQ(add(x, {{"fe80::3"}}), 2);
    EXPECT_EQ(rib_pathlist_shared_users(pl), 1u);
    // y, the last user, clones it on its way to x's list: a hit.
    ASSERT_EQ(add(y, {{"fe80::3"}}), 2);
    EXPECT_EQ(route(y)->pl, route(x)->pl);
    EXPECT_EQ(st().num_shared_pathlist_search_hit, hits + 1);
    EXPECT_FALSE(holds_shared_list(db_->pathlist_db->del_list));
    EXPECT_EQ(st().num_immutable_pathlists, 1u);
    // fe80::1 and fe80::2 lost their only reference when the list went.
    EXPECT_EQ(db_->shared_path_db.stats.sum_of_all_refcounts, 1u);
    const rib_path_shared_db_stats &after = db_->shared_path_db.stats;
    // Saves: x's one-path list (a miss) and y's candidate (one path, found).
    EXPECT_EQ(after.num_path_save_ops - before.num_path_save_ops, 2u);
    EXPECT_EQ(after.num_shared_path_search_hit - before.num_shared_path_search_hit, 1u);
    EXPECT_EQ(after.num_total_shared_path_create - before.num_total_shared_path_create, 2u);
    EXPECT_EQ(after.num_shr_refcnt_incr - before.num_shr_refcnt_incr, 2u);
    // Drops: the two paths of the freed list and the candidate's one.
    EXPECT_EQ(after.num_shr_refcnt_decr - before.num_shr_refcnt_decr, 3u);
    EXPECT_EQ(after.max_share_refcnt, max_refs > 2u ? max_refs : 2u);
    EXPECT_EQ(route(x)->pl->paths[0].inst.base_shared_path->refcount, 1u);
    rib_pathlist_shared_db_sweep_del_list(db_);
    EXPECT_EQ(db_->shared_path_db.stats.num_current_shared_paths, 1u);
}

// A save that finds an equal list of several paths counts a save and a
// drop of each path's value, and its high-water mark follows the value
// held most: here the middle path's, which three other lists hold too.
TEST_F(RibPathList, HitOnSeveralPathsCountsEachValueAndTheMostHeld)
{
    pfx x = v6("2001:db8:a::", 48), y = v6("2001:db8:b::", 48);
    ASSERT_EQ(add(x, {{"fe80::1"}, {"fe80::2"}, {"fe80::3"}}), 2);
    ASSERT_EQ(add(v6("2001:db8:c::", 48), {{"fe80::2"}}), 2);
    ASSERT_EQ(add(v6("2001:db8:d::", 48), {{"fe80::2"}, {"fe80::4"}}), 2);
    ASSERT_EQ(add(v6("2001:db8:e::", 48), {{"fe80::2"}, {"fe80::5"}}), 2);
    rib_pathlist_shared_db_sweep_del_list(db_);
    rib_pathlist_t *pl = route(x)->pl;
    ASSERT_EQ(pl->count, 3u);
    ASSERT_EQ(pl->paths[1].inst.base_shared_path->refcount, 4u);
    const rib_path_shared_db_stats before = db_->shared_path_db.stats;
    ASSERT_EQ(before.max_share_refcnt, 4u);
    // y's item goes path by path, the held path last: its lists of one,
    // two and three paths are each saved, each path's value found held;
    // the last list is x's.
    ASSERT_EQ(add(y, {{"fe80::1"}, {"fe80::3"}, {"fe80::2"}}), 2);
    ASSERT_EQ(route(y)->pl, pl);
    const rib_path_shared_db_stats &after = db_->shared_path_db.stats;
    EXPECT_EQ(after.num_path_save_ops - before.num_path_save_ops, 6u);
    EXPECT_EQ(after.num_shared_path_search_hit - before.num_shared_path_search_hit, 6u);
    EXPECT_EQ(after.num_total_shared_path_create - before.num_total_shared_path_create, 6u);
    EXPECT_EQ(after.num_total_shared_path_delete - before.num_total_shared_path_delete, 6u);
    EXPECT_EQ(after.num_shr_refcnt_incr - before.num_shr_refcnt_incr, 6u);
    EXPECT_EQ(after.num_shr_refcnt_decr - before.num_shr_refcnt_decr, 6u);
    EXPECT_EQ(after.max_share_refcnt, 5u);
    EXPECT_EQ(pl->paths[1].inst.base_shared_path->refcount, 4u);
}

namespace {
std::vector<std::string> g_error_lines;
void keep_error_line(int kind, const void *, uintptr_t, const char *line)
{
    if (kind == RIB_DEBUG_ERRORS)
        g_error_lines.emplace_back(line);
}
}  // namespace

// An IPv4 information source on the IPv6 server is not kept; the line says
// which route's path it was.
TEST_F(RibPathList, CrossFamilyInformationSourceNamesTheRoute)
{
    pfx x = v6("2001:db8:a::", 48);
    g_error_lines.clear();
    rib_debug_sink_set(keep_error_line);
    rib_debug_set(RIB_DEBUG_ERRORS, true);
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, x.b, x.len);
    a.route.present = true;
    a.route.distance = 1;
    a.replace_all_paths = true;
    std::vector<uint8_t> attr;
    fill(&a.path, {"fe80::1"}, &attr);
    inet_pton(AF_INET, "192.0.2.1", a.path.path.infosrc);
    a.path.path.infosrc_af = 1;
    rib_client_proto_t cp{};
    cp.distance = 7;
    cp.reg_flags = 0x100;
    rib_server_route_history h{};
    zumet err = 0;
    EXPECT_EQ(rib_server_route_add(db_, proto_, 1, &cp, &a, &h, nullptr, nullptr, &err), 2);
    rib_debug_set(RIB_DEBUG_ERRORS, false);
    rib_debug_sink_set(nullptr);
    bool found = false;
    for (const std::string &l : g_error_lines)
        found = found || l.find("Cross AFI infosource not supported without v4 over V6  nexthop.  Prefix "
                                "2001:db8:a::/48, path fe80::1") != std::string::npos;
    EXPECT_TRUE(found);
    ASSERT_NE(route(x), nullptr);
    EXPECT_EQ(route(x)->pl->paths[0].infosrc_af, 2u);
}

namespace {
std::vector<std::string> g_routing_lines;
void keep_routing_line(int kind, const void *, uintptr_t, const char *line)
{
    if (kind == RIB_DEBUG_ROUTING)
        g_routing_lines.emplace_back(line);
}
}  // namespace

// An update's metric change is reported when it lowers the route's minimum
// or raises a path's metric, with the route's prefix; a lower metric that
// stays above the minimum is not.
TEST_F(RibPathList, MetricChangeLines)
{
    pfx x = v6("2001:db8:a::", 48);
    ASSERT_EQ(add(x, {{"fe80::1", 10}, {"fe80::2", 20}}), 2);
    rib_pathlist_shared_db_sweep_del_list(db_);
    struct {
        hop h;
        const char *line;  // null: none
        uint32_t route_metric;
    } rows[] = {
        {{"fe80::2", 15}, nullptr, 10},
        {{"fe80::2", 5}, "Metric change to 2001:db8:a::/48 via fe80::2, new metric [5/10]", 5},
        {{"fe80::2", 30}, "Metric change to 2001:db8:a::/48 via fe80::2, new metric [30/5]", 10},
    };
    rib_debug_sink_set(keep_routing_line);
    rib_debug_set(RIB_DEBUG_ROUTING, true);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.h.metric);
        g_routing_lines.clear();
        ASSERT_EQ(add_path(x, row.h), 2);
        size_t found = 0;
        for (const std::string &l : g_routing_lines)
            found += l.find("Metric change") != std::string::npos;
        if (!row.line) {
            EXPECT_EQ(found, 0u);
        } else {
            bool same = false;
            for (const std::string &l : g_routing_lines)
                same = same || l.find(row.line) != std::string::npos;
            EXPECT_TRUE(same) << row.line;
        }
        EXPECT_EQ(route(x)->metric, row.route_metric);
    }
    rib_debug_set(RIB_DEBUG_ROUTING, false);
    rib_debug_sink_set(nullptr);
}
