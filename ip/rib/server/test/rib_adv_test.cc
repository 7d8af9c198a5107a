// Advertisements on route heads and heads without routes, in process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include "rib_adv.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_test_db.h"

namespace {
using rib_test::kTable;

class RibAdv : public rib_test::RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        if (HasFatalFailure())
            return;
        rib_protoid_td id = rib_proto_create(&db_->protos, "bgp", "1", kTable);
        ASSERT_EQ(rib_proto_lookup(&db_->protos, id, &proto_), 0u);
        for (int i = 0; i < 3; i++) {
            clients_[i].client_id = (rib_client_id_t)(5 + i);
            cps_[i].client = &clients_[i];
            cps_[i].protoid = proto_->protoid;
        }
    }
    rib_route_head_t *head(const char *s, uint8_t len)
    {
        uint8_t p[16];
        inet_pton(AF_INET6, s, p);
        return rib_server_db_lookup_exact_head(db_, p, len);
    }
    rib_proto_t *proto_ = nullptr;
    rib_client_t clients_[3];
    rib_client_proto_t cps_[3];
};

TEST_F(RibAdv, HeadsWithoutRoutesAndTakeOver)
{
    uint8_t p[16];
    inet_pton(AF_INET6, "2001:db8:1::", p);
    // At the prefix limit nothing is created.
    db_->conf_prefix_limit = db_->current_prefix_count;
    rib_route_head_t *h = nullptr;
    EXPECT_EQ(rib_server_route_head_add(db_, p, 48, &h), RIB_ERR_PREFIX_LIMIT);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(head("2001:db8:1::", 48), nullptr);
    db_->conf_prefix_limit = 1000;
    uint32_t count = db_->current_prefix_count;
    ASSERT_EQ(rib_server_route_head_add(db_, p, 48, &h), 0u);
    EXPECT_EQ(db_->current_prefix_count, count + 1);
    EXPECT_EQ(h->routes, nullptr);
    EXPECT_FALSE(rib_route_head_is_live(h));
    uint64_t v = h->version;

    const uint8_t comms[2][8] = {{0x43, 1, 0, 1, 0, 0, 0, 5}, {0, 2, 0, 0, 0, 0, 0, 1}};
    rib_adv_comms two{2, 1, &comms[0][0]}, one{1, 0, &comms[1][0]};
    ASSERT_EQ(rib_route_head_set_advertisement(h, db_, proto_, &cps_[0], 1, 0x10, &two), 0u);
    ASSERT_NE(h->adverts, nullptr);
    EXPECT_EQ(h->version, v);  // no route to announce again
    rib_route_advertisement_t *a = h->adverts;
    EXPECT_EQ(a->client_id, 5);
    EXPECT_EQ(a->comm_count, 2);
    // The same client again: the same record, its values replaced.
    ASSERT_EQ(rib_route_head_set_advertisement(h, db_, proto_, &cps_[0], 2, 0x20, &one), 0u);
    EXPECT_EQ(h->adverts, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->opaque_value, 0x20u);
    EXPECT_EQ(a->opaque_flags, 2u);
    EXPECT_EQ(a->comm_count, 1);
    EXPECT_EQ(memcmp(a->comms[0], comms[1], 8), 0);
    // Another client: a record of its own, newest first.
    ASSERT_EQ(rib_route_head_set_advertisement(h, db_, proto_, &cps_[1], 0, 1, nullptr), 0u);
    EXPECT_EQ(h->adverts->client_id, 6);
    EXPECT_EQ(h->adverts->next, a);
    // Unset marks; the record stays until collected, and a third client of
    // the protocol takes it over.
    EXPECT_EQ(rib_route_head_unset_advertisement(h, db_, proto_, &cps_[2]), RIB_ERR_ADV_NOT_FOUND);
    ASSERT_EQ(rib_route_head_unset_advertisement(h, db_, proto_, &cps_[0]), 0u);
    EXPECT_EQ(a->deleted, 1u);
    ASSERT_EQ(rib_route_head_set_advertisement(h, db_, proto_, &cps_[2], 0, 7, nullptr), 0u);
    EXPECT_EQ(a->client_id, 7);
    EXPECT_EQ(a->deleted, 0u);
    EXPECT_EQ(a->comm_count, 0);
    EXPECT_EQ(a->opaque_value, 7u);
}

// On a head with a route, a changed advertisement announces the route again.
TEST_F(RibAdv, ChangeAnnouncesTheActiveRoute)
{
    uint8_t p[16];
    inet_pton(AF_INET6, "2001:db8:2::", p);
    rib_route_head_t *h = nullptr;
    ASSERT_EQ(rib_server_route_head_add(db_, p, 48, &h), 0u);
    rib_route_attrs ra{};
    ra.present = true;
    ra.distance = 20;
    rib_route_proto_t *r = rib_route_proto_create(db_, proto_->protoid, 5, &ra);
    ASSERT_NE(r, nullptr);
    rib_route_head_insert_proto(h, r);
    uint64_t v = h->version;
    ASSERT_EQ(rib_route_head_set_advertisement(h, db_, proto_, &cps_[0], 0, 1, nullptr), 0u);
    EXPECT_GT(h->version, v);
    v = h->version;
    ASSERT_EQ(rib_route_head_unset_advertisement(h, db_, proto_, &cps_[0]), 0u);
    EXPECT_GT(h->version, v);
}
}  // namespace
