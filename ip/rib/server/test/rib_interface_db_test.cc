// Interface addresses: duplicates, deletes, best match.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "rib_interface_db.h"

namespace {
// An IPv6 address in network byte order, as inet_pton writes it, so b[15] is the last byte of the
// text form.
struct a6 {
    uint8_t b[16];
    explicit a6(const char *t) { inet_pton(AF_INET6, t, b); }
};
}  // namespace

TEST(RibInterfaceDb, DuplicateAddAndDeleteRemovesEntry)
{
    rib_interface_tree_t t;
    a6 x("2001:db8::1");
    EXPECT_EQ(rib_interface_db_add(&t, 7, x.b), 1);
    EXPECT_EQ(rib_interface_db_add(&t, 7, x.b), 1);
    EXPECT_EQ(t.at(7)->addrs.count, 1u);
    // The repeated add returned 1 but kept count at 1, so one delete takes the address and, with
    // it, the interface's entry; nothing is left to free.
    EXPECT_EQ(rib_interface_db_delete(&t, 7, x.b), 1);
    EXPECT_TRUE(t.empty());
}

TEST(RibInterfaceDb, DeleteResults)
{
    rib_interface_tree_t t;
    a6 x("2001:db8::1"), y("2001:db8::2");
    EXPECT_EQ(rib_interface_db_delete(&t, 9, x.b), 1);  // interface not in the tree
    rib_interface_db_add(&t, 9, x.b);
    EXPECT_EQ(rib_interface_db_delete(&t, 9, y.b), 0);  // address it does not have
    // Byte 15 is 1 for x and 2 for y: the refused delete left x in place.
    EXPECT_EQ(rib_interface_db_get_first_addr(&t, 9)[15], 1);
    EXPECT_EQ(rib_interface_db_get_first_addr(&t, 10), nullptr);
    rib_interface_db_free(&t);
}

TEST(RibInterfaceDb, BestMatch)
{
    rib_interface_tree_t t;
    a6 first("2001:db8::1"), second("2001:db8:0:1::1");
    rib_interface_db_add(&t, 3, first.b);
    rib_interface_db_add(&t, 3, second.b);
    a6 q("2001:db8:0:1::5"), ll("fe80::1");
    EXPECT_EQ(memcmp(rib_interface_db_best_match_addr(&t, 3, q.b), second.b, 16), 0);
    // fe80 and 2001 differ in their first bit, so both addresses match 0 bits and the one added
    // first is expected.
    EXPECT_EQ(memcmp(rib_interface_db_best_match_addr(&t, 3, ll.b), first.b, 16), 0);
    EXPECT_EQ(rib_interface_db_best_match_addr(&t, 4, q.b), nullptr);
    EXPECT_EQ(rib_cmp_addr_best_len(first.b, first.b), 128);
    // Three equal groups give 48 bits; 0000 against 0001 adds 15.
    EXPECT_EQ(rib_cmp_addr_best_len(first.b, second.b), 63);
    rib_interface_db_free(&t);
}
