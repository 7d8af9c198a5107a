// NHID records: what a reader decodes, and the room they need.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_redist_nhid.h"
#include "rib_server_nhid.h"
#include "rib_wire.h"
#include "tarnel/ondel_codec.h"
#include "tarnel/ondel_msgs.h"

event_mgr_t *rib_test_timer_evm();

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
        if (cls == 2) {
            EXPECT_EQ(m.feid, 0x1234u);
        }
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

// NHID entries met by the table walk: an entry without a FIB encap id is
// passed over, one with an id goes out as an NHID record, and one that does
// not fit stops the walk before it.
constexpr uint32_t kV6 = 0xE0800000u;

class RibRedistNhidWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(kV6, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_db_lookup(kV6, &db_, 1, "test"), 0u);
        c_.proc_name = const_cast<char *>("fib");
        c_.version = 2;
    }
    void TearDown() override
    {
        rib_db_release(db_, "test");
        rib_db_collection_destroy();
    }
    rib_db_t *db_ = nullptr;
    rib_client_t c_{};
};

TEST_F(RibRedistNhidWalk, EntriesWithAnEncapIdGoOut)
{
    rib_server_nhid_entry_t e{};
    rib_dtl_set_kind(&e.link, RIB_DTL_NHID);
    e.nhid = 0x21001;
    e.tableid = kV6;
    e.nh_addr[0] = 0xfe;
    e.nh_addr[1] = 0x80;
    e.nh_addr[15] = 1;
    e.ifindex = 0x40;
    e.feature_type = 2;  // statistics entries (type 3) are not sent
    struct row {
        const char *what;
        int64_t feid;
        uint32_t cls;
        int64_t room;
        int want;
    } rows[] = {
        {"no encap id yet", RIB_NHID_FEID_NONE, 2, 4096, 0},
        {"encap id pending", RIB_NHID_FEID_PENDING, 2, 4096, 0},
        {"added", 77, 2, 4096, 1},
        {"gone", 77, 13, 4096, 1},
        {"no room", 77, 2, 20, -1},
    };
    for (const row &r : rows) {
        e.feid = r.feid;
        std::vector<uint8_t> buf(4096, 0xEE);
        uint8_t *pos = buf.data();
        int64_t left = r.room;
        EXPECT_EQ(rib_server_redist_nhid_step(&c_, db_, kV6, r.cls, &e.link, &pos, &left), r.want) << r.what;
        if (r.want != 1) {
            EXPECT_EQ(pos, buf.data()) << r.what;
            EXPECT_EQ(left, r.room) << r.what;
            continue;
        }
        size_t len = (size_t)(pos - buf.data());
        ASSERT_GT(len, 16u) << r.what;
        EXPECT_EQ(left, r.room - (int64_t)len) << r.what;
        EXPECT_EQ(be32(buf.data()), kV6);
        EXPECT_EQ(be16(buf.data() + 4), RIB_UPD_NHID);
        EXPECT_EQ(be32(buf.data() + 8), RIB_MSG_KIND_NHID);
        EXPECT_EQ(be32(buf.data() + 12), len);
        ondel_rib_nhid_update m;
        memset(&m, 0, sizeof m);
        ASSERT_EQ(ondel_msg_decode(&ondel_rib_nhid_update_desc, &m, buf.data() + 16, len - 16, ondel_sys_alloc,
                                   nullptr, 0),
                  0)
            << r.what;
        EXPECT_EQ(m.priority, r.cls) << r.what;
        EXPECT_EQ(m.encap_key.ifhandle, 0x40u) << r.what;
        EXPECT_EQ(m.encap_key.feature_type, 2u) << r.what;
        EXPECT_EQ(m.feid, r.cls == 2 ? 77u : 0u) << r.what;
        ondel_msg_free(&ondel_rib_nhid_update_desc, &m, ondel_sys_release, nullptr, 0);
    }
}
}  // namespace
