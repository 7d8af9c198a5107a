// The framework, the check forms, the retry loop and the script reader,
// driven through scripts over small fixture folders; and the program's
// own command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "coprin_test_check.h"
#include "coprin_test_script.h"
#include "tessa_test.h"
#include "zeltf.h"
#include "zeltf_fixture_suites.h"

namespace {

// Runs short scripts against the fixture folders fx_order, fx_ends and fx_broken and compares exit
// status, result lines and log text. FrameworkTest::script does the running with in-memory
// streams, while the fixtures leave marks in shared globals (fx_trace, fx_body_runs,
// fx_after_hard_check) that show what was executed. SetUp resets these counters and the framework
// between tests, so a test that runs two scripts sees the state of both. The last test starts the
// real program instead, to check its options and exit status.
int g_sleeps;
// Takes the place of the retry loop's sleep, so 250 iterations finish at once and the pauses can
// be counted.
void count_sleep(int) { g_sleeps++; }

struct ScriptRun {
    int status;
    std::string out, log;
};

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zeltf_reset();
        // Registration has to be repeated after each reset; ListAndSet expects exactly these
        // folders, in this order.
        fx_register();
        fx_after_hard_check = 0;
        fx_body_runs = 0;
        g_sleeps = 0;
        coprin_test_sleep_ms = count_sleep;
    }
    void TearDown() override { zeltf_reset(); }

    static ScriptRun script(const std::string &text)
    {
        // open_memstream allocates these buffers and they belong to the caller, hence the three
        // free calls at the end.
        char *ob = nullptr, *lb = nullptr, *eb = nullptr;
        size_t on = 0, ln = 0, en = 0;
        FILE *out = open_memstream(&ob, &on);
        FILE *log = open_memstream(&lb, &ln);
        FILE *err = open_memstream(&eb, &en);
        // The cast is sound because the stream is opened for reading and the text is not written
        // to.
        FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        zeltf_set_streams(out, log);
        ScriptRun r;
        r.status = coprin_test_script_run(in, out, err);
        // Detached before the streams are closed, so the framework is not left holding closed
        // files.
        zeltf_set_streams(nullptr, nullptr);
        fclose(in);
        // Closing flushes a memory stream and settles its buffer pointer; ob, lb and eb may be
        // read only after this.
        fclose(out);
        fclose(log);
        fclose(err);
        r.out = ob;
        // The framework's log and the script reader's errors are joined, so a test can look for
        // either in one string.
        r.log = std::string(lb) + eb;
        free(ob);
        free(lb);
        free(eb);
        return r;
    }
};

// The script names case_c before case_a, but the table decides the order. In the trace FS and FT
// are folder setup and teardown, S and T those around each case, and the small letter is the case
// body.
TEST_F(FrameworkTest, RunsRowsInTableOrderBetweenSetupAndTeardown)
{
    ScriptRun r = script("run fx_order case_c case_a\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_STREQ(fx_trace, "FS S a T S c T FT ");
    EXPECT_EQ(r.out, "PASS fx_order/case_a\nPASS fx_order/case_c\n2 passed, 0 failed\n");
}

TEST_F(FrameworkTest, CookieIsZeroFilledEvenAfterAnotherFolderDirtiedOne)
{
    script("run fx_order case_a\n");
    // Cleared between the scripts so that a 1 afterwards can only come from case_b, which runs on
    // a cookie handed out after case_a's.
    fx_cookie_was_zero = 0;
    ScriptRun r = script("run fx_order case_b\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fx_cookie_was_zero, 1);
}

// case_hard stops at its check, so the mark behind it stays 0, while case_soft goes on and logs
// several failures. Both still get their T in the trace, and the second case runs although the
// first failed.
TEST_F(FrameworkTest, HardCheckEndsTheCaseAndTeardownStillRuns)
{
    ScriptRun r = script("run fx_ends case_hard case_soft\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fx_after_hard_check, 0);
    EXPECT_STREQ(fx_trace, "FS S h T S s T FT ");
    EXPECT_NE(r.out.find("FAIL fx_ends/case_hard\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(1, 2) Expected: 1, Got: 2. Wrong count"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAIL fx_ends/case_soft\n"), std::string::npos);
    EXPECT_NE(r.out.find("Expected: 3, Got: 4. Soft one"), std::string::npos);
    EXPECT_NE(r.out.find("Expected no logged errors. Still going"), std::string::npos);
    EXPECT_NE(r.out.find("0 passed, 2 failed\n"), std::string::npos);
}

// The skipped case fails as expected, so it gives a SKIP line with its reason, enters neither
// count and leaves the status at 0.
TEST_F(FrameworkTest, PassCountsPassedAndSkipLineCountsNeither)
{
    ScriptRun r = script("skip fx_ends/case_hard needs the moon\nrun fx_ends case_hard case_pass\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fx_after_hard_check, 0);
    EXPECT_EQ(r.out, "SKIP fx_ends/case_hard: needs the moon\nPASS fx_ends/case_pass\n1 passed, 0 failed\n");
}

// A skipped case still runs; once it passes, the run fails until its skip
// is removed.
TEST_F(FrameworkTest, SkippedCaseThatPassesFailsTheRun)
{
    ScriptRun r = script("skip fx_ends/case_pass fixed elsewhere\nrun fx_ends case_pass\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "FAIL fx_ends/case_pass: passes, but is skipped (fixed elsewhere): remove its skip\n"
                     "0 passed, 1 failed\n");
}

// The first pass ends the loop before any pause.
TEST_F(FrameworkTest, RetryLoopPassingFirstNeverSleeps)
{
    ScriptRun r = script("run fx_ends case_try_first\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fx_body_runs, 1);
    EXPECT_EQ(g_sleeps, 0);
    EXPECT_NE(r.log.find("Iteration 1 of 250 passed.\n"), std::string::npos);
    EXPECT_EQ(r.log.find("failed. Sleep"), std::string::npos);
}

TEST_F(FrameworkTest, RetryLoopNeverPassingRuns250TimesAndFails)
{
    ScriptRun r = script("run fx_ends case_try_never\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fx_body_runs, 250);
    // Pauses fall between iterations, so 250 iterations have 249. The reported total of 2500 ms is
    // 250 times 10 ms, not the sum of the pauses.
    EXPECT_EQ(g_sleeps, 249);
    EXPECT_EQ(fx_after_hard_check, 0);
    EXPECT_NE(r.log.find("Iteration 249 of 250 failed. Sleep 10ms\n"), std::string::npos);
    EXPECT_NE(r.out.find("(!zeltf_error_logged()) TRY Loop failed after 250 iterations, total 2500 ms"),
              std::string::npos) << r.out;
    // Only the last iteration's failure is the case's.
    size_t first = r.out.find("never there");
    // A second match would mean that failures of earlier iterations had leaked into the case's
    // result.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(r.out.find("never there", first + 1), std::string::npos) << r.out;
}

// The body passes on its third run after two pauses, and the errors of the first two runs are
// dropped.
TEST_F(FrameworkTest, RetryLoopFailedIterationsDoNotFailAPassingCase)
{
    ScriptRun r = script("run fx_ends case_try_third\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fx_body_runs, 3);
    EXPECT_EQ(g_sleeps, 2);
    EXPECT_NE(r.log.find("Iteration 3 of 250 passed.\n"), std::string::npos);
}

// In this form an exhausted loop is a soft failure: the code after it runs, so the mark becomes 1,
// but the case still fails. Three iterations of 10 ms give the 30 ms in the message.
TEST_F(FrameworkTest, RetryLoopWithContinueOnFailureLogsAndGoesOn)
{
    ScriptRun r = script("run fx_ends case_try_continue\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fx_after_hard_check, 1);
    EXPECT_NE(r.out.find("Failed: !zeltf_error_logged(). TRY Loop failed after 3 iterations, total 30 ms"),
              std::string::npos) << r.out;
}

// A hard check is not retried. It leaves the loop and the case together, so the body runs once.
TEST_F(FrameworkTest, HardCheckInsideALoopEndsTheCaseAtOnce)
{
    ScriptRun r = script("run fx_ends case_hard_in_loop\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fx_body_runs, 1);
    EXPECT_NE(r.out.find("hard inside the loop"), std::string::npos) << r.out;
}

// A folder that cannot start counts each requested case as failed, still gets its own teardown,
// and does not keep the next folder from running.
TEST_F(FrameworkTest, FailedFolderSetupFailsItsCasesAndRunsFolderTeardown)
{
    ScriptRun r = script("run fx_broken\nrun fx_order case_a\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("FAIL fx_broken/case_a\n    not run: folder setup failed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("folder cannot start"), std::string::npos);
    EXPECT_NE(r.out.find("PASS fx_order/case_a\n1 passed, 1 failed\n"), std::string::npos) << r.out;
    EXPECT_NE(std::string(fx_trace).find("FT"), std::string::npos);
}

// list prints the folders, or one folder's cases when given a name, and text after # is ignored.
// quit ends the script before "run fx_ends", which is why the counts are zero and the status is 0.
TEST_F(FrameworkTest, ListAndSet)
{
    ScriptRun r = script("# folders\nlist\nlist fx_order   # its cases\nset WAIT_SECS 7\nquit\nrun fx_ends\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "fx_order\nfx_ends\nfx_broken\nfx_order/case_a\nfx_order/case_b\nfx_order/case_c\n"
                     "0 passed, 0 failed\n");
    // The setting outlives the script that made it.
    EXPECT_EQ(zeltf_setting_get("WAIT_SECS"), 7);
}

TEST_F(FrameworkTest, ScriptErrorsStopWithStatus2)
{
    struct {
        std::string script, error;
    } rows[] = {
        {"frobnicate\n", "error: line 1: unknown command"},
        {"list nosuch\n", "error: line 1: unknown folder nosuch"},
        {"run fx_order case_z\n", "error: line 1: unknown case fx_order/case_z"},
        {"skip fx_order/case_z why\n", "error: line 1: unknown case fx_order/case_z"},
        {"skip fx_order why\n", "error: line 1: skip needs FOLDER/CASE"},
        {"skip fx_order/case_a\n", "error: line 1: skip needs a reason"},
        {"set SPEED 3\n", "error: line 1: unknown setting SPEED"},
        {"set WAIT_SECS -1\n", "error: line 1: set needs a number"},
        {"set WAIT_SECS 99999999\n", "error: line 1: WAIT_SECS out of range"},
        {"run all fx_order\n", "error: line 1: run all takes no cases"},
        {"run\n", "error: line 1: run needs"},
        {"quit now\n", "error: line 1: quit takes no arguments"},
        {std::string("li\0st\n", 6), "error: line 1: line holds a NUL byte"},
        {"list\n" + std::string(5000, 'x') + "\n", "error: line 2: line longer than 4096 bytes"},
    };
    // A valid run command follows each bad line; the absence of any PASS shows that reading stops
    // at the first error and does not carry on with the next line.
    for (const auto &row : rows) {
        ScriptRun r = script(row.script + "run fx_order\n");
        EXPECT_EQ(r.status, 2) << row.script;
        EXPECT_NE(r.log.find(row.error), std::string::npos) << row.script << " => " << r.log;
        EXPECT_EQ(r.out.find("PASS"), std::string::npos) << "nothing runs after an error";
    }
}

TEST_F(FrameworkTest, LineOfExactlyTheLimitIsRead)
{
    // Four bytes of "list", the padding and two bytes of "#x" add up to the limit exactly. The
    // newline added below is not counted, and the comment keeps the padding from ending the line.
    std::string line = "list" + std::string(COPRIN_TEST_LINE_MAX - 4 - 2, ' ') + "#x";
    ASSERT_EQ(line.size(), size_t(COPRIN_TEST_LINE_MAX));
    ScriptRun r = script(line + "\n");
    EXPECT_EQ(r.status, 0) << r.log;
}

// Goes through the built binary. The unknown command on the second line still yields the summary
// line, and a bad option or a script that cannot be opened exits with 2 as well.
TEST(CoprinTestProgram, UnknownCommandAndBadOptionsExit2)
{
    tessa_test::TempRoot root;
    std::string script = root.path() + "/bad.script";
    FILE *f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("list\nfly away\n", f);
    fclose(f);
    std::string out;
    int st = tessa_test::run_capture({tessa_test::bin_path("coprin_test"), "-f", script}, &out);
    EXPECT_EQ(st, 2) << out;
    EXPECT_NE(out.find("0 passed, 0 failed\n"), std::string::npos) << out;
    EXPECT_EQ(tessa_test::run_capture({tessa_test::bin_path("coprin_test"), "-x"}, &out), 2);
    EXPECT_EQ(tessa_test::run_capture({tessa_test::bin_path("coprin_test"), "-f", root.path() + "/none"}, &out), 2);
}

}  // namespace
