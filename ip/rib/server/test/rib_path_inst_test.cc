// Path instances: the save to and clone from the immutable form, backup
// information, next-hop links and the accessors of both forms.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_server_nh_reg.h"
#include "rib_path.h"
#include "rib_path_inst.h"
#include "rib_shared_path.h"
#include "rib_shared_path_show.h"
#include "rib_vpn_attr.h"
#include "rib_test_db.h"

event_mgr_t *rib_test_timer_evm();

namespace {
using rib_test::kTable;

class RibPathInst : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_vpn_attrib_db_create(), 0u);
        ASSERT_EQ(rib_server_create_db(kTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    }
    void TearDown() override
    {
        rib_path_shared_db_sweep_del_list(db_);
        rib_db_release(db_, "test");
        rib_db_collection_destroy();
        rib_vpn_attrib_db_delete();
    }
    // A mutable path with next hop nh and metric.
    rib_path_t *mutable_path(rib_path_t *slot, const char *nh, uint32_t metric)
    {
        rib_path_mutable_create(db_, slot);
        uint8_t a[16];
        inet_pton(AF_INET6, nh, a);
        rib_path_inst_address_afi_set(&slot->inst, 2, a);
        rib_path_inst_metric_set(&slot->inst, metric);
        rib_path_inst_tableid_set(&slot->inst, kTable);
        return slot;
    }
    const rib_path_shared_db_stats &st() { return db_->shared_path_db.stats; }
    rib_db_t *db_ = nullptr;
};
}  // namespace

// Two equal paths saved into separate slots share one value; the clone of
// an immutable path is mutable again with its own value, entries, chain and
// backup information; destroying both immutable paths leaves the value to
// the sweep.
TEST_F(RibPathInst, SaveCloneAndDestroy)
{
    rib_path_t m1, m2, im1, im2, back;
    mutable_path(&m1, "fe80::1", 5);
    mutable_path(&m2, "fe80::1", 5);
    EXPECT_EQ(st().num_mutable_paths, 2u);
    EXPECT_EQ(rib_path_inst_metric_get(&m1.inst), 5u);
    // Entries, a chain with a grouping id and backup information.
    m1.attr_len = 4;
    m1.attr = static_cast<uint8_t *>(calloc(1, 4));
    uint32_t group = 42;
    ASSERT_EQ(rib_add_vpn_attrib(&m1.inst.attr_chain, rib_attrib_grouping_id, &group), 1);
    rib_path_inst_backup_info_set(&m1.inst, nullptr);
    rib_path_t seed;
    rib_path_mutable_create(db_, &seed);
    seed.inst.backup_info = static_cast<rib_backup_info_t *>(chunk_malloc(rib_db_pool("backup info")));
    ASSERT_NE(seed.inst.backup_info, nullptr);
    *seed.inst.backup_info = rib_backup_info_t{};
    seed.inst.backup_info->path_id = 3;
    seed.inst.backup_info->protected_count = 2;
    rib_path_inst_backup_info_clone(db_, &seed.inst, &m1.inst);
    rib_path_mutable_destroy(db_, &seed);
    ASSERT_NE(m1.inst.backup_info, nullptr);
    // The association the record describes, as the path holds it.
    m1.path_id = 3;
    m1.num_protected = 2;

    int existed = -1;
    ASSERT_EQ(rib_path_save_to_immutable(nullptr, db_, &m1.inst, 0, &im1, &existed), 0);
    EXPECT_EQ(existed, 0);
    ASSERT_EQ(rib_path_save_to_immutable(nullptr, db_, &m2.inst, 1, &im2, &existed), 0);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(im1.inst.base_shared_path, im2.inst.base_shared_path);
    EXPECT_EQ(im1.inst.base_shared_path->refcount, 2u);
    EXPECT_FALSE(rib_path_inst_test_priv_flags(&im1.inst, RIB_PATH_PRIV_MUTABLE));
    EXPECT_EQ(rib_path_inst_pathlist_index_get(&im2.inst), 1);
    // The immutable copy has its own entries, chain and backup information.
    EXPECT_NE(im1.attr, m1.attr);
    EXPECT_NE(im1.inst.backup_info, m1.inst.backup_info);
    EXPECT_EQ(rib_path_inst_backup_refcnt_get(&im1.inst), 2u);
    EXPECT_EQ(rib_path_inst_grouping_id_get(&im1.inst), 42u);
    EXPECT_EQ(rib_path_inst_metric_get(&im1.inst), 5u);
    char buf[64];
    EXPECT_STREQ(rib_path_inst_address_str_get(&im1.inst, buf, sizeof buf), "fe80::1");
    rib_path_mutable_destroy(db_, &m1);
    rib_path_mutable_free(db_, &m2);
    EXPECT_EQ(st().num_mutable_paths, 0u);

    rib_path_clone_to_mutable(nullptr, db_, &im1.inst, &back);
    EXPECT_TRUE(rib_path_inst_test_priv_flags(&back.inst, RIB_PATH_PRIV_MUTABLE));
    EXPECT_EQ(back.inst.base_shared_path, nullptr);
    EXPECT_EQ(st().num_path_clone_ops, 1u);
    EXPECT_NE(back.attr, im1.attr);
    EXPECT_NE(back.inst.attr_chain, im1.inst.attr_chain);
    EXPECT_NE(back.inst.backup_info, im1.inst.backup_info);
    EXPECT_EQ(rib_path_inst_grouping_id_get(&back.inst), 42u);
    // A change of the clone leaves the shared value alone.
    rib_path_inst_metric_set(&back.inst, 9);
    EXPECT_EQ(rib_path_inst_metric_get(&im1.inst), 5u);
    rib_path_inst_recursion_len_set(&back.inst, 128);
    EXPECT_TRUE(rib_path_inst_flags_test(&back.inst, RIB_PATH_INST_FLAG_RECURSE_HOST));
    rib_path_inst_cleanup(db_, nullptr, &back.inst);
    EXPECT_EQ(back.inst.backup_info, nullptr);
    EXPECT_EQ(back.inst.attr_chain, nullptr);
    rib_path_mutable_free(db_, &back);

    rib_path_shared_t *v = im1.inst.base_shared_path;
    rib_path_immutable_destroy(db_, &im1);
    EXPECT_EQ(v->refcount, 1u);
    rib_path_immutable_destroy(db_, &im2);
    EXPECT_EQ(st().num_current_shared_paths, 1u);
    rib_path_shared_db_sweep_del_list(db_);
    EXPECT_EQ(st().num_current_shared_paths, 0u);
    EXPECT_EQ(st().num_mutable_paths, 0u);
    EXPECT_EQ(rib_vpn_attrib_cont_count(rib_attrib_grouping_id), 0u);
}

// Setting a value on an immutable path is an integrity failure.
TEST_F(RibPathInst, ImmutablePathIsNotWritten)
{
    rib_path_t m, im;
    mutable_path(&m, "fe80::2", 1);
    int existed;
    rib_path_save_to_immutable(nullptr, db_, &m.inst, 0, &im, &existed);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(rib_path_inst_metric_set(&im.inst, 3), "MUTABLE");
    EXPECT_DEATH(rib_path_inst_set_priv_flags(&im.inst, RIB_PATH_PRIV_QUARANTINED), "quarantine");
    rib_path_mutable_free(db_, &m);
    rib_path_immutable_destroy(db_, &im);
}

// Defaults of the attribute getters without attributes.
TEST_F(RibPathInst, AbsentAttributes)
{
    rib_path_t m;
    mutable_path(&m, "fe80::3", 0);
    rib_vpnpath_info_t vi;
    rib_path_inst_vpnpath_info_get(&m.inst, &vi);
    EXPECT_EQ(vi.tunnel_id, 0u);
    EXPECT_EQ(vi.binding_label, RIB_LABEL_NONE);
    EXPECT_EQ(vi.num_remote_labels, 0);
    EXPECT_EQ(vi.remote_labels[0], RIB_LABEL_NONE);
    EXPECT_EQ(rib_path_inst_binding_label_get(&m.inst), RIB_LABEL_NONE);
    EXPECT_EQ(rib_path_inst_tunnel_id_get(&m.inst), 0u);
    // An interface index is read only with its private mark.
    uint32_t idx = 12;
    ASSERT_EQ(rib_add_vpn_attrib(&m.inst.attr_chain, rib_attrib_intf_index, &idx), 1);
    EXPECT_EQ(rib_path_inst_intf_index_get(&m.inst), 0u);
    rib_path_inst_set_priv_flags(&m.inst, RIB_PATH_PRIV_INTF_INDEX);
    EXPECT_EQ(rib_path_inst_intf_index_get(&m.inst), 12u);
    uint8_t aft[16];
    rib_path_inst_via_aft_id_get(&m.inst, aft);
    EXPECT_EQ(aft[0] | aft[15], 0);
    EXPECT_FALSE(rib_path_inst_has_remote_backup(&m.inst));
    rib_path_mutable_free(db_, &m);
}

// Next-hop links: the entry's dependent queue, a quarantined path hides its
// entry, and removing a linked path from the next-hop database drops the
// RIB's own registration for its next hop (paths with an interface or no
// address, or not linked, keep it).
TEST_F(RibPathInst, NextHopLinksAndRegistration)
{
    rib_path_t m, im, other;
    mutable_path(&m, "2001:db8::1", 0);
    int existed;
    rib_path_save_to_immutable(nullptr, db_, &m.inst, 0, &im, &existed);
    rib_path_mutable_free(db_, &m);
    mutable_path(&m, "2001:db8::1", 7);
    rib_path_save_to_immutable(nullptr, db_, &m.inst, 1, &other, &existed);
    rib_path_mutable_free(db_, &m);

    rib_nh_dep_paths_t e{};
    rib_path_inst_dep_nexthop_link_insert(&e, &im);
    rib_path_inst_dep_nexthop_link_insert(&e, &other);
    EXPECT_EQ(e.dep_paths.count, 2u);
    EXPECT_EQ(rib_dtl_kind(&im.dep_link), RIB_DTL_KIND_DEP_NEXTHOP);
    EXPECT_EQ(rib_path_inst_nh_entry_get(&im), &e);
    im.inst.priv_flags |= RIB_PATH_PRIV_QUARANTINED;
    EXPECT_EQ(rib_path_inst_nh_entry_get(&im), nullptr);
    im.inst.priv_flags &= (uint16_t)~RIB_PATH_PRIV_QUARANTINED;
    rib_nh_dep_paths_t e2{};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(rib_path_inst_nh_entry_set(&im, &e2), "nh_entry == nh_entry");

    // The RIB's own registration of the path's next hop (address/128,
    // allow default and recurse) links the path to the tracked entry.
    EXPECT_FALSE(rib_path_inst_dep_nexthop_link_remove(&e, &im));
    uint8_t a[16];
    inet_pton(AF_INET6, "2001:db8::1", a);
    bool loop = true;
    ASSERT_EQ(rib_server_add_path_to_nh_db(db_, nullptr, &im, &loop), 0u);
    EXPECT_FALSE(loop);
    ASSERT_EQ(rib_nh_reg_count(db_, a, 128, 6), 1u);
    ASSERT_NE(im.nh_entry, nullptr);
    // Kept: the path with an interface (its value says so) is left alone.
    rib_path_t withif;
    mutable_path(&withif, "2001:db8::1", 0);
    rib_path_inst_ifhandle_set(&withif.inst, 9);
    rib_path_t imif;
    rib_path_save_to_immutable(nullptr, db_, &withif.inst, 2, &imif, &existed);
    rib_path_mutable_free(db_, &withif);
    rib_path_inst_dep_nexthop_link_insert(&e, &imif);
    rib_path_inst_delete_from_nh_db(db_, &imif, 1);
    EXPECT_EQ(rib_nh_reg_count(db_, a, 128, 6), 1u);
    EXPECT_TRUE(rib_path_inst_dep_nexthop_link_remove(&e, &imif) == false);

    rib_path_inst_delete_from_nh_db(db_, &im, 1);
    EXPECT_EQ(rib_nh_reg_count(db_, a, 128, 6), 0u);
    EXPECT_EQ(im.nh_entry, nullptr);
    EXPECT_TRUE(rib_path_inst_dep_nexthop_link_remove(&e, &other));
    rib_path_immutable_destroy(db_, &im);
    rib_path_immutable_destroy(db_, &other);
    rib_path_immutable_destroy(db_, &imif);
}

namespace {
constexpr uint32_t kV4Table = 0xE0000000u;

class RibPathInstV4 : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(1);
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_vpn_attrib_db_create(), 0u);
        ASSERT_EQ(rib_server_create_db(kV4Table, 1, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_db_lookup(kV4Table, &db_, 1, "test"), 0u);
    }
    void TearDown() override
    {
        rib_path_shared_db_sweep_del_list(db_);
        rib_db_release(db_, "test");
        rib_db_collection_destroy();
        rib_vpn_attrib_db_delete();
        rib_db_set_afi(2);
    }
    // A saved path with IPv4 next hop nh (null: none) and, when v6 is set,
    // the IPv6 next hop of a path over IPv6.
    void saved(rib_path_t *im, const char *nh, const char *v6, uint32_t index)
    {
        rib_path_t m;
        rib_path_mutable_create(db_, &m);
        uint8_t a[16] = {};
        if (nh)
            inet_pton(AF_INET, nh, a);
        rib_path_inst_address_afi_set(&m.inst, 1, a);
        if (v6)
            inet_pton(AF_INET6, v6, m.v6_nh);
        rib_path_inst_tableid_set(&m.inst, kV4Table);
        int existed;
        ASSERT_EQ(rib_path_save_to_immutable(nullptr, db_, &m.inst, (rib_pathid_td)index, im, &existed), 0);
        rib_path_mutable_free(db_, &m);
    }
    rib_db_t *db_ = nullptr;
};
}  // namespace

// The IPv4 server's value of a path over IPv6 holds its IPv6 next hop (the
// shared-path record shows it), so such paths share a value only with the
// same IPv6 next hop; the path's address readers still get its IPv4 view,
// for the value and the clone alike.
TEST_F(RibPathInstV4, PathOverIpv6KeepsItsIpv6NextHopInTheValue)
{
    struct {
        const char *name, *nh, *v6;
        uint32_t want_afi;
        const char *want_value, *want_view;
    } cases[] = {
        {"IPv4 path", "192.0.2.1", nullptr, 1, "192.0.2.1", "192.0.2.1"},
        {"path over IPv6", nullptr, "4::4", 2, "4::4", "0.0.0.0"},
        {"path over IPv6 with an IPv4 address too", "192.0.2.9", "4::5", 2, "4::5", "192.0.2.9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rib_path_t im;
        saved(&im, c.nh, c.v6, 0);
        const rib_path_shared_t *v = im.inst.base_shared_path;
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->address.afi, c.want_afi);
        rib_edm_shared_path_t rec;
        rib_path_shared_edm_fill(v, &rec);
        char text[64] = "";
        inet_ntop(rec.IPAddress.afi == 2 ? AF_INET6 : AF_INET, rec.IPAddress.u.ipv6, text, sizeof text);
        EXPECT_STREQ(text, c.want_value);
        char buf[64];
        EXPECT_STREQ(rib_path_inst_address_str_get(&im.inst, buf, sizeof buf), c.want_view);
        EXPECT_EQ(memcmp(rib_path_inst_address_get(&im.inst), im.nh, 16), 0);
        EXPECT_EQ(rib_path_inst_v4_over_v6_address_get(&im.inst), rib_path_inst_address_get(&im.inst));
        rib_path_t back;
        rib_path_clone_to_mutable(nullptr, db_, &im.inst, &back);
        EXPECT_STREQ(rib_path_inst_address_str_get(&back.inst, buf, sizeof buf), c.want_view);
        EXPECT_EQ(memcmp(back.v6_nh, im.v6_nh, 16), 0);
        rib_path_mutable_free(db_, &back);
        rib_path_immutable_destroy(db_, &im);
    }
    // Same IPv6 next hop: one value; another one: a value of its own.
    rib_path_t a, b, c;
    saved(&a, nullptr, "4::4", 0);
    saved(&b, nullptr, "4::4", 1);
    saved(&c, nullptr, "4::6", 2);
    EXPECT_EQ(a.inst.base_shared_path, b.inst.base_shared_path);
    EXPECT_EQ(a.inst.base_shared_path->refcount, 2u);
    EXPECT_NE(a.inst.base_shared_path, c.inst.base_shared_path);
    // The show walk's IPv4 filter does not find the IPv6 values.
    uint32_t n = 0;
    int more = 0;
    static const uint8_t zero[16] = {};
    rib_db_release(db_, "test");
    rib_path_shared_entry *found = rib_path_shared_db_lookup(kV4Table, 0, 8, 1, 1, zero, &n, &more);
    ASSERT_EQ(rib_db_lookup(kV4Table, &db_, 1, "test"), 0u);
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(n, 0u);
    free(found);
    for (rib_path_t *p : {&a, &b, &c})
        rib_path_immutable_destroy(db_, p);
}
