// The protocol record descriptions of the client library: their exact
// strings, their registration as one set, and a protocol record through
// them and back.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "coprin4_edm_bag.h"
#include "rib_edm_proto_bag.h"
#include "tessa_test.h"

// Checks the description text and its match with the IPv4 and IPv6 ones, then registers the set
// and sends a partly filled record through encode and decode. Lookup must return the very same
// descriptor, not an equal copy.
TEST(RibEdmProto, DescriptionsRegisterAndRoundTrip)
{
    const bag_desc_t *d = rib_edm_proto_bag_getfn();
    EXPECT_STREQ(d->desc,
                 "$91={ProtocolNames}s{Instance}s{Version}D{RedistributionClientCount}D{ProtocolClientsCount}D"
                 "{RoutesCounts}D{ActiveRoutesCount}D{DeletedRoutesCount}D{PathsCount}D{ProtocolRouteMemory}D"
                 "{BackupRoutesCount}D;");
    EXPECT_STREQ(d->desc, coprin6_edm_proto_bag.desc);
    EXPECT_STREQ(d->desc_types, coprin4_edm_proto_bag.desc_types);
    EXPECT_STREQ(d->desc_lib, "librib_edm_proto_bag_desc.dll");
    EXPECT_EQ(d->major, 10u);

    tessa_test::TempRoot root;
    ASSERT_EQ(bag_register_all_rib_edm_proto_bags(), 0u);
    EXPECT_EQ(bag_lookup("rib_edm_proto", 10), d);

    rib_edm_proto_t p = {};
    p.ProtocolNames = const_cast<char *>("ospf");
    p.Instance = const_cast<char *>("1");
    p.RoutesCounts = 12;
    p.BackupRoutesCount = 3;
    void *buf = nullptr;
    uint32_t len = 0;
    // Encoding allocates buf, which the test frees at the end.
    ASSERT_EQ(bag_encode(&buf, &len, &p, d), 0u);
    rib_edm_proto_t back = {};
    ASSERT_EQ(bag_decode(buf, len, &back, d), 0u);
    EXPECT_STREQ(back.ProtocolNames, "ospf");
    EXPECT_STREQ(back.Instance, "1");
    EXPECT_EQ(back.RoutesCounts, 12u);
    EXPECT_EQ(back.BackupRoutesCount, 3u);
    // Decoding allocated the strings in back, and this releases them once they have been compared.
    // It must not be used on p, whose strings are literals.
    bag_free_indirections(&back, d);
    free(buf);
}
