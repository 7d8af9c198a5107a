// Parts of the opaque and path-feature folders run by the framework
// without a RIB: a wrong-typed fixed-table element ends only its case and
// adds nothing; the full-table check counts only its own fetch, whatever
// earlier cases counted; the shared-path show loop frees the capture of
// every failed iteration (a leak there fails the sanitizer build).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "coprin_test_check.h"
#include "coprin_test_script.h"
#include "tessa_test.h"
#include "zeltf.h"

extern "C" {
extern char px_trace[256];
extern int px_after;
void px_register(void);
int __lsan_do_recoverable_leak_check(void) __attribute__((weak));
}

namespace {

void no_sleep(int) {}

struct ScriptRun {
    int status;
    std::string out, log;
};

ScriptRun run_script(const std::string &script)
{
    char *ob = nullptr, *lb = nullptr;
    size_t on = 0, ln = 0;
    FILE *out = open_memstream(&ob, &on);
    FILE *log = open_memstream(&lb, &ln);
    FILE *in = fmemopen(const_cast<char *>(script.data()), script.size(), "r");
    zeltf_set_streams(out, log);
    ScriptRun r;
    r.status = coprin_test_script_run(in, out, log);
    zeltf_set_streams(nullptr, nullptr);
    fclose(in);
    fclose(out);
    fclose(log);
    r.out = ob;
    r.log = lb;
    free(ob);
    free(lb);
    return r;
}

class SuiteParts : public ::testing::Test {
protected:
    void SetUp() override
    {
        zeltf_reset();
        px_register();
        px_after = 0;
        coprin_test_sleep_ms = no_sleep;
    }
    void TearDown() override { zeltf_reset(); }
};

TEST_F(SuiteParts, WrongTypedFixedElementEndsOnlyItsCase)
{
    ScriptRun r = run_script("run cx case_wrong_type case_after\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("FAIL cx/case_wrong_type\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("type == test_rib_opaque_fixed[type].type"), std::string::npos) << r.out;
    EXPECT_STREQ(px_trace, "S w T S a T ") << "teardown runs, then the next case";
    EXPECT_EQ(px_after, 2);
    EXPECT_NE(r.out.find("PASS cx/case_after\n1 passed, 1 failed\n"), std::string::npos) << r.out;
}

TEST_F(SuiteParts, FullTableCheckCountsOnlyItsOwnFetch)
{
    ScriptRun r = run_script("run cx case_counts_three case_full_table_none case_full_table_one\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("PASS cx/case_full_table_none\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAIL cx/case_full_table_one\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Expected: 0, Got: 1. Expected no opaque callbacks"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 passed, 1 failed\n"), std::string::npos) << r.out;
}

TEST_F(SuiteParts, SharedPathShowLoopFreesEveryFailedCapture)
{
    tessa_test::TempRoot root;
    const std::string count = root.path() + "/runs", prog = root.path() + "/plorin4";
    {
        std::ofstream f(prog);
        f << "#!/bin/sh\n"
             "n=$(cat '" << count << "' 2>/dev/null || echo 0); n=$((n + 1)); echo $n >'" << count << "'\n"
             "case $n in\n"
             "1) echo 'Path Shared DB dump:' ;;\n"
             "2) echo 'no table'; exit 3 ;;\n"
             "*) printf 'Path Shared DB dump:\\n  Nexthop: 2.2.2.2\\n' ;;\n"
             "esac\n";
    }
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    const char *old = getenv("PATH");
    const std::string saved = old ? old : "";
    setenv("PATH", (root.path() + ":" + saved).c_str(), 1);
    ScriptRun r = run_script("run sx\n");
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r.status, 0) << r.out << r.log;
    EXPECT_EQ(px_after, 3);
    std::ifstream runs(count);
    int n = 0;
    runs >> n;
    EXPECT_EQ(n, 3) << "a missing line, a failed show, then the lines";
    EXPECT_NE(r.log.find("Iteration 3 of 250 passed."), std::string::npos) << r.log;
    if (__lsan_do_recoverable_leak_check) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a failed iteration's capture was not freed";
    }
}

}  // namespace
