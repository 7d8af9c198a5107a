// Next-hop batch, next-hop converge and FIB feedback records of the update
// stream through the reader to their handlers, and the next-hop update on
// to the generic record.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "coprin_fetch.h"
#include "coprin_nh_update.h"
#include "rib_client_stream.h"

namespace {
struct seen {
    int nh_batch = 0, converge = 0, nh_converge = 0, feedback = 0;
    uint32_t table = 0, a = 0, b = 0, v32 = 0;
    uint16_t v16 = 0;
    coprin6_nh_batch_update rec{};
};
seen *S(void *u) { return static_cast<seen *>(u); }
void on_nh_batch(uint32_t table, void *rec, void *u)
{
    S(u)->nh_batch++;
    S(u)->table = table;
    memcpy(&S(u)->rec, rec, sizeof S(u)->rec);
}
void on_nh_converge(uint32_t, uint32_t a, uint32_t b, void *u)
{
    S(u)->nh_converge++;
    S(u)->a = a;
    S(u)->b = b;
}
void on_converge(uint32_t, void *u) { S(u)->converge++; }
void on_feedback(uint32_t, uint16_t v16, uint32_t v32, void *u)
{
    S(u)->feedback++;
    S(u)->v16 = v16;
    S(u)->v32 = v32;
}

struct writer {
    std::vector<uint8_t> v;
    void be(uint64_t x, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            v.push_back((uint8_t)(x >> (8 * i)));
    }
};
// One version-1 block holding one record of the type whose data is an
// entry wrapping value.
std::vector<uint8_t> block(uint16_t type, const std::vector<uint8_t> &value)
{
    writer w;
    uint32_t rec = 16 + 8 + (uint32_t)value.size();
    w.be(8 + rec, 4), w.be(1, 2), w.be(0, 2);
    w.be(0xe0800000u, 4), w.be(type, 2), w.be(0, 2), w.be(0, 4), w.be(rec, 4);
    w.be(0, 4), w.be(30, 2), w.be(value.size(), 2);
    w.v.insert(w.v.end(), value.begin(), value.end());
    return w.v;
}
void put_be(std::vector<uint8_t> &v, size_t off, uint64_t x, int n)
{
    for (int i = 0; i < n; i++)
        v[off + i] = (uint8_t)(x >> (8 * (n - 1 - i)));
}
}  // namespace

TEST(CoprinNhStream, RecordsReachTheirHandlers)
{
    std::vector<uint8_t> nhb(1112 + 16, 0);
    put_be(nhb, 0, 0x01020304, 4);
    nhb[8] = 0x20;
    put_be(nhb, 24, 64, 2);
    put_be(nhb, 72, 77, 4);
    put_be(nhb, 84, 2, 2);
    put_be(nhb, 88 + 4 * 3, 9, 4);
    std::vector<uint8_t> conv(12, 0), conv0(12, 0), fb(8, 0);
    put_be(conv, 4, 1, 4), put_be(conv, 8, 7, 4);
    put_be(conv0, 8, 5, 4);
    put_be(fb, 0, 0x1234, 2), put_be(fb, 4, 0xdeadbeef, 4);

    struct Case {
        const char *name;
        uint16_t type;
        std::vector<uint8_t> value;
        int nh_batch, nh_converge, converge, feedback;
    } cases[] = {
        {"next-hop batch", 5, nhb, 1, 0, 0, 0},
        {"next-hop batch too short", 5, std::vector<uint8_t>(100, 0), 0, 0, 0, 0},
        {"converge with value A", 6, conv, 0, 1, 1, 0},
        {"converge without value A", 6, conv0, 0, 1, 0, 0},
        {"converge too short", 6, std::vector<uint8_t>(8, 0), 0, 0, 0, 0},
        {"FIB feedback", 14, fb, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        void *h[COPRIN_FETCH_KINDS] = {};
        h[COPRIN_FETCH_NEXTHOP_BATCH] = (void *)on_nh_batch;
        h[COPRIN_FETCH_NEXTHOP_CONVERGE] = (void *)on_nh_converge;
        h[COPRIN_FETCH_CONVERGE] = (void *)on_converge;
        h[COPRIN_FETCH_FIB_FEEDBACK] = (void *)on_feedback;
        seen s;
        auto blk = block(c.type, c.value);
        uint16_t flags;
        rib_client_process_update_block(blk.data(), (uint32_t)blk.size(), 1, h, false, &s, &flags);
        EXPECT_EQ(s.nh_batch, c.nh_batch) << c.name;
        EXPECT_EQ(s.nh_converge, c.nh_converge) << c.name;
        EXPECT_EQ(s.converge, c.converge) << c.name;
        EXPECT_EQ(s.feedback, c.feedback) << c.name;
        if (s.nh_batch) {
            EXPECT_EQ(s.table, 0xe0800000u);
            EXPECT_EQ(s.rec.value0, 0x01020304u);
            EXPECT_EQ(s.rec.prefix[0], 0x20);
            EXPECT_EQ(s.rec.prefix_len, 64);
            EXPECT_EQ(s.rec.dest_metric, 77u);
            EXPECT_EQ(s.rec.n_paths, 2);
            EXPECT_EQ(s.rec.mldp_index[3], 9u);
            auto *g = static_cast<coprin_nh_batch_update *>(malloc(sizeof(coprin_nh_batch_update)));
            ASSERT_EQ(coprin_ipv6_nh_update_to_ip_batch_nh_update(&s.rec, sizeof s.rec, g), 0u);
            EXPECT_EQ(g->dest_metric, 77u);
            EXPECT_EQ(g->mldp_index[3], 9u);
            free(g);
        }
        if (s.nh_converge && c.type == 6 && c.converge) {
            EXPECT_EQ(s.a, 1u);
            EXPECT_EQ(s.b, 7u);
        }
        if (s.feedback) {
            EXPECT_EQ(s.v16, 0x1234);
            EXPECT_EQ(s.v32, 0xdeadbeefu);
        }
    }
}
