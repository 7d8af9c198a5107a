// libchamlet loaded with dlopen: its exports against the names of the
// tables (test data, not the generator's list), and the name utilities'
// cases that no request tree reaches whole.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "tessa_test.h"
#include "ymap_test_support.h"
#include "yfw_request.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libchamlet.so"); }

struct Lib {
    // RTLD_NODELETE keeps the library mapped after dlclose, so its code and static data outlive
    // each test's handle. RTLD_LOCAL keeps its symbols out of the global scope, so they are
    // reached through fn.
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    // Call it only after checking h: with glibc a null handle means RTLD_DEFAULT, and dlsym would
    // search the whole process instead of this library. A missing name gives null, which the tests
    // assert on before calling.
    template <typename F> F fn(const char *name) { return (F)dlsym(h, name); }
};

TEST(ChamletExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/oc-chmon/test/expected_exports.txt",
                             &required);
    // Pins the count that check_exports hands back, so a names file that lost entries fails here
    // even if all the remaining names are found.
    EXPECT_EQ(required, 109u);
}

using GoodFn = int (*)(yfw_map_ctx, const char *, char *);
using PortFn = void (*)(char *, char *);
using CtrlFn = void (*)(const char *, const char *, char *);
using CompareFn = int (*)(yfw_map_ctx, const ondel_yfw_datatree *, const char *, char *, char *);
using WalkFn = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *);

// A request that named no monitor: each controller gets its booster monitor.
TEST(ChamletKeys, ControllerNamesWithoutARequestedMonitor)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto good = lib.fn<GoodFn>("check_controller_name_ots_is_good");
    ASSERT_TRUE(good);
    // The "2.5" row shows that text after the port number is tolerated, and the "xOts" row that
    // the prefix must open the name.
    const struct {
        const char *ctrl;
        int valid;
        const char *name;
    } cases[] = {
        {"Ots0/0/0/0", 1, "0/0-CHMON-BST0"}, {"Ots0/0/0/2", 1, "0/0-CHMON-BST2-TX"}, {"Ots0/0/0/2.5", 1, "0/0-CHMON-BST2-TX"},
        {"Ots0/0/0/1", 0, "keep"},           {"Ots0/0/0/x", 0, "keep"},              {"xOts0/0/0/0", 0, "keep"},
        {"", 0, "keep"},
    };
    for (const auto &c : cases) {
        // A new request per row carries no key state, so the name can come only from the booster
        // fallback.
        yfw_map_ctx ctx = yfw_request_new(10);
        // The "keep" text shows that a refused controller leaves the buffer untouched. The longest
        // monitor name has 17 characters, which fits with its terminator.
        char out[20] = "keep";
        EXPECT_EQ(good(ctx, c.ctrl, out), c.valid) << c.ctrl;
        EXPECT_STREQ(out, c.name) << c.ctrl;
        yfw_request_free(ctx);
    }
}

// The names a request asked for name its controllers, one per controller,
// and only within that request.
TEST(ChamletKeys, RequestedMonitorsNameTheirControllers)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto good = lib.fn<GoodFn>("check_controller_name_ots_is_good");
    auto list = lib.fn<WalkFn>("oc_ots_chmon_list_to_low");
    ASSERT_TRUE(good && list);
    yfw_map_ctx ctx = yfw_request_new(10);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    // BST0-RX and PRE0 both stand for port 0. PRE0 comes last, so the check on a below proves that
    // the first name asked for wins and a later one does not replace it.
    for (const char *n : {"0/0-CHMON-BST0-RX", "0/0-CHMON-BST2-RX", "0/0-CHMON-PRE0"}) {
        ondel_yfw_datatree *e = yfw_tree_new("channel-monitor", nullptr, "urn:x");
        yfw_tree_add_child(e, "name", n, "urn:x");
        EXPECT_EQ(list(ctx, e, out), 0u) << n;
        // Freed before the lookups below, so the test also relies on the hook having copied the
        // name out of the entry.
        yfw_tree_free(e);
    }
    char a[20] = "", b[20] = "";
    EXPECT_EQ(good(ctx, "Ots0/0/0/0", a), 1);
    EXPECT_EQ(good(ctx, "Ots0/0/0/2", b), 1);
    EXPECT_STREQ(a, "0/0-CHMON-BST0-RX");
    EXPECT_STREQ(b, "0/0-CHMON-BST2-RX");
    yfw_tree_free(out);
    yfw_request_free(ctx);
    // A second request asks for nothing and must fall back to BST2-TX; getting BST2-RX would mean
    // that names leak from one request into the next.
    yfw_map_ctx next = yfw_request_new(10);
    char c[20] = "";
    EXPECT_EQ(good(next, "Ots0/0/0/2", c), 1);
    EXPECT_STREQ(c, "0/0-CHMON-BST2-TX");
    yfw_request_free(next);
}

TEST(ChamletKeys, MonitorPortsAndControllers)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto port = lib.fn<PortFn>("convert_chmon_key_to_monitor_port");
    auto ctrl = lib.fn<CtrlFn>("convert_oc_key_to_controller_key");
    ASSERT_TRUE(port && ctrl);
    // The rows after BST2-RX are the odd ones. An unknown monitor still gets port 2 but controller
    // -1, and a name without the marker also loses its "0/0" prefix. In the long BST row the tag
    // is cut to nine characters, leaving 123456, and its port is 2 because it contains neither
    // PRE0 nor BST0.
    const struct {
        const char *name, *port, *ctrl;
    } cases[] = {
        {"0/0-CHMON-PRE0", "0/0-OtsCtrl-0/0", "Ots0/0/0/0"},       {"0/0-CHMON-BST0", "0/0-OtsCtrl-0/0", "Ots0/0/0/0"},
        {"0/0-CHMON-BST0-RX", "0/0-OtsCtrl-0/0", "Ots0/0/0/0"},    {"0/0-CHMON-BST0-TX", "0/0-OtsCtrl-0/0", "Ots0/0/0/0"},
        {"0/0-CHMON-BST2-TX", "0/0-OtsCtrl-0/2", "Ots0/0/0/2"},    {"0/0-CHMON-BST2-RX", "0/0-OtsCtrl-0/2", "Ots0/0/0/2"},
        {"", "-OtsCtrl-0/2", "Ots0/0/0/-1"},                        {"0/0-CHMON-X", "0/0-OtsCtrl-0/2", "Ots0/0/0/-1"},
        {"0/0-CHMON-BST123456789", "0/0-OtsCtrl-0/2", "Ots0/0/0/123456"},
        {"Ots0/0/0/0", "-OtsCtrl-0/2", "Ots0/0/0/-1"},
    };
    for (const auto &c : cases) {
        // Left uninitialised on purpose: both functions write their output for every name, known
        // or not.
        char p[20], o[20];
        // The port function takes a non-const pointer, so it gets a writable copy of the literal.
        std::string n = c.name;
        port(n.data(), p);
        ctrl(c.name, "Ots0/0/0/%d", o);
        EXPECT_STREQ(p, c.port) << c.name;
        EXPECT_STREQ(o, c.ctrl) << c.name;
    }
}

// A valueless node on the path lets the search go on; the first valued
// match in depth-first order wins.
TEST(ChamletKeys, PathSearchTakesTheFirstValuedMatch)
{
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto compare = lib.fn<CompareFn>("compare_path_and_return_data");
    ASSERT_TRUE(compare);
    yfw_map_ctx ctx = yfw_request_new(10);
    ondel_yfw_datatree *a = yfw_tree_new("a", nullptr, "urn:x");
    // This first "b" matches the path but has no value, so the search must pass over it and return
    // "first" from the next one.
    yfw_tree_add_child(a, "b", nullptr, "urn:x");
    yfw_tree_add_child(a, "b", "first", "urn:x");
    yfw_tree_add_child(a, "b", "second", "urn:x");
    char path[200] = "", value[200] = "";
    EXPECT_EQ(compare(ctx, a, "a/b", path, value), 1);
    EXPECT_STREQ(value, "first");
    // Fresh buffers are needed because the search appends to the path: the call above left "a/" in
    // it, and reusing that would make the root compare as "a/a".
    char path2[200] = "", value2[200] = "";
    EXPECT_EQ(compare(ctx, a, "a/c", path2, value2), 0);
    // A null node returns 0 before the path is touched, so the used path2 does no harm here.
    EXPECT_EQ(compare(ctx, nullptr, "a", path2, value2), 0);
    yfw_tree_free(a);
    yfw_request_free(ctx);
}

}  // namespace
