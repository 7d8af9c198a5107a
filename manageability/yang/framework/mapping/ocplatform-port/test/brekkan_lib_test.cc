// libbrekkan loaded with dlopen: its exports against the names its walkers
// and callers use (test data), the speed conversions and the optics name test on the
// texts the whole-text rules are about, and the native walkers' output tree.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "tessa_test.h"
#include "yfw_dispatch.h"
#include "yfw_request.h"
#include "ymap_test_support.h"

namespace {

// The path is built in one place so that the export check and the dlopen in Lib look at the same
// binary.
std::string lib_path() { return tessa_test::bin_path("../lib/libbrekkan.so"); }

using Conv = const char *(*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *, const char *);
using Optics = int (*)(const char *);

// Each test holds its own Lib and must assert h before calling fn: a failed load leaves h null,
// and dlsym with a null handle can search the whole process instead of this library. RTLD_NOW
// makes a symbol that cannot be resolved fail the load itself, where dlerror can name it, not a
// later call. RTLD_NODELETE keeps the code mapped after the dlclose, so the library's static data
// carries over from one test to the next.
struct Lib {
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        // The destructor also runs when the assertion on h has just ended the test, hence the null
        // check.
        if (h)
            dlclose(h);
    }
    // F cannot be deduced and nothing checks it against the export, so the caller must name the
    // exact signature. A name that is not exported gives null, which the tests assert on before
    // the first call.
    template <typename F> F fn(const char *name) { return reinterpret_cast<F>(dlsym(h, name)); }
};

TEST(BrekkanExports, MatchThePartsNames)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/ocplatform-port/test/expected_exports.txt",
                             &required);
    // The count is pinned as well as the names, so a change in what the check requires has to be
    // acknowledged here.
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
    // The converter is part of the row, so one loop covers the three directions. The near misses
    // matter most: "SPEED_10GBX" extends a valid text and "SPEED_10" cuts one short, so a prefix
    // comparison would wrongly accept one of them. The directions also fail differently: towards
    // native, an unmatched or null text gives null, while towards the model it gives
    // "SPEED_UNKNOWN".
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
        // Both tree arguments are null, so these conversions have to work from the text alone.
        const char *got = r.f(ctx, nullptr, nullptr, r.in);
        // EXPECT_STREQ takes two null pointers as equal and null against a text as different, so a
        // row that wants nullptr is not satisfied by an empty string.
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
    // Zero is a valid number in each position, and the answer is compared with exactly 1, not just
    // with non-zero.
    EXPECT_EQ(optics("Optics0/0/0/0"), 1);
    EXPECT_EQ(optics("Optics0/0/0/0/1"), 1);  // text after the fourth number is not looked at
    EXPECT_EQ(optics("Optics0/0/0"), 0);
    // Here the fourth number is present but signed; reading it as a plain signed integer would let
    // the name through.
    EXPECT_EQ(optics("Optics0/0/0/-1"), 0);
    EXPECT_EQ(optics("HundredGigE0/0/0/0"), 0);
    EXPECT_EQ(optics(nullptr), 0);
}

}  // namespace

namespace {

// The node at a path of tags below n (the last child of each tag).
const ondel_yfw_datatree *at(const ondel_yfw_datatree *n, std::initializer_list<const char *> tags)
{
    // Tags alone are compared, not namespaces. The walk commits to one child per level and does
    // not go back: if the last "group" lacks the next tag, the result is null even when an earlier
    // "group" has it.
    for (const char *t : tags) {
        const ondel_yfw_datatree *next = nullptr;
        // The children flag is tested before the array is touched, since child_count alone does
        // not show that there is one. Once a tag is missing n is null, the remaining rounds do
        // nothing, and the caller gets null.
        for (uint32_t i = 0; n && (n->flags & YFW_NODE_CHILDREN) && i < n->child_count; i++)
            if (n->children[i].tag && strcmp(n->children[i].tag, t) == 0)
                next = &n->children[i];
        n = next;
    }
    return n;
}

// A breakout speed read back is an identity of the Ethernet model, in the
// configured and in the operational direction alike.
TEST(BrekkanNative, BreakoutSpeedCarriesTheEthernetValueNamespace)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto cfg = lib.fn<yfw_map_walker_fn>("ymap_vo_ocplat_port_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations");
    auto oper = lib.fn<yfw_map_walker_fn>(
        "ymap_vo_ocplat_port_zorvanekelvoveskopticsbreakoutdetailsoper_lvla_opticsbreakoutdetails");
    ASSERT_TRUE(cfg && oper);
    std::string ifmgr = yfw_map_native_ns("Zorvane-Kelvo-Vesk-ifmgr-cfg");
    std::string driver = yfw_map_native_ns("Zorvane-Kelvo-Vesk-optics-driver-cfg");
    std::string details = yfw_map_native_ns("Zorvane-Kelvo-Vesk-optics-breakout-details-oper");
    ondel_yfw_datatree *ics = yfw_tree_new("interface-configurations", nullptr, ifmgr.c_str());
    ondel_yfw_datatree *ic = yfw_tree_add_child(ics, "interface-configuration", nullptr, ifmgr.c_str());
    yfw_tree_add_child(ic, "active", "act", ifmgr.c_str());
    yfw_tree_add_child(ic, "interface-name", "Optics0/0/0/1", ifmgr.c_str());
    // The breakout leaf carries the optics driver's namespace although its parent entry is in the
    // interface manager's.
    yfw_tree_add_child(ic, "breakout", "4x10", driver.c_str());
    ondel_yfw_datatree *obd = yfw_tree_new("optics-breakout-details", nullptr, details.c_str());
    // yfw_tree_add_child returns the node it added, so nested calls build a chain: here
    // "controllers" and, inside it, "controller".
    ondel_yfw_datatree *ctl = yfw_tree_add_child(yfw_tree_add_child(obd, "controllers", nullptr, details.c_str()),
                                                 "controller", nullptr, details.c_str());
    yfw_tree_add_child(ctl, "controller-name", "Optics0/0/0/1", details.c_str());
    yfw_tree_add_child(ctl, "num-of-breakouts", "4", details.c_str());
    yfw_tree_add_child(ctl, "breakout-speed", "twenty-five-gig", details.c_str());
    yfw_tree_add_child(ctl, "num-of-physical-channels", "4", details.c_str());
    // The two sides use different speeds, so a result from the wrong source would show: "4x10" is
    // four breakouts at 10, giving SPEED_10GB under config, and "twenty-five-gig" gives SPEED_25GB
    // under state.
    struct Row {
        yfw_map_walker_fn walk;
        ondel_yfw_datatree *native;
        const char *side, *speed;
    } rows[] = {{cfg, ics, "config", "SPEED_10GB"}, {oper, obd, "state", "SPEED_25GB"}};
    for (const Row &r : rows) {
        yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_GET);
        // The output root has no tag of its own; what the walker writes hangs below it, so paths
        // given to at begin with the first real container.
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(r.walk(ctx, r.native, out), 0u) << r.side;
        const ondel_yfw_datatree *speed = at(out, {"components", "component", "port", "breakout-mode", "groups",
                                                   "group", r.side, "breakout-speed"});
        ASSERT_NE(speed, nullptr) << r.side;
        EXPECT_STREQ(speed->value, r.speed);
        // value_ns qualifies the value, not the element; the element's own namespace is in ns.
        EXPECT_STREQ(speed->value_ns, "http://openconfig.net/yang/interfaces/ethernet");
        EXPECT_TRUE(speed->flags2 & 0x10) << r.side;
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    yfw_tree_free(ics);
    yfw_tree_free(obd);
}

}  // namespace

namespace {

// Breakout details of one controller by request kind and by the leaves the
// entry holds: only a get maps them; an absent breakout count is written
// absent; an absent channel count fails the entry before anything is
// written for it.
TEST(BrekkanNative, BreakoutDetailsByKindAndLeaves)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto oper = lib.fn<yfw_map_walker_fn>(
        "ymap_vo_ocplat_port_zorvanekelvoveskopticsbreakoutdetailsoper_lvla_opticsbreakoutdetails");
    ASSERT_TRUE(oper);
    std::string details = yfw_map_native_ns("Zorvane-Kelvo-Vesk-optics-breakout-details-oper");
    // count and channels choose which leaves the controller entry gets; ok and group are what must
    // come of it. They are separate because writing nothing is not always a failure: "get-config"
    // succeeds with no group, while "no channel count" fails with none.
    struct Row {
        const char *name;
        uint32_t kind;
        bool count, channels;
        bool ok, group;
    } rows[] = {
        {"get", YFW_MAP_REQ_GET, true, true, true, true},
        {"get-config", YFW_MAP_REQ_GET_CONFIG, true, true, true, false},
        {"no breakout count", YFW_MAP_REQ_GET, false, true, true, true},
        {"no channel count", YFW_MAP_REQ_GET, true, false, false, false},
    };
    for (const Row &r : rows) {
        // The native tree is rebuilt for each row because its leaves differ.
        ondel_yfw_datatree *obd = yfw_tree_new("optics-breakout-details", nullptr, details.c_str());
        ondel_yfw_datatree *ctl = yfw_tree_add_child(
            yfw_tree_add_child(obd, "controllers", nullptr, details.c_str()), "controller", nullptr, details.c_str());
        yfw_tree_add_child(ctl, "controller-name", "Optics0/0/0/1", details.c_str());
        if (r.count)
            yfw_tree_add_child(ctl, "num-of-breakouts", "4", details.c_str());
        yfw_tree_add_child(ctl, "breakout-speed", "twenty-five-gig", details.c_str());
        if (r.channels)
            yfw_tree_add_child(ctl, "num-of-physical-channels", "4", details.c_str());
        yfw_map_ctx ctx = yfw_request_new(r.kind);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        zumet rc = oper(ctx, obd, out);
        // Only zero against non-zero is compared; the code itself goes into the message.
        EXPECT_EQ(rc == 0, r.ok) << r.name << " " << rc;
        const ondel_yfw_datatree *state =
            at(out, {"components", "component", "port", "breakout-mode", "groups", "group", "state"});
        EXPECT_EQ(state != nullptr, r.group) << r.name;
        // The expectation above does not stop the test, so a missing state is checked again here
        // before anything below it is read.
        if (state && r.group) {
            const ondel_yfw_datatree *num = at(state, {"num-breakouts"});
            ASSERT_NE(num, nullptr) << r.name;
            // An absent count still needs its node: the assertion above wants num-breakouts to
            // exist, and here its value must be null, not "0" or an empty text.
            EXPECT_STREQ(num->value, r.count ? "4" : nullptr) << r.name;
            const ondel_yfw_datatree *chans = at(state, {"num-physical-channels"});
            ASSERT_NE(chans, nullptr) << r.name;
            EXPECT_STREQ(chans->value, "4") << r.name;
            // Operational data must not produce a config container beside the state.
            EXPECT_EQ(at(out, {"components", "component", "config"}), nullptr) << r.name;
        }
        yfw_tree_free(out);
        yfw_request_free(ctx);
        yfw_tree_free(obd);
    }
}

// A hardware-port record becomes its interface's state leaf, text unchanged,
// in a get only.
TEST(BrekkanNative, HardwarePortInAGetOnly)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto hw = lib.fn<yfw_map_walker_fn>(
        "ymap_vo_ocplat_port_zorvanekelvoveskprivateocplatporthwportoper_lvla_ocplatport");
    ASSERT_TRUE(hw);
    std::string ns = yfw_map_native_ns("Zorvane-Kelvo-Vesk-PRIVATE-ocplat-port-hwport-oper");
    ondel_yfw_datatree *top = yfw_tree_new("ocplat-port", nullptr, ns.c_str());
    ondel_yfw_datatree *ifc = yfw_tree_add_child(yfw_tree_add_child(top, "interfaces", nullptr, ns.c_str()),
                                                 "interface", nullptr, ns.c_str());
    yfw_tree_add_child(ifc, "name", "HundredGigE0/0/0/0", ns.c_str());
    yfw_tree_add_child(yfw_tree_add_child(ifc, "state", nullptr, ns.c_str()), "hardware-port", "Port 0/0/0/0",
                       ns.c_str());
    // One native tree serves both kinds, so it is freed after the loop, while context and output
    // are new each time.
    for (uint32_t kind : {YFW_MAP_REQ_GET, YFW_MAP_REQ_GET_CONFIG}) {
        yfw_map_ctx ctx = yfw_request_new(kind);
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        // The status is 0 for both kinds: a configuration read skips the record without reporting
        // an error.
        EXPECT_EQ(hw(ctx, top, out), 0u) << kind;
        const ondel_yfw_datatree *name = at(out, {"interfaces", "interface", "name"});
        const ondel_yfw_datatree *port = at(out, {"interfaces", "interface", "state", "hardware-port"});
        if (kind == YFW_MAP_REQ_GET) {
            ASSERT_TRUE(name && port) << kind;
            EXPECT_STREQ(name->value, "HundredGigE0/0/0/0");
            EXPECT_STREQ(port->value, "Port 0/0/0/0");
            // The leaf belongs to the platform port model although it sits inside the interfaces
            // tree.
            EXPECT_STREQ(port->ns, "http://openconfig.net/yang/platform/port");
        } else {
            // Not even an empty interfaces container may be left behind.
            EXPECT_EQ(at(out, {"interfaces"}), nullptr) << kind;
        }
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    yfw_tree_free(top);
}

}  // namespace

namespace {

// The state callback of a group maps reads only: in an edit it writes
// nothing and answers 0.
TEST(BrekkanOcToNative, GroupStateInAnEditWritesNothing)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    using Cont = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, unsigned int, ondel_yfw_datatree *);
    // This export is a container callback, not a walker: it also takes a count, passed as 0 below
    // for a state node without children.
    auto state = lib.fn<Cont>("oc_to_vesk_oper_function");
    ASSERT_TRUE(state);
    yfw_map_ctx ctx = yfw_request_new(YFW_MAP_REQ_EDIT);
    ondel_yfw_datatree *node = yfw_tree_new("state", nullptr, "http://openconfig.net/yang/platform/port");
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    EXPECT_EQ(state(ctx, node, 0, out), 0u);
    // The status alone would not reveal a stray write, so the output root must also still be
    // without children.
    EXPECT_EQ(out->child_count, 0u);
    yfw_tree_free(out);
    yfw_tree_free(node);
    yfw_request_free(ctx);
}

}  // namespace
