// Descriptions generated from a declaration file: the exact strings, and
// layout blocks that agree with both the compiler and the record library.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "gen_example_bag.h"
#include "tessa_test.h"

// The descriptor comes from generated code, so the test fixes its exact text and numbers: a change
// in the generator's output shows up here.
TEST(BagGen, ExampleStringsAndLayoutBlock)
{
    const bag_desc_t *d = coprin6_edm_infosrc_cnt_bag_getfn();
    EXPECT_EQ(d, bag_fetch_coprin6_edm_infosrc_cnt_10_0());
    EXPECT_STREQ("$152={InfoSourcePrefix}s{InfoSourceCount}D;", d->desc);
    EXPECT_STREQ("$152=sD;", d->desc_types);
    EXPECT_STREQ("librib_edm_bag_desc.dll", d->desc_lib);
    EXPECT_EQ(10u, d->major);
    EXPECT_EQ(0u, d->minor);
    ASSERT_NE(nullptr, d->layout);
    // The description refers to no other record, so nested is 0. Its s is an 8-byte pointer at 0
    // and its D four bytes at 8, which tail padding rounds from 12 to 16.
    EXPECT_EQ(0u, d->layout->nested);
    EXPECT_EQ(16u, d->layout->size);
    EXPECT_EQ(0u, d->layout->offsets[0]);
    EXPECT_EQ(8u, d->layout->offsets[1]);
    EXPECT_STREQ("$1=40sDC16x%sa($2)He?(,0:D,1:s,2:$2.,?:v)p($3)3A(I)dPC$4.yp($4);$2=D40s;$3=Lp($3)I;$4=16x;",
                 gen_top_bag.desc_types);
    // $1 reaches $2, $3 and $4, and the top record itself is not counted.
    EXPECT_EQ(3u, gen_top_bag.layout->nested);
}

TEST(BagGen, SetsRegisterAndRecordsRoundTrip)
{
    tessa_test::TempRoot root;
    // Registration checks every layout block against the computed layout.
    ASSERT_EQ(0u, bag_register_all_coprin6_edm_bags());
    // The decode below finds its description with bag_lookup, which needs this batch registered
    // first.
    ASSERT_EQ(0u, bag_register_all_gen_test_bags());

    gen_item_t items[2] = {{5, const_cast<char *>("five")}, {6, nullptr}};
    // n1 points at n2, so the encoded list holds 1 and then 2.
    gen_node_t n2 = {nullptr, 2}, n1 = {&n2, 1};
    gen_addr_t a = {};
    a.value[15] = 0xaa;
    uint8_t raw[3] = {1, 2, 3};
    gen_top_t t = {};
    t.name = const_cast<char *>("top");
    t.count = 3;
    t.addr[0] = 0x20;
    t.items.count = 2;
    t.items.data = items;
    t.kind = 2;
    // The discriminator picks the arm with key 2, the embedded $2 record, so only u.item is
    // filled.
    t.u.disc = 2;
    t.u.u.item.id = 9;
    t.u.u.item.label = const_cast<char *>("in the union");
    t.list = &n1;
    t.arr[1] = 7;
    t.neg = -1;
    t.emb.value[0] = 0x55;
    t.bytes.len = 3;
    t.bytes.data = raw;
    t.pa = &a;
    void *buf;
    uint32_t len;
    ASSERT_EQ(0u, bag_encode(&buf, &len, &t, &gen_top_bag));
    gen_top_t o;
    // Decoding uses the registered description while encoding used the generated one directly, so
    // both must describe the same shape.
    ASSERT_EQ(0u, bag_decode(buf, len, &o, bag_lookup("gen_top", 2)));
    free(buf);
    EXPECT_STREQ("top", o.name);
    EXPECT_EQ(0x20, o.addr[0]);
    ASSERT_EQ(2u, o.items.count);
    EXPECT_STREQ("five", o.items.data[0].label);
    EXPECT_EQ(9u, o.u.u.item.id);
    EXPECT_STREQ("in the union", o.u.u.item.label);
    ASSERT_NE(nullptr, o.list);
    ASSERT_NE(nullptr, o.list->next);
    EXPECT_EQ(2u, o.list->next->v);
    EXPECT_EQ(7u, o.arr[1]);
    EXPECT_EQ(-1, o.neg);
    EXPECT_EQ(0x55, o.emb.value[0]);
    ASSERT_EQ(3u, o.bytes.len);
    EXPECT_EQ(0, memcmp(raw, o.bytes.data, 3));
    ASSERT_NE(nullptr, o.pa);
    EXPECT_EQ(0xaa, o.pa->value[15]);
    // This releases what the decode allocated behind o's pointers; o itself is on the stack.
    EXPECT_EQ(0u, bag_free_indirections(&o, &gen_top_bag));
}
