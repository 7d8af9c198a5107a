// libbrekkan loaded with dlopen: its exports against the names its walkers
// and callers use (test data), and the speed conversions and the optics name test on the
// texts the whole-text rules are about.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "tessa_test.h"
#include "yfw_dispatch.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libbrekkan.so"); }

using Conv = const char *(*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *, const char *);
using Optics = int (*)(const char *);

struct Lib {
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    template <typename F> F fn(const char *name) { return reinterpret_cast<F>(dlsym(h, name)); }
};

TEST(BrekkanExports, MatchThePartsNames)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/ocplatform-port/test/expected_exports.txt",
                             &required);
    EXPECT_EQ(required, 124u);
}

TEST(BrekkanSpeeds, WholeTextsBothWays)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto low = lib.fn<Conv>("ocplat_breakout_speed_enum_to_low");
    auto high = lib.fn<Conv>("ocplat_breakout_speed_enum_to_high");
    auto oper = lib.fn<Conv>("ocplat_breakout_speed_oper_enum_to_high");
    ASSERT_TRUE(low && high && oper);
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
    struct Row {
        Conv f;
        const char *in, *want;  // want nullptr: no native value
    } rows[] = {
        {low, "SPEED_1GB", "1"},           {low, "SPEED_25GB", "25"},        {low, "SPEED_400GB", "400"},
        {low, "SPEED_10GBX", nullptr},     {low, "SPEED_10", nullptr},       {low, nullptr, nullptr},
        {high, "1", "SPEED_1GB"},          {high, "10", "SPEED_10GB"},       {high, "40", "SPEED_40GB"},
        {high, "200", "SPEED_200GB"},      {high, "10 ", "SPEED_UNKNOWN"},   {high, nullptr, "SPEED_UNKNOWN"},
        {oper, "forty-gig", "SPEED_40GB"}, {oper, "two-hundred-gig", "SPEED_200GB"},
        {oper, "Ten-gig", "SPEED_UNKNOWN"},
    };
    for (const Row &r : rows) {
        const char *got = r.f(ctx, nullptr, nullptr, r.in);
        EXPECT_STREQ(got, r.want) << (r.in ? r.in : "(null)");
    }
    yfw_request_free(ctx);
}

TEST(BrekkanOptics, FourNumbersRead)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto optics = lib.fn<Optics>("ocplat_port_is_interface_optics");
    ASSERT_TRUE(optics);
    EXPECT_EQ(optics("Optics0/0/0/0"), 1);
    EXPECT_EQ(optics("Optics0/0/0/0/1"), 1);  // text after the fourth number is not looked at
    EXPECT_EQ(optics("Optics0/0/0"), 0);
    EXPECT_EQ(optics("Optics0/0/0/-1"), 0);
    EXPECT_EQ(optics("HundredGigE0/0/0/0"), 0);
    EXPECT_EQ(optics(nullptr), 0);
}

}  // namespace
