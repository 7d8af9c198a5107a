// Record framing of the update stream: the two header forms, records that
// do not fit, and records too long for the short header.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "rib_errors.h"
#include "rib_server_redist.h"
#include "rib_wire.h"

namespace {
struct fill {
    size_t len;
};
size_t encode_fill(void *ctx, uint8_t *buf, size_t space)
{
    size_t len = static_cast<fill *>(ctx)->len;
    if (len <= space)
        memset(buf, 0xAB, len);
    return len;
}

rib_client_t *client(uint32_t version)
{
    auto *c = new rib_client_t{};
    c->version = version;
    c->client_id = 7;
    c->proc_name = const_cast<char *>("consumer");
    return c;
}
}  // namespace

TEST(RibRedistRecord, FormsRoomAndLength)
{
    struct row {
        uint32_t version;
        size_t msg;
        int64_t room;
        zumet rc;
        uint32_t rec_len;  // bytes taken
    } rows[] = {
        {2, 100, 1000, 0, 116},                     // long header: 16 + message
        {1, 100, 1000, 0, 124},                     // short header: 8 + TLV 8 + message + delimiter 8
        {2, 100, 115, 0x42D29200u, 0},              // one byte short: nothing written
        {1, 100, 123, 0x42D29200u, 0},
        {2, 10, 15, 0x42D29200u, 0},                // not even a header
        {2, 70000, 200000, 0, 70016},               // long records are fine in the long form
        {1, 70000, 200000, RIB_ERR_INVALID_ARG, 0}, // too long for the short form: skipped
        {1, 65511, 200000, 0, 65535},               // the longest short-form record
    };
    for (const row &r : rows) {
        rib_client_t *c = client(r.version);
        std::vector<uint8_t> buf(r.room + 8, 0x11);
        int64_t left = r.room;
        fill f{r.msg};
        zumet rc = rib_server_redist_pack_gpb_message(c, 0xE0800000u, 10, 51, encode_fill, &f, buf.data(), &left);
        EXPECT_EQ(rc, r.rc) << r.version << " " << r.msg;
        EXPECT_EQ(r.room - left, (int64_t)r.rec_len) << r.version << " " << r.msg;
        if (rc == 0) {
            EXPECT_EQ(be32(buf.data()), 0xE0800000u);
            if (r.version < 2) {
                EXPECT_EQ(be16(buf.data() + 4), r.rec_len);
                EXPECT_EQ(be16(buf.data() + 6), 10);
                EXPECT_EQ(be16(buf.data() + 12), 51);  // TLV type, then its length
                EXPECT_EQ(be16(buf.data() + 14), (uint16_t)r.msg);
                EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 16 + r.msg, buf.begin() + 24 + r.msg),
                          std::vector<uint8_t>(8, 0));
            } else {
                EXPECT_EQ(be16(buf.data() + 4), 10);
                EXPECT_EQ(be32(buf.data() + 8), 51u);
                EXPECT_EQ(be32(buf.data() + 12), r.rec_len);
            }
        } else {
            EXPECT_EQ(buf[0], 0x11);  // header untouched
        }
        delete c;
    }
}

TEST(RibRedistRecord, ConvergeRecords)
{
    uint8_t buf[64] = {}, hdr[4] = {};
    uint8_t *pos = buf;
    int64_t left = 20;
    EXPECT_EQ(rib_server_redist_pack_notification(&pos, hdr, &left, 0xE0000000u, RIB_UPD_CONVERGE), 0u);
    EXPECT_EQ(pos, buf + 16);
    EXPECT_EQ(left, 4);
    EXPECT_EQ(be32(buf), 0xE0000000u);
    EXPECT_EQ(be16(buf + 4), RIB_UPD_CONVERGE);
    EXPECT_EQ(be32(buf + 12), 16u);
    EXPECT_EQ(rib_server_redist_pack_notification(&pos, hdr, &left, 0xE0000000u, RIB_UPD_REDIST_CONVERGE),
              0x42D29200u);
    EXPECT_EQ(pos, buf + 16);
    EXPECT_EQ(left, 4);
}
