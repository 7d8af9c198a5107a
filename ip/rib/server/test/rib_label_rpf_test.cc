// Label RPF neighbour lists of a table and their route heads, in process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "rib_adv.h"
#include "rib_db.h"
#include "rib_errors.h"
#include "rib_label_rpf.h"
#include "rib_route.h"
#include "rib_test_db.h"

namespace {
using rib_test::kTable;

coprin_rpf_nbr_st v4nbr(const char *s)
{
    coprin_rpf_nbr_st n{};
    n.afi = 1;
    inet_pton(AF_INET, s, n.addr);
    return n;
}
coprin_rpf_nbr_st v6nbr(const char *s)
{
    coprin_rpf_nbr_st n{};
    n.afi = 2;
    inet_pton(AF_INET6, s, n.addr);
    return n;
}

// A list as a batch item carries it: count at byte 1, entries from byte 8.
std::vector<uint8_t> wire(const std::vector<coprin_rpf_nbr_st> &v)
{
    std::vector<uint8_t> b(8 + 24 * v.size(), 0);
    b[1] = (uint8_t)v.size();
    for (size_t i = 0; i < v.size(); i++) {
        uint8_t *e = b.data() + 8 + 24 * i;
        memcpy(e, &v[i].afi, 4);  // host order, as the client writes it
        e[7] = 0xEE;  // the pad is not compared
        memcpy(e + 8, v[i].addr, 16);
    }
    return b;
}

TEST(LabelRpf, ListOrder)
{
    auto a = v4nbr("10.0.0.1"), b = v4nbr("10.0.0.2"), c = v6nbr("::1"), z = v4nbr("0.0.0.0");
    struct {
        std::vector<coprin_rpf_nbr_st> x, y;
        avl_compare_t want;
    } cases[] = {
        {{a}, {a}, AVL_EQUAL},
        {{a}, {b}, AVL_LESS},
        {{b}, {a}, AVL_GREATER},
        {{z, z}, {b}, AVL_GREATER},  // a longer list sorts after whatever the addresses
        {{b}, {z, z}, AVL_LESS},
        {{c}, {a}, AVL_GREATER},     // family first
        {{a, b}, {a, c}, AVL_LESS},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        auto &k = cases[i];
        EXPECT_EQ(label_rpf_nbr_list_compare(k.x.data(), (uint16_t)k.x.size(), k.y.data(), (uint16_t)k.y.size()),
                  k.want)
            << i;
    }
    // An IPv4 entry compares 4 address bytes only.
    auto d = a;
    d.addr[8] = 9;
    EXPECT_EQ(label_rpf_nbr_list_compare(&a, 1, &d, 1), AVL_EQUAL);
}

class LabelRpfHeads : public rib_test::RibDbTest {
protected:
    void SetUp() override
    {
        RibDbTest::SetUp();
        if (HasFatalFailure())
            return;
        uint8_t p[16];
        for (int i = 0; i < 3; i++) {
            inet_pton(AF_INET6, "2001:db8::", p);
            p[5] = (uint8_t)i;
            ASSERT_EQ(rib_server_route_head_add(db_, p, 48, &h_[i]), 0u);
        }
    }
    void TearDown() override
    {
        RibDbTest::TearDown();  // frees lists still held by heads and stale ones
    }
    zumet attach(int i, const std::vector<uint8_t> &w, uint32_t flags = RIB_ITEM_FLAG_RPF, uint16_t client = 5)
    {
        const coprin_rpf_nbr_st *last = nullptr;
        return rib_server_route_add_rpf_list(db_, nullptr, client, h_[i], flags, w.data(), w.size(), &last);
    }
    size_t lists()
    {
        size_t n = 0;
        for (label_rpf_head_t *r = label_rpf_db_get_first(&db_->label_rpf_db); r;
             r = label_rpf_db_get_next(&db_->label_rpf_db, r))
            n++;
        return n;
    }
    rib_route_head_t *h_[3] = {};
};

TEST_F(LabelRpfHeads, SharedCountedStaleAndRevived)
{
    auto one = wire({v4nbr("10.0.0.1")});
    ASSERT_EQ(attach(0, one), 0u);
    ASSERT_EQ(attach(1, one), 0u);
    label_rpf_head_t *r = rib_route_head_rpf_head_get(h_[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rib_route_head_rpf_head_get(h_[1]), r);
    EXPECT_EQ(r->ref_count, 2u);
    EXPECT_EQ(lists(), 1u);
    // The same list again on a head: nothing counted twice.
    ASSERT_EQ(attach(0, one), 0u);
    EXPECT_EQ(r->ref_count, 2u);
    rib_server_route_delete_rpf_list(db_, h_[1]);
    EXPECT_EQ(r->ref_count, 1u);
    EXPECT_EQ(h_[1]->rw_lists, nullptr);

    // Another list replaces the head's old one, which goes at count 0.
    auto two = wire({v4nbr("10.0.0.1"), v6nbr("2001:db8::9")});
    ASSERT_EQ(attach(0, two), 0u);
    EXPECT_EQ(lists(), 1u);
    EXPECT_TRUE(label_rpf_head_flags_test(rib_route_head_rpf_head_get(h_[0]), LABEL_RPF_FLAG_IPV6));

    // Stale: counts dropped; a detach leaves the list; an equal add revives
    // it with one reference.
    ASSERT_EQ(attach(1, one, RIB_ITEM_FLAG_RPF, 6), 0u);
    EXPECT_EQ(label_rpf_db_mark_stale(&db_->label_rpf_db, 6), 1u);
    label_rpf_head_t *s = rib_route_head_rpf_head_get(h_[1]);
    EXPECT_EQ(s->ref_count, 0u);
    rib_server_route_delete_rpf_list(db_, h_[1]);
    EXPECT_EQ(lists(), 2u);
    ASSERT_EQ(attach(2, one), 0u);
    EXPECT_EQ(rib_route_head_rpf_head_get(h_[2]), s);
    EXPECT_EQ(s->ref_count, 1u);
    EXPECT_FALSE(label_rpf_head_flags_test(s, LABEL_RPF_FLAG_STALE));
    EXPECT_EQ(s->client_id, 5);
}

TEST_F(LabelRpfHeads, FlagsAndMalformedLists)
{
    auto one = wire({v4nbr("10.0.0.1")});
    ASSERT_EQ(attach(0, one), 0u);
    label_rpf_head_t *r = rib_route_head_rpf_head_get(h_[0]);
    // Both flags: only the keep mark, the list as it was.
    ASSERT_EQ(attach(0, wire({v4nbr("10.9.9.9")}), RIB_ITEM_FLAG_RPF | RIB_ITEM_FLAG_RPF_KEEP), 0u);
    EXPECT_TRUE(h_[0]->marks & RIB_HEAD_MARK_RPF_KEEP);
    EXPECT_EQ(rib_route_head_rpf_head_get(h_[0]), r);
    // Without the list flag the mark clears and nothing else changes.
    ASSERT_EQ(attach(0, wire({v4nbr("10.9.9.9")}), 0), 0u);
    EXPECT_FALSE(h_[0]->marks & RIB_HEAD_MARK_RPF_KEEP);
    EXPECT_EQ(rib_route_head_rpf_head_get(h_[0]), r);

    auto bad_family = one;
    bad_family[8 + 3] = 3;
    auto short_list = wire({v4nbr("10.0.0.1"), v4nbr("10.0.0.2")});
    short_list.resize(short_list.size() - 1);
    struct {
        const char *what;
        std::vector<uint8_t> w;
        size_t avail;
    } cases[] = {
        {"count beyond the bytes", short_list, short_list.size()},
        {"no room for the count", one, 4},
        {"unknown family", bad_family, bad_family.size()},
    };
    for (auto &k : cases) {
        const coprin_rpf_nbr_st *last = nullptr;
        EXPECT_EQ(rib_server_route_add_rpf_list(db_, nullptr, 5, h_[1], RIB_ITEM_FLAG_RPF, k.w.data(), k.avail,
                                                &last),
                  RIB_ERR_INVALID_ARG)
            << k.what;
        EXPECT_EQ(rib_route_head_rpf_head_get(h_[1]), nullptr) << k.what;
    }
    EXPECT_EQ(lists(), 1u);
}
}  // namespace
