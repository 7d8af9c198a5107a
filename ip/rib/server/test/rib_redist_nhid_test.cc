// NHID records: what a reader decodes, and the room they need.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "rib_redist_nhid.h"
#include "rib_wire.h"
#include "tarnel/ondel_codec.h"
#include "tarnel/ondel_msgs.h"

namespace {
TEST(RibRedistNhid, AddCarriesTheEncapIdAndRemovalDoesNot)
{
    rib_client_t c{};
    c.version = 2;
    c.proc_name = const_cast<char *>("consumer");
    rib_nhid_encap_key_t key{};
    key.tableid = 0xE0800000u;
    key.nh[0] = 0xfe, key.nh[1] = 0x80, key.nh[15] = 9;
    key.ifh = 0x44;
    key.feature_type = 3;
    for (uint32_t cls : {2u, 13u}) {
        std::vector<uint8_t> buf(256, 0);
        int64_t left = 256;
        ASSERT_EQ(rib_server_nhid_pack_encap_id(&c, key.tableid, cls, &key, 0x1234, buf.data(), &left), 0u);
        size_t len = 256 - left;
        ASSERT_GT(len, 16u);
        EXPECT_EQ(be16(buf.data() + 4), 19);
        ondel_rib_nhid_update m;
        ASSERT_EQ(ondel_rib_nhid_update_decode_ext(&m, buf.data() + 16, len - 16, ondel_sys_alloc, nullptr, 0), 0)
            << cls;
        EXPECT_EQ(m.priority, cls);
        EXPECT_EQ(m.encap_key.table_id, key.tableid);
        EXPECT_EQ(m.encap_key.ifhandle, 0x44u);
        EXPECT_EQ(m.encap_key.feature_type, 3u);
        EXPECT_EQ(m.encap_key.nh_addr.family, 2u);
        uint8_t nh[16];
        memcpy(nh, &m.encap_key.nh_addr.ipv6.high, 8);
        memcpy(nh + 8, &m.encap_key.nh_addr.ipv6.low, 8);
        EXPECT_EQ(memcmp(nh, key.nh, 16), 0);
        EXPECT_EQ(ondel_rib_nhid_update_has_feid(&m), cls == 2) << cls;
        if (cls == 2)
            EXPECT_EQ(m.feid, 0x1234u);
        ondel_rib_nhid_update_free_ext(&m, ondel_sys_release, nullptr, 0);

        // Without the room for the whole record nothing is written.
        std::vector<uint8_t> small(len - 1, 0xEE);
        int64_t room = (int64_t)small.size();
        EXPECT_EQ(rib_server_nhid_pack_encap_id(&c, key.tableid, cls, &key, 0x1234, small.data(), &room),
                  0x42D29200u);
        EXPECT_EQ(room, (int64_t)small.size());
        EXPECT_EQ(small[0], 0xEE);
    }
}
}  // namespace
