// Protocol instances: ids by name and instance, priorities, markers.
#include <gtest/gtest.h>

#include "event_mgr.h"
#include "rib_proto.h"

event_mgr_t *rib_test_timer_evm();

namespace {
// Each test starts with an empty array of at most RIB_PROTO_MAX protocols. A protocol's id is its
// slot in that array, so the tests use ids and array indexes interchangeably.
class RibProto : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_array_init(&protos_, RIB_PROTO_MAX);
    }
    void TearDown() override
    {
        // The walk goes by index, so it can continue from slot i after that entry has been taken
        // out. Removal hands back the entry for deletion, which must come before the array's own
        // storage is freed.
        for (rib_index_td i = rib_array_get_first(&protos_); i != RIB_INDEX_NONE; i = rib_array_get_next(&protos_, i))
            rib_proto_delete(static_cast<rib_proto_t *>(rib_array_remove(&protos_, i)));
        rib_array_free_items(&protos_);
    }
    // The id must exist: a failed lookup is recorded without ending the test, and callers
    // dereference the result at once.
    rib_proto_t *get(rib_protoid_td id)
    {
        rib_proto_t *p = nullptr;
        EXPECT_EQ(rib_proto_lookup(&protos_, id, &p), 0u);
        return p;
    }
    rib_array_t protos_;
};
}  // namespace

TEST_F(RibProto, NameAndInstanceMakeTheIdentity)
{
    rib_protoid_td a = rib_proto_create(&protos_, "static", nullptr, 1);
    rib_protoid_td b = rib_proto_create(&protos_, "static", "red", 1);
    EXPECT_NE(a, b);
    // A null and an empty instance are the same identity, and creating an existing protocol
    // returns its id instead of taking a second slot.
    EXPECT_EQ(rib_proto_create(&protos_, "static", "", 1), a);
    EXPECT_EQ(rib_proto_find_index(&protos_, "static", "red"), b);
    EXPECT_EQ(rib_proto_find_index(&protos_, "bgp", nullptr), RIB_PROTOID_NONE);
    EXPECT_TRUE(get(a)->flags & RIB_PROTO_FLAG_STATIC);
    // The name alone does not set the flag: the "red" instance of "static" goes without it.
    EXPECT_FALSE(get(b)->flags & RIB_PROTO_FLAG_STATIC);
    EXPECT_EQ(get(a)->master_protoid, RIB_PROTOID_NONE);
    EXPECT_EQ(get(a)->type, 12u);  // "static" in the text table
    rib_proto_t *none;
    EXPECT_EQ(rib_proto_lookup(&protos_, 50, &none), 0x42D29A00u);
}

TEST_F(RibProto, PrioritiesAndUnknownNames)
{
    // Names match whole, not by prefix: "bgpx" gets 0, not the 12 of "bgp".
    struct { const char *name; uint8_t prio; } rows[] = {
        {"bgp", 12}, {"local", 3}, {"local-srv6", 3}, {"isis", 8}, {"lisp", 1}, {"bgpx", 0}, {"ospfv3", 0}};
    for (auto &r : rows) {
        rib_protoid_td id = rib_proto_create(&protos_, r.name, nullptr, 1);
        EXPECT_EQ(get(id)->priority, r.prio) << r.name;
    }
    EXPECT_TRUE(get(rib_proto_find_index(&protos_, "local-srv6", ""))->flags & RIB_PROTO_FLAG_LOCAL_SRV6);
}

TEST_F(RibProto, FullArrayAndLowestFreeSlot)
{
    char name[16];
    for (int i = 0; i < RIB_PROTO_MAX; i++) {
        snprintf(name, sizeof name, "p%d", i);
        ASSERT_EQ(rib_proto_create(&protos_, name, nullptr, 1), i);
    }
    EXPECT_EQ(rib_proto_create(&protos_, "one-more", nullptr, 1), RIB_PROTOID_NONE);
    rib_proto_delete(static_cast<rib_proto_t *>(rib_array_remove(&protos_, 5)));
    // With every other slot taken, the new protocol can only land in the freed slot 5.
    EXPECT_EQ(rib_proto_create(&protos_, "one-more", nullptr, 1), 5);
}

TEST_F(RibProto, MarkerHasSomethingToReadOnlyBeforeNonMarkers)
{
    rib_proto_t *p = get(rib_proto_create(&protos_, "ospf", "1", 1));
    rib_dtl_link_t m1{}, m2{}, route{};
    rib_dtl_set_kind(&m1, 2);
    rib_dtl_set_kind(&m2, 2);
    rib_dtl_set_kind(&route, 1);
    EXPECT_EQ(rib_proto_add_client(p, false, &m1), 0);  // nothing behind it
    EXPECT_EQ(rib_proto_add_client(p, true, &m2), 1);   // converged table
    rib_proto_remove_client(p, &m2);
    rib_server_dtl_insert_tail(&p->changeq, &route);
    EXPECT_EQ(rib_proto_add_client(p, false, &m2), 1);  // a route follows
    EXPECT_EQ(p->num_redist_clients, 2);
    rib_proto_remove_client(p, &m1);
    // Removing a marker that is no longer queued changes nothing: the count goes from 2 to 1 on
    // the first call and stays there.
    rib_proto_remove_client(p, &m1);
    EXPECT_EQ(p->num_redist_clients, 1);
    rib_proto_decrement_client_count(p);
    EXPECT_EQ(p->num_clients, 0);  // never below 0
}

TEST_F(RibProto, MasterIds)
{
    rib_proto_t *p = get(rib_proto_create(&protos_, "bgp", "100", 1));
    rib_proto_set_master_protoid(p, "bgp", "100", 7, 0);
    EXPECT_EQ(rib_server_lookup_master_proto(&protos_, 7), p);
    // A last argument of 1 withdraws the master id that 0 had set, so 7 no longer finds the
    // protocol.
    rib_proto_set_master_protoid(p, "bgp", "100", 7, 1);
    EXPECT_EQ(rib_server_lookup_master_proto(&protos_, 7), nullptr);
    // The threadsafe style runs this test again from its start in a new process, so the steps
    // above are repeated before the fatal call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(rib_proto_set_master_protoid(p, "bgp", "200", 7, 0), "Mismatch in proto_id");
}

TEST_F(RibProto, GetStopsOnAMissingProtocol)
{
    rib_protoid_td id = rib_proto_create(&protos_, "ospf", "1", 1);
    rib_proto_t *p = nullptr;
    rib_proto_get(&protos_, id, &p);
    EXPECT_EQ(p, get(id));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Unlike rib_proto_lookup, which returns an error code, rib_proto_get ends the process. Only
    // one protocol was created, so id + 1 is an empty slot.
    EXPECT_DEATH(rib_proto_get(&protos_, (rib_protoid_td)(id + 1), &p), "proto != ");
}
