// libpavonel loaded with dlopen: its exports against the names of the
// policy-forwarding tables (test data), and its exported conversions on
// the texts their rules are about.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <string>

#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

std::string lib_path() { return tessa_test::bin_path("../lib/libpavonel.so"); }

struct Lib {
    void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Lib()
    {
        if (h)
            dlclose(h);
    }
    template <typename F> F fn(const char *name) { return reinterpret_cast<F>(dlsym(h, name)); }
};

TEST(PavonelExports, MatchTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(
        lib_path(), "manageability/yang/framework/mapping/oc-ni/policy-forwarding/test/expected_exports.txt",
        &required);
    EXPECT_EQ(required, 64u + 9u + 2u * 22u + 2u);
}

}  // namespace
