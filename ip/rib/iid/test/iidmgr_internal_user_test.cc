// The server's internal users of IIDs: get-or-allocate and free by context
// against real tables, one element per client, each element holding one
// reference on the IID; and the large-SID-stack route clean-up.
#include <gtest/gtest.h>

#include <string.h>

#include "event_mgr.h"
#include "iidmgr_cfg.h"
#include "iidmgr_db.h"
#include "ovra.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_route_lookup.h"
#include "rib_server_iid_rw.h"
#include "rib_timer.h"

namespace {
constexpr uint32_t k_default = 0xE0800000u;

struct world {
    rib_client_id_t ids[2] = {};
    world()
    {
        event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
        rib_timer_tree_init(evm);
        rib_client_collection_init(nullptr);
        rib_db_set_afi(2);
        rib_db_collection_init();
        iidmgr_db_init();
        rib_server_iid_db_hooks_install();
        EXPECT_EQ(rib_server_create_db(k_default, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        EXPECT_EQ(rib_server_create_db(RIB_IID_TABLEID, 2, 1, 0, "**iid", "**iid", 0, 1, 1), 0u);
        for (rib_client_id_t &id : ids) {
            rib_client_t *c = rib_client_create(0);
            rib_client_create_element(&id, c, 0);
            rib_client_count_inc(c, 0);
            int fwd;
            zumet err;
            rib_protocol_register_int(RIB_IID_TABLEID, "local-iid", "", 1, 0, 0, 0, c, &fwd, &err);
            rib_protocol_register_int(k_default, "local-iid", "", 1, 0, 0, 0, c, &fwd, &err);
            rib_client_release(c, "test");
        }
    }
};
world &the_world()
{
    static world w;
    return w;
}

coprin_iid_req_t vpws(uint32_t evi)
{
    coprin_iid_req_t r{};
    r.kind = COPRIN_IID_CTX_EVPN_VPWS;
    r.u.evpn_vpws.evi = evi;
    return r;
}

class IidInternalUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        world &w = the_world();
        ASSERT_EQ(rib_client_lookup(w.ids[0], 1, &c_[0], "test"), 0u);
        ASSERT_EQ(rib_db_lookup(RIB_IID_TABLEID, &db_, 1, "test"), 0u);
        proto_ = local_iid(db_);
        ASSERT_NE(proto_, nullptr);
    }
    void TearDown() override
    {
        if (db_)
            rib_db_release(db_, "test");
        rib_client_release(c_[0], "test");
        // Zombies leave the tables' change queues: the tables are held.
        rib_server_iid_tables_get();
        iidmgr_db_lock();
        iidmgr_sweep_zombies(1);
        iidmgr_db_unlock();
        rib_server_iid_tables_release();
    }
    static rib_proto_s *local_iid(rib_db_t *db)
    {
        rib_proto_t *p = nullptr;
        rib_protoid_td id = rib_proto_find_index(&db->protos, "local-iid", "");
        return id != 0xFFFF && rib_proto_lookup(&db->protos, id, &p) == 0 ? p : nullptr;
    }
    uint32_t elements(const coprin_iid_info_t &info)
    {
        uint32_t n = 0;
        rib_iid_owner_t *list = nullptr;
        bool fwd = false;
        EXPECT_EQ(rib_server_iid_owner_list_get(db_, &info, &n, &list, &fwd), 0u);
        // The list is accounted under its own name while it is held.
        uint64_t blocks = 0, bytes = 0;
        ovra_named_usage("RIB iid owner bag", &blocks, &bytes);
        EXPECT_EQ(blocks, n ? 1u : 0u);
        rib_server_iid_owner_list_free(list, n);
        return n;
    }
    int32_t refs(uint32_t iid)
    {
        iidmgr_db_lock();
        iidmgr_entry_t *e = iidmgr_entry_by_value(iid);
        int32_t r = e && !(e->hdr.flags & IIDMGR_FLAG_DELETE_PENDING) ? e->refcount : -1;
        iidmgr_db_unlock();
        return r;
    }
    rib_client_t *c_[2] = {};
    rib_db_t *db_ = nullptr;
    rib_proto_s *proto_ = nullptr;
};
}  // namespace

TEST_F(IidInternalUser, GetOrAllocHoldsOneReferencePerElement)
{
    const coprin_iid_req_t ctx = vpws(41);
    coprin_iid_info_t a{}, b{}, c{};
    ASSERT_EQ(rib_server_iid_get_or_alloc(db_, c_[0], proto_, &ctx, &a), 0u);
    EXPECT_GE(a.iid, IIDMGR_IID_MIN);
    EXPECT_LE(a.iid, IIDMGR_IID_MAX);
    EXPECT_EQ(elements(a), 1u);
    EXPECT_EQ(refs(a.iid), 1);

    // The same client again: its element's internal count, no new reference.
    ASSERT_EQ(rib_server_iid_get_or_alloc(db_, c_[0], proto_, &ctx, &b), RIB_IID_ERR_HELD);
    EXPECT_EQ(b.iid, a.iid);
    uint32_t count = 0;
    EXPECT_EQ(rib_server_iid_rw_internal_ref_dec(db_, c_[0], &a, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(elements(a), 1u);
    EXPECT_EQ(refs(a.iid), 1);

    // Another client: an element of its own with its own reference.
    ASSERT_EQ(rib_client_lookup_no_collect(the_world().ids[1], 1, &c_[1], "test"), 0u);
    rib_proto_s *p1 = proto_;
    ASSERT_EQ(rib_server_iid_get_or_alloc(db_, c_[1], p1, &ctx, &c), RIB_IID_ERR_HELD);
    EXPECT_EQ(c.iid, a.iid);
    EXPECT_EQ(elements(a), 2u);
    EXPECT_EQ(refs(a.iid), 2);

    // Each free takes one element and one reference; the last makes a zombie.
    EXPECT_EQ(rib_server_iid_free_by_ctx(&ctx, c_[1], db_, p1), 0u);
    rib_client_unlock(c_[1], "test");
    EXPECT_EQ(elements(a), 1u);
    EXPECT_EQ(refs(a.iid), 1);
    EXPECT_EQ(rib_server_iid_free_by_ctx(&ctx, c_[0], db_, proto_), 0u);
    EXPECT_EQ(elements(a), 0u);
    EXPECT_EQ(refs(a.iid), -1);
}

TEST_F(IidInternalUser, RefusalsChangeNothing)
{
    const coprin_iid_req_t ctx = vpws(42), bad = [] {
        coprin_iid_req_t r = vpws(43);
        r.kind = 9;
        return r;
    }();
    coprin_iid_info_t out{};
    EXPECT_EQ(rib_server_iid_get_or_alloc(db_, c_[0], proto_, nullptr, &out), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(rib_server_iid_get_or_alloc(db_, c_[0], proto_, &ctx, nullptr), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(rib_server_iid_get_or_alloc(db_, c_[0], proto_, &bad, &out), IIDMGR_ERR_INVALID_REQ);
    EXPECT_EQ(rib_server_iid_free_by_ctx(nullptr, c_[0], db_, proto_), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(rib_server_iid_free_by_ctx(&ctx, c_[0], nullptr, proto_), RIB_ERR_INVALID_ARG);
    // A context without an IID.
    EXPECT_EQ(rib_server_iid_free_by_ctx(&ctx, c_[0], db_, proto_), IIDMGR_CTX_NOT_FOUND);
    iidmgr_db_lock();
    EXPECT_EQ(iidmgr_db_table()->entries, 0u);
    iidmgr_db_unlock();
}

TEST_F(IidInternalUser, LargeSidStackEntryGoesWithoutItsProtocol)
{
    rib_db_t *dflt = nullptr;
    rib_db_release(db_, "test");
    db_ = nullptr;
    ASSERT_EQ(rib_db_lookup(k_default, &dflt, 1, "test"), 0u);
    coprin_iid_prefix p{};
    // Only the default table has the route; without the protocol the
    // clean-up says so.
    EXPECT_EQ(rib_server_iid_late_lss_rw_del(dflt, &p), RIB_IID_ERR_NOT_LOCAL);
    rib_proto_s *proto = local_iid(dflt);
    ASSERT_NE(proto, nullptr);
    coprin_iid_req_t lss{};
    lss.kind = COPRIN_IID_CTX_LSS;
    lss.u.lss.num_sids = 2;
    lss.u.lss.sids[0][0] = 0xfc;
    coprin_iid_info_t info{};
    ASSERT_EQ(rib_server_iid_get_or_alloc(dflt, c_[0], proto, &lss, &info), 0u);
    // Freed at once: the entry is destroyed and its route clean-up runs.
    iidmgr_holdtime_ms_set(0);
    EXPECT_EQ(rib_server_iid_free_by_ctx(&lss, c_[0], dflt, proto), 0u);
    iidmgr_holdtime_ms_set(IIDMGR_DEFAULT_HOLD_MS);
    iidmgr_db_lock();
    EXPECT_EQ(iidmgr_entry_by_value(info.iid), nullptr);
    iidmgr_db_unlock();
    rib_db_release(dflt, "test");
}

// The active's IID updates as the standby applies them: a set gives the
// mirror client's element exactly the active's IID (once, however often it
// comes), a delete takes it away; refusals leave nothing behind.
TEST_F(IidInternalUser, UpdatesFromTheActive)
{
    rib_proto_set_master_protoid(proto_, "local-iid", "", 40, 0);
    coprin_iid_update_t u{};
    u.req = vpws(60);
    u.iid = 0x0A000100u;
    u.proto_id = 40;
    coprin_iid_info_t found{};
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(iidmgr_server_slave_iid_update(db_, c_[0], &u, RIB_IID_TABLEID, 0), 0u) << i;
    iidmgr_db_lock();
    ASSERT_EQ(iidmgr_lookup_iid_by_value(u.iid, &found), 0u);
    iidmgr_db_unlock();
    EXPECT_EQ(elements(found), 1u);
    EXPECT_EQ(refs(u.iid), 1);

    // A protocol the standby does not mirror: the update is dropped.
    coprin_iid_update_t other = u;
    other.req = vpws(61);
    other.iid = 0x0A000101u;
    other.proto_id = 41;
    EXPECT_EQ(iidmgr_server_slave_iid_update(db_, c_[0], &other, RIB_IID_TABLEID, 0), RIB_ERR_NOT_FOUND);
    EXPECT_EQ(refs(other.iid), -1);
    // IIDs outside the pool and deletes of unknown contexts.
    other.proto_id = 40;
    other.iid = 0x0B000001u;
    EXPECT_EQ(iidmgr_server_slave_iid_update(db_, c_[0], &other, RIB_IID_TABLEID, 0), IIDMGR_ERR_INVALID_REQ);
    other.req = vpws(62);
    EXPECT_EQ(iidmgr_server_slave_iid_update(db_, c_[0], &other, RIB_IID_TABLEID, 1), IIDMGR_CTX_NOT_FOUND);
    EXPECT_EQ(iidmgr_server_slave_iid_update(nullptr, c_[0], &u, RIB_IID_TABLEID, 1), RIB_ERR_INVALID_ARG);

    ASSERT_EQ(iidmgr_server_slave_iid_update(db_, c_[0], &u, RIB_IID_TABLEID, 1), 0u);
    EXPECT_EQ(elements(found), 0u);
    EXPECT_EQ(refs(u.iid), -1);
}
