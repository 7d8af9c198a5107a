// The LDP stand-in's binding follows a route's SR label and falls back to
// a dynamic label outside the SR range, kept while the prefix stays
// dynamic; a prefix is bound once per table, an instance's bindings go
// with it, and bad input binds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ldp_binding.h"
#include "ldp_store.h"

namespace {

constexpr uint32_t kT = LDP_DEFAULT_TABLE, kVrf = 0xe0000010u;
constexpr uint16_t kBgp = 7, kBgp2 = 8;

struct Bindings : ::testing::Test {
    std::unique_ptr<ldp_bindings> b{new ldp_bindings};
    void SetUp() override { ldp_bindings_init(b.get()); }
    uint32_t update(const char *prefix, uint32_t flags, uint32_t label, uint32_t table = kT, uint16_t owner = kBgp)
    {
        return ldp_bindings_update(b.get(), table, owner, prefix, flags, label);
    }
};

TEST_F(Bindings, SrLabelThenDynamicThenSrAgain)
{
    EXPECT_EQ(update("1.1.1.1/32", LDP_RTF_LABEL_SR | 0x12200, 16050), 16050u);
    uint32_t dyn = update("1.1.1.1/32", 0x12200, 24999);
    EXPECT_GE(dyn, LDP_DYNAMIC_LABEL_MIN);
    EXPECT_NE(dyn, 16050u);
    // The same prefix keeps its dynamic label across updates.
    EXPECT_EQ(update("1.1.1.1/32", 0x12200, 24999), dyn);
    EXPECT_EQ(update("1.1.1.1/32", LDP_RTF_LABEL_SR, 16050), 16050u);
    ASSERT_NE(ldp_bindings_find(b.get(), kT, "1.1.1.1/32"), nullptr);
    EXPECT_EQ(b->count, 1u);
}

TEST_F(Bindings, SrFlagWithoutAnSrLabelIsDynamic)
{
    const struct {
        uint32_t flags, label;
    } cases[] = {{LDP_RTF_LABEL_SR, 0}, {LDP_RTF_LABEL_SR, 15999}, {LDP_RTF_LABEL_SR, 24000}, {0, 16050}};
    for (const auto &c : cases) {
        uint32_t l = update("2.2.2.0/24", c.flags, c.label);
        EXPECT_GE(l, LDP_DYNAMIC_LABEL_MIN) << c.flags << " " << c.label;
        EXPECT_TRUE(ldp_bindings_remove(b.get(), kT, "2.2.2.0/24"));
    }
    EXPECT_FALSE(ldp_bindings_remove(b.get(), kT, "2.2.2.0/24"));
}

TEST_F(Bindings, RefusesWhatDoesNotFit)
{
    std::string long_prefix(80, '1');
    EXPECT_EQ(update(long_prefix.c_str(), 0, 0), 0u);
    EXPECT_EQ(update(nullptr, 0, 0), 0u);
    for (int i = 0; i < LDP_BINDINGS_MAX; i++)
        ASSERT_NE(update(("10.0." + std::to_string(i) + "/32").c_str(), 0, 0), 0u);
    EXPECT_EQ(update("9.9.9.9/32", 0, 0), 0u);
    EXPECT_EQ(b->count, (size_t)LDP_BINDINGS_MAX);
    b->next_dynamic = LDP_DYNAMIC_LABEL_MAX + 1;
    ASSERT_TRUE(ldp_bindings_remove(b.get(), kT, "10.0.0/32"));
    EXPECT_EQ(update("9.9.9.9/32", 0, 0), 0u) << "no dynamic label left";
    EXPECT_EQ(ldp_bindings_find(b.get(), kT, "9.9.9.9/32"), nullptr);
}

TEST_F(Bindings, APrefixIsBoundOncePerTable)
{
    EXPECT_EQ(update("1.1.1.1/32", LDP_RTF_LABEL_SR, 16050), 16050u);
    uint32_t vrf = update("1.1.1.1/32", 0, 0, kVrf);
    EXPECT_GE(vrf, LDP_DYNAMIC_LABEL_MIN);
    EXPECT_EQ(b->count, 2u);
    ASSERT_NE(ldp_bindings_find(b.get(), kT, "1.1.1.1/32"), nullptr);
    EXPECT_EQ(ldp_bindings_find(b.get(), kT, "1.1.1.1/32")->label, 16050u) << "the other table's route left it";
    EXPECT_TRUE(ldp_bindings_remove(b.get(), kVrf, "1.1.1.1/32"));
    EXPECT_EQ(ldp_bindings_find(b.get(), kVrf, "1.1.1.1/32"), nullptr);
    EXPECT_NE(ldp_bindings_find(b.get(), kT, "1.1.1.1/32"), nullptr);
}

TEST_F(Bindings, AnInstancesBindingsGoWithIt)
{
    update("1.1.1.1/32", LDP_RTF_LABEL_SR, 16050);
    update("2.2.2.2/32", 0, 0);
    update("3.3.3.3/32", 0, 0, kT, kBgp2);
    update("1.1.1.1/32", 0, 0, kVrf);
    std::vector<std::string> gone;
    auto note = [](const ldp_binding *e, void *arg) { static_cast<std::vector<std::string> *>(arg)->push_back(e->prefix); };
    EXPECT_EQ(ldp_bindings_drop_owner(b.get(), kT, kBgp, note, &gone), 2u);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::string>{"1.1.1.1/32", "2.2.2.2/32"}));
    EXPECT_EQ(ldp_bindings_find(b.get(), kT, "1.1.1.1/32"), nullptr);
    EXPECT_NE(ldp_bindings_find(b.get(), kT, "3.3.3.3/32"), nullptr) << "another instance's";
    EXPECT_NE(ldp_bindings_find(b.get(), kVrf, "1.1.1.1/32"), nullptr) << "another table's";
    EXPECT_EQ(ldp_bindings_drop_owner(b.get(), kT, kBgp, nullptr, nullptr), 0u);
}

TEST_F(Bindings, AnSrBindingWithNoDynamicLabelLeftIsDropped)
{
    EXPECT_EQ(update("1.1.1.1/32", LDP_RTF_LABEL_SR, 16050), 16050u);
    b->next_dynamic = LDP_DYNAMIC_LABEL_MAX + 1;
    EXPECT_EQ(update("1.1.1.1/32", 0, 0), 0u);
    EXPECT_EQ(ldp_bindings_find(b.get(), kT, "1.1.1.1/32"), nullptr);
    EXPECT_EQ(b->count, 0u);
}

}  // namespace
