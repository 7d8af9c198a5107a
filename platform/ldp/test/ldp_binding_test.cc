// The LDP stand-in's binding follows a route's SR label and falls back to
// a dynamic label outside the SR range, kept while the prefix stays
// dynamic; bad input binds nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ldp_binding.h"

namespace {

struct Bindings : ::testing::Test {
    std::unique_ptr<ldp_bindings> b{new ldp_bindings};
    void SetUp() override { ldp_bindings_init(b.get()); }
};

TEST_F(Bindings, SrLabelThenDynamicThenSrAgain)
{
    EXPECT_EQ(ldp_bindings_update(b.get(), "1.1.1.1/32", LDP_RTF_LABEL_SR | 0x12200, 16050), 16050u);
    uint32_t dyn = ldp_bindings_update(b.get(), "1.1.1.1/32", 0x12200, 24999);
    EXPECT_GE(dyn, LDP_DYNAMIC_LABEL_MIN);
    EXPECT_NE(dyn, 16050u);
    // The same prefix keeps its dynamic label across updates.
    EXPECT_EQ(ldp_bindings_update(b.get(), "1.1.1.1/32", 0x12200, 24999), dyn);
    EXPECT_EQ(ldp_bindings_update(b.get(), "1.1.1.1/32", LDP_RTF_LABEL_SR, 16050), 16050u);
    ASSERT_NE(ldp_bindings_find(b.get(), "1.1.1.1/32"), nullptr);
    EXPECT_EQ(b->count, 1u);
}

TEST_F(Bindings, SrFlagWithoutAnSrLabelIsDynamic)
{
    const struct {
        uint32_t flags, label;
    } cases[] = {{LDP_RTF_LABEL_SR, 0}, {LDP_RTF_LABEL_SR, 15999}, {LDP_RTF_LABEL_SR, 24000}, {0, 16050}};
    for (const auto &c : cases) {
        uint32_t l = ldp_bindings_update(b.get(), "2.2.2.0/24", c.flags, c.label);
        EXPECT_GE(l, LDP_DYNAMIC_LABEL_MIN) << c.flags << " " << c.label;
        EXPECT_TRUE(ldp_bindings_remove(b.get(), "2.2.2.0/24"));
    }
    EXPECT_FALSE(ldp_bindings_remove(b.get(), "2.2.2.0/24"));
}

TEST_F(Bindings, RefusesWhatDoesNotFit)
{
    std::string long_prefix(80, '1');
    EXPECT_EQ(ldp_bindings_update(b.get(), long_prefix.c_str(), 0, 0), 0u);
    EXPECT_EQ(ldp_bindings_update(b.get(), nullptr, 0, 0), 0u);
    for (int i = 0; i < LDP_BINDINGS_MAX; i++)
        ASSERT_NE(ldp_bindings_update(b.get(), ("10.0." + std::to_string(i) + "/32").c_str(), 0, 0), 0u);
    EXPECT_EQ(ldp_bindings_update(b.get(), "9.9.9.9/32", 0, 0), 0u);
    EXPECT_EQ(b->count, (size_t)LDP_BINDINGS_MAX);
    b->next_dynamic = LDP_DYNAMIC_LABEL_MAX + 1;
    ASSERT_TRUE(ldp_bindings_remove(b.get(), "10.0.0/32"));
    EXPECT_EQ(ldp_bindings_update(b.get(), "9.9.9.9/32", 0, 0), 0u) << "no dynamic label left";
    EXPECT_EQ(ldp_bindings_find(b.get(), "9.9.9.9/32"), nullptr);
}

}  // namespace
