// Every test binary of the server core logs under a private runtime root,
// with catalogue lines also on standard error for the death tests.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <memory>

#include "kelvo.h"
#include "tessa_test.h"
#include "welk_c.h"

namespace {
class RibEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A death test's child (run afresh in a new process) dies without
        // tearing down: it logs under its parent's root, which the parent
        // removes.
        if (GTEST_FLAG_GET(internal_run_death_test).empty())
            root_ = std::make_unique<tessa_test::TempRoot>();
        vesk_openlog("rib_test", LOG_PID | LOG_PERROR, LOG_DAEMON);
        // Table names are looked up in the registry, as in a running server.
        if (welk_c_lib_init(WELK_C_KIND_LOOKUP, "rib_test", nullptr, nullptr, nullptr) != 0 ||
            welk_c_bind(WELK_C_KIND_LOOKUP) != 0)
            fprintf(stderr, "registry lookup instance not set up\n");
    }
    void TearDown() override { root_.reset(); }

private:
    std::unique_ptr<tessa_test::TempRoot> root_;
};
[[maybe_unused]] auto *g_env = ::testing::AddGlobalTestEnvironment(new RibEnv);
}  // namespace

